// The installed programs: `cmake --install` into a scratch prefix, then the
// installed converter run from another folder with nothing copied.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "tests/testutil.h"

using testutil::ListDir;
using testutil::ReadFile;
using testutil::ScratchDir;

namespace {

// `cmake --install` of the build into `prefix`, as a user installs it.
void Install(const ScratchDir& dir, const std::string& prefix) {
  const auto install = testutil::Run(testutil::CMakeCommand(),
                                     {"--install", testutil::BuildDir(), "--prefix", prefix},
                                     dir.Path(), testutil::Utf8Env(), 120);
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
}

TEST(InstallE2E, InstalledConverterFindsItsSettingsFromAnyFolder) {
  ScratchDir dir;
  const std::string prefix = dir / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(dir, prefix));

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
  const std::string number = version.out.substr(12, version.out.size() - 13);
  EXPECT_NE(ReadFile(prefix + "/share/man/man1/veskxml2vlf.1").find("veskxml2vlf " + number),
            std::string::npos);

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
  ScratchDir dir;
  const std::string prefix = dir / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(dir, prefix));
  EXPECT_TRUE(testutil::FileExists(prefix + "/share/locale/ru/LC_MESSAGES/veskxml2vlf.mo"));
  const std::map<std::string, std::string> russian = {{"LANG", "ru_RU.UTF-8"}};
  const auto tool = testutil::Run(prefix + "/bin/vlftool", {"show", "nothere.vlf"}, dir.Path(),
                                  russian);
  EXPECT_EQ(tool.exit_code, 1);
  EXPECT_EQ(tool.err, "vlftool: nothere.vlf: Нет такого файла или каталога\n");
  const auto converter = testutil::Run(prefix + "/bin/veskxml2vlf", {"-q", "nothere.xml"},
                                       dir.Path(), russian);
  EXPECT_EQ(converter.exit_code, 1);
  EXPECT_EQ(converter.err.rfind("veskxml2vlf: nothere.xml: Нет такого файла или каталога", 0),
            0u) << converter.err;
}

// The installed converter's settings as a user meets them: a folder of their
// own holding only a catalogue, the program from the prefix or from the
// package. `layout` is the prefix (bin/, share/).
void CheckRunsInUserFolder(const std::string& layout, ScratchDir& dir) {
  const std::string exe = layout + "/bin/veskxml2vlf";
  const std::string films = dir / "films";
  testutil::MakeDir(films);
  const std::string sample = ReadFile(testutil::SourceDir() + "/samples/list-all.xml");

  // The plain run reads ./list-all.xml with the installed dictionaries.
  testutil::WriteFile(films + "/list-all.xml", sample);
  auto run = testutil::Run(exe, {}, films);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  auto lists = TFilmListSerialiazerV2_1().Load(films + "/vesk.vlf");
  EXPECT_EQ(lists->GetList(0)->RowCount(), 28);
  EXPECT_FALSE(lists->GetList(0)->GetRow(0)->Cells[8].empty());  // languages found

  // Without a catalogue the line names the full path it looked for.
  std::remove((films + "/list-all.xml").c_str());
  run = testutil::Run(exe, {}, films);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find(films + "/list-all.xml не найден\r\n"), std::string::npos) << run.out;

  // The user's own settings come before the installed ones: here they name
  // another catalogue and dictionaries of their own.
  const std::string config = dir / "config";
  testutil::MakeDir(config);
  testutil::MakeDir(config + "/veskxml2vlf");
  testutil::WriteFile(config + "/veskxml2vlf/options.ini", "[Files]\ninput=mine.xml\n");
  for (const char* name : {"langs.txt", "Transl.txt", "manuf.txt"})
    testutil::WriteFile(config + "/veskxml2vlf/" + name, "");
  testutil::WriteFile(films + "/mine.xml", sample);
  auto env = testutil::Utf8Env();
  env["XDG_CONFIG_HOME"] = config;
  run = testutil::Run(exe, {"xvlf"}, films, env);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  lists = TFilmListXMLSerialiazerV2_1().Load(films + "/vesk.xvlf");
  EXPECT_EQ(lists->GetList(0)->RowCount(), 28);
  EXPECT_TRUE(lists->GetList(0)->GetRow(0)->Cells[8].empty());  // empty dictionaries used
}

TEST(InstallE2E, InstalledConverterWorksInTheUsersFolder) {
  ScratchDir dir;
  const std::string prefix = dir / "prefix";
  ASSERT_NO_FATAL_FAILURE(Install(dir, prefix));
  CheckRunsInUserFolder(prefix, dir);
}

TEST(InstallE2E, PackagedConverterWorksInTheUsersFolder) {
  if (testutil::Run("/usr/bin/dpkg-deb", {"--version"}, "/").exit_code != 0)
    GTEST_SKIP() << "dpkg-deb is missing";
  ScratchDir dir;
  const std::string cpack =
      testutil::CMakeCommand().substr(0, testutil::CMakeCommand().rfind('/') + 1) + "cpack";
  const auto pack = testutil::Run(
      cpack, {"-G", "DEB", "-B", dir / "pack", "--config", testutil::BuildDir() + "/CPackConfig.cmake"},
      dir.Path(), testutil::Utf8Env(), 300);
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  std::string deb;
  for (const std::string& name : ListDir(dir / "pack"))
    if (name.size() > 4 && name.substr(name.size() - 4) == ".deb") deb = dir / "pack" + "/" + name;
  ASSERT_FALSE(deb.empty());
  const auto unpack =
      testutil::Run("/usr/bin/dpkg-deb", {"-x", deb, dir / "root"}, dir.Path(), testutil::Utf8Env());
  ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
  CheckRunsInUserFolder(dir / "root" + "/usr", dir);
}

}  // namespace
