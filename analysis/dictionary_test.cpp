// Dictionary file format and the substring index.
#include "analysis/dictionary.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace {

using cp::Text;

std::vector<std::string> Entries(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view e : ParseDictionaryEntries(text)) out.emplace_back(e);
  return out;
}

TEST(ParseDictionaryEntries, Format) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> entries;
  } cases[] = {
      {"line breaks between entries are dropped",
       Text("Рус Русский;\r\nАнгл Английский;\r\n"),
       {Text("Рус Русский"), Text("Англ Английский")}},
      {"blanks before ';' stay", Text("Сверчков ;\tТучкин;"), {Text("Сверчков "), Text("Тучкин")}},
      {"control bytes count as blanks", "a;\x01\x1f b;", {"a", "b"}},
      {"empty entries stay", "a;;b;", {"a", "", "b"}},
      {"duplicates stay, in order", "b;a;b;", {"b", "a", "b"}},
      {"empty file", "", {}},
      {"blanks only", " \r\n\t", {}},
      {"a lone ';'", ";", {""}},
      {"bytes above 0x20 are not trimmed", "\xA0x;", {"\xA0x"}},
      // Departures from the historic reader, which lost the unterminated
      // last entry and kept the blanks in front of the first one.
      {"text after the last ';' is an entry",
       Text("Рус Русский;Англ Английский"),
       {Text("Рус Русский"), Text("Англ Английский")}},
      {"unterminated last entry loses trailing blanks", "a;b \r\n", {"a", "b"}},
      {"first entry is trimmed like the others",
       Text(" \r\nРус Русский;"),
       {Text("Рус Русский")}},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(c.text), c.entries) << c.what;
}

TEST(SplitLanguageEntry, SplitsAtTheFirstSpaceOnly) {
  struct Case {
    std::string entry, key, name;
  } cases[] = {
      {Text("Рус Русский"), Text("Рус"), Text("Русский")},
      {Text("Рус Русский язык"), Text("Рус"), Text("Русский язык")},
      {Text("Рус"), "", ""},
      {Text("Рус\tРусский"), "", ""},  // a tab does not split
      {Text("Рус "), Text("Рус"), ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const Langs l = SplitLanguageEntry(c.entry);
    EXPECT_EQ(l.Key, c.key) << cp::Cp1251ToUtf8(c.entry);
    EXPECT_EQ(l.Name, c.name) << cp::Cp1251ToUtf8(c.entry);
  }
}

TEST(SubstringIndex, FirstAndLastContainedPattern) {
  // Patterns overlap as suffixes and prefixes of each other, so a wrong
  // failure link or output aggregation shows up as a wrong id.
  const std::vector<std::pair<std::string_view, int32_t>> patterns = {
      {"she", 0}, {"he", 1}, {"hers", 2}, {"his", 3}, {"", 4}, {"e", 5}, {"he", 6}};
  const SubstringIndex first(patterns, SubstringIndex::Prefer::kFirst);
  const SubstringIndex last(patterns, SubstringIndex::Prefer::kLast);
  struct Case {
    std::string text;
    int32_t first, last;
  } cases[] = {
      {"ushers", 0, 6}, {"hi", -1, -1}, {"this", 3, 3}, {"xe", 5, 5},
      {"hers", 1, 6},   {"", -1, -1},   {"hhhhis", 3, 3}, {"sh", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first.Find(c.text), c.first) << c.text;
    EXPECT_EQ(last.Find(c.text), c.last) << c.text;
  }
}

TEST(SubstringIndex, ExactWordsAnswerOnlyTheWholeText) {
  // "ab" is both a word and a prefix of a pattern; "b" only ends inside one.
  const SubstringIndex index({{"abc", 0}, {"b", 1}}, SubstringIndex::Prefer::kFirst,
                             {{"ab", 5}, {"ab", 3}, {"abc", 4}, {"", 6}});
  struct Case {
    std::string text;
    int32_t contained, equal;
  } cases[] = {
      {"ab", 1, 3}, {"abc", 0, 4}, {"xab", 1, -1}, {"a", -1, -1}, {"abcd", 0, -1}, {"", -1, -1},
  };
  for (const auto& c : cases) {
    const SubstringIndex::Match m = index.Scan(c.text);
    EXPECT_EQ(m.contained, c.contained) << c.text;
    EXPECT_EQ(m.equal, c.equal) << c.text;
  }
}

TEST(SubstringIndex, EmptyIndexFindsNothing) {
  const SubstringIndex none;
  EXPECT_EQ(none.Find("anything"), -1);
  EXPECT_EQ(none.Find(""), -1);
}

}  // namespace
