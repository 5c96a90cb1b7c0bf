// Dictionary file format and language entries.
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
      {"blanks before ';' are dropped", Text("Сверчков ;\tТучкин\t \r\n;"),
       {Text("Сверчков"), Text("Тучкин")}},
      {"blanks inside an entry stay", Text("Рус  Русский ;"), {Text("Рус  Русский")}},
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

}  // namespace
