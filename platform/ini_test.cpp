/*
 * Checks the settings parser through its public lookups alone: text goes in, either from memory or
 * from a file on disk, and ReadString must give the stored value or the caller's default. The
 * in-memory cases pin down the parsing rules, while the file cases separate failures that quietly
 * give defaults from those that must throw. Each test that needs files makes its own scratch
 * folder, so no test depends on another's.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/errors.h"
#include "tests/testutil.h"

namespace {

using testutil::W;

struct Lookup {
  const char* name;
  std::string text;
  std::string section;
  std::string key;
  // An empty string here means the key was found with an empty value; a failed lookup would show
  // up as "DEF".
  std::string expected;  // with default "DEF"
};

TEST(IniFile, ReadsValuesAsWindowsDoes) {
  // Two rows worth tracing: `k = " padded "` is trimmed before its quotes go and not again
  // afterwards, so the inner blanks stay. A lone quote is one character long, below the two needed
  // for a pair, so it is kept.
  const Lookup cases[] = {
      {"plain", "[Files]\ninput=a.xml\n", "Files", "input", "a.xml"},
      {"section and key in any case", "[FILES]\nInPut=a.xml\n", "files", "INPUT", "a.xml"},
      {"Cyrillic names in any case", W("[Файлы]\nВход=б.txt\n"), W("фАЙЛЫ"), W("вХОД"), W("б.txt")},
      {"Ё and other letters beyond А-Я", W("[Ёлка Ґ]\nЇжак=1\n"), W("ёлка ґ"), W("їЖАК"), "1"},
      {"blanks trimmed", "[ Files ]\n  input \t=\t a b.xml \t\n", "Files", "input", "a b.xml"},
      {"double quotes removed", "[F]\nk = \" padded \" \n", "F", "k", " padded "},
      {"single quotes removed", "[F]\nk='x'\n", "F", "k", "x"},
      {"unmatched quotes kept", "[F]\nk=\"x'\n", "F", "k", "\"x'"},
      {"lone quote kept", "[F]\nk=\"\n", "F", "k", "\""},
      {"empty value is present", "[F]\nk=\n", "F", "k", ""},
      {"blank value is present", "[F]\nk=   \r\n", "F", "k", ""},
      {"empty quotes give empty", "[F]\nk=\"\"\n", "F", "k", ""},
      {"equals sign inside value", "[F]\nk=a=b\n", "F", "k", "a=b"},
      {"first key wins", "[F]\nk=1\nK=2\n", "F", "k", "1"},
      {"CR LF line ends", "[F]\r\nk=v\r\nj=w\r\n", "F", "j", "w"},
      {"no line end at all", "[F]\nk=v", "F", "k", "v"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[F]\nk=v\n", "F", "k", "v"},
      {"comments skipped", "[F]\n;k=1\n#k=2\nk=3\n", "F", "k", "3"},
      {"value bytes kept", W("[F]\nk=Сигнатуры\n"), "F", "k", W("Сигнатуры")},
      {"missing key", "[F]\nk=v\n", "F", "other", "DEF"},
      {"missing section", "[F]\nk=v\n", "G", "k", "DEF"},
      {"key outside any section", "k=v\n[F]\n", "F", "k", "DEF"},
      {"key of another section", "[G]\nk=v\n[F]\nj=w\n", "F", "k", "DEF"},
      {"line without equals sign", "[F]\nk\n", "F", "k", "DEF"},
      {"empty text", "", "F", "k", "DEF"},
      {"first section wins over a later one of the same name",
       "[F]\nk=1\n[G]\nk=2\n[f]\nk=3\nj=4\n", "F", "k", "1"},
      // As on Windows, only the first section of a name is searched.
      {"keys of a repeated section are not seen", "[F]\nk=1\n[G]\n[F]\nj=4\n", "F", "j", "DEF"},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniFile::FromText(c.text).ReadString(c.section, c.key, "DEF"), c.expected);
  }
}

TEST(IniFile, ReadsFromAFile) {
  testutil::ScratchDir dir;
  testutil::WriteFile(dir / "options.ini", "\xEF\xBB\xBF" + W("; настройки\r\n[Files]\r\ninput = список.xml\r\n"));
  const IniFile ini(dir / "options.ini");
  EXPECT_EQ(ini.ReadString("files", "INPUT", "list-all.xml"), W("список.xml"));
  // The section exists but lacks this key, so the default comes back.
  EXPECT_EQ(ini.ReadString("Files", "Languages", "langs.txt"), "langs.txt");
}

TEST(IniFile, MissingOrUnreadableFileGivesDefaults) {
  testutil::ScratchDir dir;
  EXPECT_EQ(IniFile(dir / "absent.ini").ReadString("Files", "input", "list-all.xml"), "list-all.xml");
  EXPECT_EQ(IniFile(dir.Path()).ReadString("Files", "input", "list-all.xml"), "list-all.xml");
  // Opens as a regular file, but reading at offset 0 fails because nothing is mapped there; this
  // covers an error after a successful open.
  EXPECT_EQ(IniFile("/proc/self/mem").ReadString("Files", "input", "list-all.xml"), "list-all.xml");
  // Valid content, so a read that wrongly succeeded would return "x" instead of the default.
  testutil::WriteFile(dir / "locked.ini", "[Files]\ninput=x\n");
  testutil::GiveToTestUser(dir.Path());  // root reads any file
  chmod((dir / "locked.ini").c_str(), 0);
  EXPECT_EQ(testutil::AsTestUser([&] {
              return IniFile(dir / "locked.ini").ReadString("Files", "input", "list-all.xml");
            }),
            "list-all.xml");
}

// A device never ends and a FIFO without a writer never starts: both are
// refused at once instead of being read forever.
TEST(IniFile, DevicesAndFifosAreRefused) {
  testutil::ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "options.ini").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), dir / "options.ini"}) {
    SCOPED_TRACE(path);
    try {
      IniFile ini(path);
      // Reached only if the constructor returns without throwing.
      ADD_FAILURE() << "read";
    } catch (const VeskError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot open file " + path);
      // IniFile compares this same reason to decide whether to rethrow; any other VeskError from
      // reading leaves the settings empty.
      EXPECT_EQ(e.Reason(), "not a regular file");
    }
  }
}

}  // namespace
