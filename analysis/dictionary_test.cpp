// Dictionary files: where the settings put them, how one is read, their
// entry format and language entries.
#include "analysis/dictionary.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "tests/testutil.h"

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

TEST(DictionaryPathsFrom, DefaultsAndValuesFollowTheFolder) {
  for (const FullPaths full_paths : {FullPaths::kKept, FullPaths::kAppended}) {
    const DictionaryPaths defaults = DictionaryPathsFrom(IniFile::FromText(""), "/app/", full_paths);
    EXPECT_EQ(defaults.languages, "/app/langs.txt");
    EXPECT_EQ(defaults.translators, "/app/Transl.txt");
    EXPECT_EQ(defaults.manufacturers, "/app/manuf.txt");
  }
  const IniFile settings =
      IniFile::FromText("[Files]\nLanguages=/x/l.txt\nTranslators=\nManufactures=m\n");
  // A full path is appended like any other value in the classic layout...
  const DictionaryPaths appended = DictionaryPathsFrom(settings, "/app/", FullPaths::kAppended);
  EXPECT_EQ(appended.languages, "/app//x/l.txt");
  EXPECT_EQ(appended.translators, "/app/");  // an empty value names the folder
  EXPECT_EQ(appended.manufacturers, "/app/m");
  // ...and kept everywhere else.
  const DictionaryPaths kept = DictionaryPathsFrom(settings, "/app/", FullPaths::kKept);
  EXPECT_EQ(kept.languages, "/x/l.txt");
  EXPECT_EQ(kept.translators, "/app/");
  EXPECT_EQ(kept.manufacturers, "/app/m");
}

// Settings values are appended to the executable's folder; a path relative
// to it reaches a scratch folder.
class DictionaryFiles : public ::testing::Test {
 protected:
  std::string Relative(const std::string& name) const {
    return std::filesystem::relative(dir_ / name, ExecutableDir()).string();
  }
  // The dictionary files a settings file with these values names, as a
  // classic run takes them.
  DictionaryPaths Settings(const std::string& languages, const std::string& translators,
                           const std::string& manufacturers) {
    const std::string path = dir_ / "options.ini";
    testutil::WriteFile(path, "[files]\r\nlanguages=" + languages + "\r\nTRANSLATORS=" +
                                  translators + "\r\nManufactures = " + manufacturers + "\r\n");
    return DictionaryPathsFrom(IniFile(path), ExecutableDir(), FullPaths::kAppended);
  }
  // The three texts, read in the order a run reads them.
  static std::vector<std::string> ReadAll(const DictionaryPaths& paths) {
    std::vector<std::string> texts;
    for (const std::string* path : {&paths.languages, &paths.translators, &paths.manufacturers})
      texts.push_back(ReadDictionaryFile(*path).text);
    return texts;
  }
  testutil::ScratchDir dir_;
};

TEST_F(DictionaryFiles, LoadsTheFilesNamedInTheSettings) {
  const std::string languages = Text("Рус Русский;\r\nАнгл Английский;\r\n");
  testutil::WriteFile(dir_ / "l.txt", languages);
  testutil::WriteFile(dir_ / "t.txt", Text("Сверчков;"));
  testutil::WriteFile(dir_ / "m.txt", "Alfa;Beta;");
  EXPECT_EQ(ReadAll(Settings(Relative("l.txt"), Relative("t.txt"), Relative("m.txt"))),
            (std::vector<std::string>{languages, Text("Сверчков;"), "Alfa;Beta;"}));
}

TEST_F(DictionaryFiles, AFileThatCannotBeOpenedNamesItsFullPath) {
  testutil::WriteFile(dir_ / "l.txt", "");
  testutil::WriteFile(dir_ / "m.txt", "");
  struct Case {
    std::string languages, translators, missing;
  } cases[] = {
      {Relative("l.txt"), Relative("absent.txt"), ExecutableDir() + Relative("absent.txt")},
      // An empty value names the folder itself.
      {Relative("l.txt"), "", ExecutableDir()},
      {Relative("absent.txt"), Relative("absent2.txt"), ExecutableDir() + Relative("absent.txt")},
  };
  for (const auto& c : cases) {
    try {
      ReadAll(Settings(c.languages, c.translators, Relative("m.txt")));
      ADD_FAILURE() << "no error for " << c.missing;
    } catch (const VeskError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + c.missing);
    }
  }
}

// A file is CP1251 unless it is valid UTF-8 holding non-ASCII text; what
// CP1251 cannot hold is counted for the caller to tell, not printed.
TEST_F(DictionaryFiles, Utf8FilesAreConvertedAndWhatCp1251CannotHoldIsCounted) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;  // CP1251
    size_t unmappable, first_line;
  } cases[] = {
      {"CP1251 as it is", Text("Рус Русский;"), Text("Рус Русский;"), 0, 0},
      {"ASCII as it is", "Alfa;\r\nBeta;", "Alfa;\r\nBeta;", 0, 0},
      {"UTF-8 converted", "Рус Русский;\r\nАнгл Английский;",
       Text("Рус Русский;\r\nАнгл Английский;"), 0, 0},
      {"byte-order mark dropped", "\xEF\xBB\xBFСверчков;", Text("Сверчков;"), 0, 0},
      {"characters CP1251 cannot hold", "Рус Русский;\nΩμέγα;\n東;", Text("Рус Русский;\n?????;\n?;"),
       6, 2},
      // Not valid UTF-8 (a lone 0xD0 before ';'): all of it CP1251.
      {"invalid UTF-8 is CP1251", "Рус\xD0;", "Рус\xD0;", 0, 0},
  };
  for (const auto& c : cases) {
    testutil::WriteFile(dir_ / "d.txt", c.bytes);
    const cp::Cp1251Text read = ReadDictionaryFile(dir_ / "d.txt");
    EXPECT_EQ(read.text, c.text) << c.what;
    EXPECT_EQ(read.unmappable, c.unmappable) << c.what;
    EXPECT_EQ(read.first_unmappable_line, c.first_line) << c.what;
  }
}

}  // namespace
