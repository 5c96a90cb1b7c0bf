// The console: one line per message, each ended by CR LF (the classic runs'
// messages) or, once asked, by LF alone, as Linux tools end theirs.
//
// Texts go out in the locale's character set: UTF-8 for UTF-8 and for the
// C/POSIX locale (cron, containers, CI logs: no Linux terminal shows code
// page 866), one of the single-byte Cyrillic sets when the locale names it,
// UTF-8 for anything else. On a terminal a progress line overwrites the previous
// progress line in place; when standard output is not a terminal the lines
// simply follow one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class Console {
 public:
  enum class Encoding { kUtf8, kCp866, kKoi8r, kCp1251, kIso88595 };

  // Picks the encoding from the locale (LC_ALL, LC_CTYPE, LANG) and looks at
  // whether `out` is a terminal.
  explicit Console(FILE* out = stdout);
  Console(FILE* out, Encoding encoding, bool terminal);

  Encoding GetEncoding() const { return encoding_; }
  bool IsTerminal() const { return terminal_; }
  // Characters per line: the terminal's width (else $COLUMNS, else 80); 0
  // when the console is not a terminal, where lines are shown whole. Asked
  // anew on each call, so a resized window counts.
  size_t Width() const;

  // From now on lines end in LF alone.
  void UseLfLineEnds() { line_end_ = "\n"; }

  // A line of CP1251 text.
  void WriteLine(std::string_view cp1251);
  // A line of UTF-8 text (error messages, paths).
  void WriteLineUtf8(std::string_view utf8);
  // A progress line of CP1251 text; on a terminal it replaces the progress
  // line written just before it, and is shown at most every
  // kProgressInterval: a later one waits until the interval has passed, or
  // until the next other line (or the console's end), which it precedes, so
  // the last count is always shown. Elsewhere every progress line is written.
  void Progress(std::string_view cp1251);
  static constexpr long kProgressIntervalMs = 100;

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  // Converts CP1251 / UTF-8 text to the console's encoding.
  std::string Encode(std::string_view cp1251) const;
  std::string EncodeUtf8(std::string_view utf8) const;

 private:
  void Emit(const std::string& encoded, bool progress);
  // Shows a progress line held back by the interval, if any.
  void ShowHeldProgress();

  FILE* out_;
  const char* line_end_ = "\r\n";
  Encoding encoding_;
  bool terminal_;
  bool last_was_progress_ = false;
  int64_t last_progress_ms_ = 0;  // monotonic time of the last progress line shown
  std::string held_progress_;     // CP1251, waiting for the interval to pass
};

// The encoding the locale asks for: nl_langinfo(CODESET) after
// setlocale(LC_ALL, ""), the program's own locale left as it was.
Console::Encoding LocaleEncoding();
// The encoding for a character set name as nl_langinfo(CODESET) gives it.
Console::Encoding EncodingOfCodeset(std::string_view codeset);

// CP1251 / UTF-8 text in a console encoding.
std::string EncodeCp1251For(Console::Encoding encoding, std::string_view cp1251);
std::string EncodeUtf8For(Console::Encoding encoding, std::string_view utf8);
