// Making a text safe to show on one line of a console or a report: line
// breaks and control characters inside it must neither split the line nor
// reach the terminal as a control sequence.
#pragma once

#include <string>
#include <string_view>

// What OneLine replaces, and with what. Each use keeps its own look:
//   quoted data in error messages  {.control = '?'}
//   messages of one report line    {.line_break = "; ", .join_breaks = true,
//                                   .drop_trailing_breaks = true}
//   texts that `show` prints       {.line_break = " / ", .cp1251 = true}
//   a title a warning quotes       {.control = '?', .cp1251 = true}
struct OneLineRules {
  // What a line break becomes; empty: CR and LF are control characters like
  // the others.
  std::string_view line_break = {};
  // A run of CR and LF is one line break; otherwise each CR LF, CR and LF is.
  bool join_breaks = false;
  // Line breaks at the end of the text are dropped.
  bool drop_trailing_breaks = false;
  // What every other control character (below 0x20, and 0x7F) becomes.
  char control = ' ';
  // The text is CP1251: its byte 0x98 decodes to a C1 control character and
  // is replaced too. (In UTF-8 that byte is part of a character.)
  bool cp1251 = false;
};

std::string OneLine(std::string_view text, const OneLineRules& rules);
