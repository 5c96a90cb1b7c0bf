// CP1251 texts as JSON strings, against the JSON library's own escaping of
// the decoded text.
#include "tools/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

std::string Expected(const std::string& cp1251) {
  return nlohmann::json(cp::Cp1251ToUtf8(cp1251)).dump();
}

std::string Written(const std::string& cp1251) {
  std::string out(vlftool::JsonTextRoom(cp1251.size()), '\0');
  out.resize(static_cast<size_t>(vlftool::JsonTextAt(out.data(), cp1251) - out.data()));
  return out;
}

std::string Appended(const std::string& cp1251) {
  std::string out = "x";
  vlftool::AppendJsonText(out, cp1251);
  return out.substr(1);
}

// Plain ASCII goes eight bytes at a time: a byte that needs more than
// itself is found in every place of such a group, and texts of every
// length around the group's size end right.
TEST(JsonText, EveryKindOfByteInEveryPlaceOfAGroup) {
  const std::vector<char> kinds = {'\0', '\x1f', '\n', '"', '\\', '\x7f', '\x80',
                                   '\x98', '\xc0', '\xff', ' ', '~'};
  for (const char kind : kinds)
    for (size_t at = 0; at < 17; ++at) {
      std::string text = std::string(17, 'a');
      text[at] = kind;
      for (const size_t length : {at + 1, size_t{8}, size_t{9}, size_t{16}, size_t{17}}) {
        if (length <= at) continue;
        const std::string t = text.substr(0, length);
        SCOPED_TRACE(std::to_string(static_cast<unsigned char>(kind)) + " at " +
                     std::to_string(at) + " of " + std::to_string(length));
        EXPECT_EQ(Written(t), Expected(t));
        EXPECT_EQ(Appended(t), Expected(t));
      }
    }
}

// Every byte, and texts longer than the pieces AppendJsonText goes by.
TEST(JsonText, EveryByteAndLongTexts) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  std::string long_text;
  for (int i = 0; long_text.size() < 5000; ++i)
    long_text += (i % 3 == 0 ? "Фильм \"" : "plain text ") + std::to_string(i) + "\r\n";
  for (const std::string& text : {std::string(), every_byte, long_text, long_text + every_byte}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(Written(text), Expected(text));
    EXPECT_EQ(Appended(text), Expected(text));
  }
}

}  // namespace
