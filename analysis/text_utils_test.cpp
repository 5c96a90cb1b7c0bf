// Text helpers: ReplaceAll against the plain "replace the first occurrence,
// search again from the start" loop, and the separators of the others.
#include "analysis/text_utils.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/codepage.h"
#include "tests/random.h"

namespace {

using cp::Text;

// The plain loop ReplaceAll must agree with: replace the leftmost occurrence
// and search the whole new text again. Gives up (nullopt) after `limit`
// replacements, for inputs whose replacements never end.
std::optional<std::string> ReplaceByRestart(std::string s, const std::string& old_text,
                                            const std::string& new_text, bool case_sensitive,
                                            int limit = 10000) {
  if (old_text.empty()) return s;
  const std::string old_cmp = case_sensitive ? old_text : cp::AnsiLowerCase(old_text);
  for (int n = 0; n < limit; ++n) {
    const std::string work = case_sensitive ? s : cp::AnsiLowerCase(s);
    const size_t pos = work.find(old_cmp);
    if (pos == std::string::npos) return s;
    s = s.substr(0, pos) + new_text + s.substr(pos + old_text.size());
  }
  return std::nullopt;
}

TEST(ReplaceAll, Cases) {
  struct Case {
    std::string s, old_text, new_text;
    bool case_sensitive;
    std::string expected;
  } cases[] = {
      {"a    b", "  ", " ", false, "a b"},
      {"a     b  c ", "  ", " ", false, "a b c "},
      {"dd5.1 " + Text("и") + " DD5", "DD5", "DD 5", false, "DD 5.1 " + Text("и") + " DD 5"},
      {"dd5.1", "DD5", "DD 5", false, "DD 5.1"},
      {"dd5.1", "DD5", "DD 5", true, "dd5.1"},
      {Text("Рус.: Англ.:"), ".:", ":", false, Text("Рус: Англ:")},
      {"mpeg-2 MPEG-2", "MPEG-2", "MPEG2", false, "MPEG2 MPEG2"},
      // Cyrillic letters fold too, and the untouched parts keep their case.
      {Text("ЗВУК звук Звук"), Text("звук"), "x", false, "x x x"},
      {Text("ЁЖ ёж"), Text("ёж"), "-", true, Text("ЁЖ -")},
      {"abc", "", "x", false, "abc"},
      {"", "a", "b", false, ""},
      {"abc", "abcd", "x", false, "abc"},
      // Text produced by a replacement is searched again.
      {"abb", "ab", "a", true, "a"},
      {"aab", "ab", "a", true, "aa"},
      {"xaabb", "ab", "", true, "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReplaceAll(c.s, c.old_text, c.new_text, c.case_sensitive), c.expected)
        << cp::Cp1251ToUtf8(c.s) << " / " << cp::Cp1251ToUtf8(c.old_text);
  }
}

TEST(ReplaceAll, AgreesWithSearchingAgainFromTheStart) {
  // Few distinct bytes so that occurrences overlap and replacements create
  // new ones; both cases of Latin and Cyrillic letters for the folding.
  const std::string alphabet = "aAbB .:D5" + Text("жЖ");
  testutil::Random random(20240611);
  auto random_text = [&](int max_len) {
    std::string s(static_cast<size_t>(random.Int(0, max_len)), ' ');
    for (char& c : s) c = random.Pick(alphabet);
    return s;
  };
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const bool case_sensitive = random.Chance(50);
    const std::string s = random_text(40);
    const std::string old_text = random_text(3);
    const std::string new_text = random_text(3);
    const auto fold = [&](const std::string& t) { return case_sensitive ? t : cp::AnsiLowerCase(t); };
    if (!old_text.empty() && fold(new_text).find(fold(old_text)) != std::string::npos) continue;
    const auto expected = ReplaceByRestart(s, old_text, new_text, case_sensitive);
    if (!expected) continue;
    ++checked;
    ASSERT_EQ(ReplaceAll(s, old_text, new_text, case_sensitive), *expected)
        << "s='" << s << "' old='" << old_text << "' new='" << new_text << "' cs=" << case_sensitive;
  }
  EXPECT_GT(checked, 10000);
}

TEST(ReplaceAllInto, ReusesTheBufferWithoutLeftovers) {
  std::string out = "previous content that is longer";
  ReplaceAllInto(out, "a  b", "  ", " ", false);
  EXPECT_EQ(out, "a b");
  ReplaceAllInto(out, "no match", "  ", " ", false);
  EXPECT_EQ(out, "no match");
}

// The description clean-up as it has always been done: four whole-text
// replacements, each result followed by a space.
std::string ShorthandByPasses(std::string_view text) {
  std::string s = ReplaceAll(text, "  ", " ", false) + " ";
  s = ReplaceAll(s, ".:", ":", false) + " ";
  s = ReplaceAll(s, "DD5", "DD 5", false) + " ";
  return ReplaceAll(s, "MPEG-2", "MPEG2", false) + " ";
}

TEST(NormaliseShorthand, Cases) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", "    "},
      {"  ", "     "},
      {"a   b ", "a b     "},
      {Text("Рус.: dd5.1"), Text("Рус: DD 5.1    ")},
      {"x...:y. .:", "x:y. :    "},
      {"dDd5 DD55 D D5", "dDD 5 DD 55 D D5    "},
      {"mpeg-2 Mpeg-22 MPEG--2 MPEG-MPEG-2", "MPEG2 MPEG22 MPEG--2 MPEG-MPEG2    "},
      {"DD.:5", "DD:5    "},
  };
  std::string out = "left over from before";
  for (const auto& c : cases) {
    NormaliseShorthand(out, c.text);
    EXPECT_EQ(out, c.expected) << cp::Cp1251ToUtf8(c.text);
    EXPECT_EQ(out, ShorthandByPasses(c.text)) << cp::Cp1251ToUtf8(c.text);
  }
}

TEST(NormaliseShorthand, AgreesWithTheFourPasses) {
  // Up to 80 bytes: the 32-byte steps of the search, a 16-byte one and the
  // last block, which overlaps what was searched before it. The bytes of
  // the patterns in both cases, their neighbours, Cyrillic
  // letters whose case folds, and now and then any byte at all.
  const std::string alphabet = " .:-25dDmMpPeEgGx" + Text("дДЁёЯя");
  testutil::Random random(31);
  std::string out;
  for (int i = 0; i < 50000; ++i) {
    std::string text(static_cast<size_t>(random.Int(0, 80)), ' ');
    for (char& c : text)
      c = random.Chance(5) ? static_cast<char>(random.Int(0, 255)) : random.Pick(alphabet);
    NormaliseShorthand(out, text);
    ASSERT_EQ(out, ShorthandByPasses(text)) << "text '" << text << "'";
  }
}

// A text grown by pieces, with Clear between rounds: every part asked for,
// present or not, against a plain search.
TEST(SubstringSet, AgreesWithSearchingTheText) {
  testutil::Random random(41);
  const std::string alphabet = "abc/" + Text("Жж");
  auto word = [&](int max_length) {
    std::string w(static_cast<size_t>(random.Int(0, max_length)), ' ');
    for (char& c : w) c = random.Pick(alphabet);
    return w;
  };
  SubstringSet set;
  for (int round = 0; round < 300; ++round) {
    set.Clear();
    std::string text;
    for (int piece = random.Int(0, 20); piece >= 0; --piece) {
      const std::string bytes = word(12);
      set.Append(bytes);
      text += bytes;
      for (int q = 0; q < 20; ++q) {
        // Parts of the text itself as often as random ones.
        std::string part = word(6);
        if (!text.empty() && random.Chance(50)) {
          const size_t from = static_cast<size_t>(random.Int(0, static_cast<int>(text.size()) - 1));
          part = text.substr(from, static_cast<size_t>(random.Int(0, 10)));
        }
        ASSERT_EQ(set.Contains(part), Contains(text, part)) << "'" << part << "' in '" << text << "'";
      }
    }
  }
}

TEST(TextBeforeAfter, Cases) {
  struct Case {
    std::string sep, s, before, after;
  } cases[] = {
      {";", "abc", "", ""},
      {", ", "a, b, c", "a", "b, c"},
      {" ", "DD 5.1", "DD", "5.1"},
      {".", Text("Рус.DD"), Text("Рус"), "DD"},
      {".", "x.", "x", ""},
      {":", ":x", "", "x"},
      {"", "abc", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextBefore(c.sep, c.s), c.before) << c.sep << "|" << c.s;
    EXPECT_EQ(TextAfter(c.sep, c.s), c.after) << c.sep << "|" << c.s;
  }
}

TEST(AppendUnique, Cases) {
  struct Case {
    std::string list, item, sep, expected;
  } cases[] = {
      {"", "DD", "/", "DD"},
      {"DD", "DD", "/", "DD"},
      {"5.1EX", "5.1", "/", "5.1EX"},
      {"5.1", "5.1EX", "/", "5.1/5.1EX"},
      {"DD", "", "/", "DD/"},
      {"DD/", "", "/", "DD//"},
      {"", "", "/", ""},
      {"A, B", "C", ", ", "A, B, C"},
  };
  for (const auto& c : cases) {
    std::string list = c.list;
    AppendUnique(list, c.item, c.sep);
    EXPECT_EQ(list, c.expected) << "'" << c.list << "' + '" << c.item << "'";
  }
}

}  // namespace
