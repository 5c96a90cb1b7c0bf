/*
 * Turns a text into a single line in one pass over its bytes: line breaks become rules.line_break
 * when that is set, control bytes become rules.control, and the rest is copied.
 */
#include "platform/one_line.h"

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string OneLine(std::string_view text, const OneLineRules& rules) {
  const bool breaks = !rules.line_break.empty();
  if (breaks && rules.drop_trailing_breaks)
    while (!text.empty() && IsLineBreak(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Unsigned, since a signed char from 0x80 up would be negative, fall below 0x20 and have UTF-8
    // bytes replaced.
    const auto c = static_cast<unsigned char>(text[i]);
    if (breaks && IsLineBreak(static_cast<char>(c))) {
      if (rules.join_breaks) {
        while (i + 1 < text.size() && IsLineBreak(text[i + 1])) ++i;
      } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      out += rules.line_break;
    } else if (c < 0x20 || c == 0x7F || (rules.cp1251 && c == 0x98)) {
      out += rules.control;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
