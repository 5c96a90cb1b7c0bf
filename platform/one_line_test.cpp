// The one-line rules as each user applies them: quoted data in errors,
// report messages of vlftool, texts that `show` prints.
#include "platform/one_line.h"

#include <gtest/gtest.h>

namespace {

TEST(OneLine, EachUseKeepsItsOwnLook) {
  const OneLineRules data{.control = '?'};
  const OneLineRules message{.line_break = "; ", .join_breaks = true, .drop_trailing_breaks = true};
  // Without join_breaks, \r\n still counts once but \n\n gives two separators, hence the two
  // blanks in a row in "d /  / e".
  const OneLineRules shown{.line_break = " / ", .cp1251 = true};
  struct Case {
    const char* what;
    const OneLineRules& rules;
    // A std::string rather than a C string, so that the row with a NUL inside keeps all six of its
    // bytes.
    std::string text, expected;
  } cases[] = {
      {"data: breaks are control bytes", data, "a\r\nb\n", "a??b?"},
      {"data: NUL, tab, DEL", data, std::string("x\0y\tz\x7F", 6), "x?y?z?"},
      {"data: 0x98 kept", data, "a\x98", "a\x98"},
      {"message: runs of breaks are one", message, "line 1\n\r\nline 2\r\n\n", "line 1; line 2"},
      {"message: tab and ESC become blanks", message, "a\tb\x1b[2J", "a b [2J"},
      {"message: leading break kept", message, "\nx", "; x"},
      {"message: UTF-8 bytes untouched", message, "\xD0\x98\xC2\x98", "\xD0\x98\xC2\x98"},
      {"show: each break is one", shown, "a\r\nb\rc\nd\n\ne", "a / b / c / d /  / e"},
      {"show: trailing break kept", shown, "a\n", "a / "},
      {"show: controls and 0x98", shown, "a\x01\x98\x7F" "b", "a   b"},
      {"plain text unchanged", shown, "Plain text [16:9]", "Plain text [16:9]"},
  };
  // The row's `what` is printed on a mismatch, since every row fails at this same line.
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.text, c.rules), c.expected) << c.what;
}

}  // namespace
