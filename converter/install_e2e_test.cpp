// The installed programs: `cmake --install` into a scratch prefix, then the
// installed converter run from another folder with nothing copied.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "filmfiles/vlf_serializer.h"
#include "tests/testutil.h"

using testutil::ListDir;
using testutil::ReadFile;
using testutil::ScratchDir;

namespace {

// Installs once, then builds step on step: the installed tree is compared folder by folder, the
// installed converter turns a catalogue into out.vlf, and that file is read back by the serializer
// linked into this test and by the installed vlftool.
TEST(InstallE2E, InstalledConverterFindsItsSettingsFromAnyFolder) {
  ScratchDir dir;
  const std::string prefix = dir / "prefix";
  const auto install = testutil::Run(testutil::CMakeCommand(),
                                     {"--install", testutil::BuildDir(), "--prefix", prefix},
                                     dir.Path(), testutil::Utf8Env(), 120);
  // ASSERT ends the test here because everything below needs the installed tree.
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  // Whole listings are compared, so an extra file in the folder fails the check just as a missing
  // one does.
  EXPECT_EQ(ListDir(prefix + "/bin"), (std::vector<std::string>{"veskxml2vlf", "vlftool"}));
  EXPECT_EQ(ListDir(prefix + "/share/veskxml2vlf"),
            (std::vector<std::string>{"Transl.txt", "langs.txt", "manuf.txt", "options.ini"}));
  EXPECT_EQ(ListDir(prefix + "/share/man/man1"),
            (std::vector<std::string>{"veskxml2vlf.1", "vlftool.1"}));
  EXPECT_EQ(ListDir(prefix + "/share/bash-completion/completions"),
            (std::vector<std::string>{"veskxml2vlf", "vlftool"}));
  // The manual pages carry the version the programs print.
  const auto version = testutil::Run(prefix + "/bin/veskxml2vlf", {"--version"}, dir.Path());
  ASSERT_EQ(version.exit_code, 0);
  // Cuts off "veskxml2vlf " (12 characters) in front and the line break at the end, 13 in all: an
  // output of 18 characters leaves 5 for the number.
  const std::string number = version.out.substr(12, version.out.size() - 13);
  EXPECT_NE(ReadFile(prefix + "/share/man/man1/veskxml2vlf.1").find("veskxml2vlf " + number),
            std::string::npos);

  // The catalogue is the only file put into the run's working folder, and both file names are
  // relative to it, so the settings have to be found from somewhere else.
  testutil::MakeDir(dir / "elsewhere");
  testutil::WriteFile(dir / "elsewhere/my-catalogue.xml",
                      ReadFile(testutil::SourceDir() + "/samples/list-all.xml"));
  const auto run = testutil::Run(prefix + "/bin/veskxml2vlf",
                                 {"-q", "-o", "out.vlf", "my-catalogue.xml"}, dir / "elsewhere");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // The sample dictionaries were used: the sample's languages are found.
  auto lists = TFilmListSerialiazerV2_1().Load(dir / "elsewhere/out.vlf");
  EXPECT_EQ(lists->GetList(0)->RowCount(), 28);  // top-level rows of the sample
  EXPECT_FALSE(lists->GetList(0)->GetRow(0)->Cells[8].empty());

  // The installed vlftool reads what the installed converter wrote.
  const auto show = testutil::Run(prefix + "/bin/vlftool", {"dump", "out.vlf"}, dir / "elsewhere");
  EXPECT_EQ(show.exit_code, 0) << show.err;
}

// The installed programs find their message catalogues in share/locale.
TEST(InstallE2E, InstalledProgramsSpeakTheUsersLanguage) {
  // Makes its own install, so it passes or fails independently of the test above.
  ScratchDir dir;
  const std::string prefix = dir / "prefix";
  const auto install = testutil::Run(testutil::CMakeCommand(),
                                     {"--install", testutil::BuildDir(), "--prefix", prefix},
                                     dir.Path(), testutil::Utf8Env(), 120);
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  EXPECT_TRUE(testutil::FileExists(prefix + "/share/locale/ru/LC_MESSAGES/veskxml2vlf.mo"));
  const std::map<std::string, std::string> russian = {{"LANG", "ru_RU.UTF-8"}};
  const auto tool = testutil::Run(prefix + "/bin/vlftool", {"show", "nothere.vlf"}, dir.Path(),
                                  russian);
  EXPECT_EQ(tool.exit_code, 1);
  // The complete error output is compared, line break included.
  EXPECT_EQ(tool.err, "vlftool: nothere.vlf: Нет такого файла или каталога\n");
  const auto converter = testutil::Run(prefix + "/bin/veskxml2vlf", {"-q", "nothere.xml"},
                                       dir.Path(), russian);
  EXPECT_EQ(converter.exit_code, 1);
  // Searching backwards from position 0 can match only at the very start, so the result is 0 when
  // the message begins with this text and npos otherwise; what follows the text is left open.
  EXPECT_EQ(converter.err.rfind("veskxml2vlf: nothere.xml: Нет такого файла или каталога", 0),
            0u) << converter.err;
}

}  // namespace
