// The built converter when its files fail it: a save that cannot complete,
// a dictionary or input list that cannot be read. Every case ends with a
// report and exit code 1, never with an earlier output lost or a temporary
// file left behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testutil.h"

using testutil::ConverterSandbox;
using testutil::ListDir;
using testutil::ReadFile;
using testutil::W;

namespace converter_robustness_e2e {
namespace {

std::string Record(const std::string& title, const std::string& sign) {
  return testutil::InputRecord(title, "Film", sign, "<obz>[16:9] DVD-9</obz>");
}

std::string Catalogue(int records, const std::string& first_title = "A") {
  std::string text = "<ListAll>\r\n" + Record(first_title, "S0");
  for (int i = 1; i < records; ++i) text += Record(W("Фильм ") + std::to_string(i), "S");
  return text + "</ListAll>\r\n";
}

constexpr unsigned long long kNoLimit = 0;

// Failed saves beside the case of a folder taking the binary file's name,
// which the converter's own tests cover.
TEST(ConverterRobustnessE2E, FailedSaveReportsKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string target;
    bool target_is_folder;
    unsigned long long disk_bytes;  // kNoLimit: no limit
    std::string first_title;        // of the first record
    std::string report;             // the two lines after the banner and progress
  } cases[] = {
      {"binary file, disk full", {}, "vesk.vlf", false, 4096, "A",
       "Exception FileWriteError in module veskxml2vlf.\r\n"
       "Cannot write file vesk.vlf: File too large\r\n"},
      {"XML file, disk full", {"xvlf"}, "vesk.xvlf", false, 4096, "A",
       "Exception FileWriteError in module veskxml2vlf.\r\n"
       "Cannot write file vesk.xvlf: File too large\r\n"},
      {"XML file, the name is a folder", {"xvlf"}, "vesk.xvlf", true, kNoLimit, "A",
       "Exception FileCreateError in module veskxml2vlf.\r\nCannot create file vesk.xvlf\r\n"},
      // Found only once most of the file is written.
      {"XML file, a title XML cannot carry", {"xvlf"}, "vesk.xvlf", false, kNoLimit, "A\x01",
       "Exception XmlSaveError in module veskxml2vlf.\r\n"
       "Cannot save vesk.xvlf: cell 1 of the row with ID 0 in list 0 \"Сигнатуры\" holds the "
       "control byte 0x01, which an XML file cannot carry\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConverterSandbox box;
    box.PutEmptyDictionaries();
    box.PutAppFile("list-all.xml", Catalogue(100, c.first_title));
    const std::string target = box.WorkDir() + "/" + c.target;
    if (c.target_is_folder) testutil::MakeDir(target);
    else testutil::WriteFile(target, "earlier");

    testutil::RunResult run;
    if (c.disk_bytes != kNoLimit) {
      testutil::FileSizeLimit disk(c.disk_bytes);
      run = box.RunConverter(c.args);
    } else {
      run = box.RunConverter(c.args);
    }
    EXPECT_EQ(run.exit_code, 1);
    const size_t report = run.out.find("Exception ");
    ASSERT_NE(report, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(report), c.report);
    EXPECT_EQ(ListDir(box.WorkDir()), std::vector<std::string>{c.target});
    if (c.target_is_folder) EXPECT_TRUE(ListDir(target).empty());
    else EXPECT_EQ(ReadFile(target), "earlier");
  }
}

// Reading that fails even for root: the kernel refuses to read this file
// at offset 0.
constexpr const char* kUnreadable = "/proc/self/mem";

TEST(ConverterRobustnessE2E, DictionaryOrInputListThatCannotBeReadIsReportedByName) {
  const struct {
    const char* what;
    const char* name;      // file of the program's folder to replace
    bool folder;           // replaced by a folder, else by a link to kUnreadable
    bool banner;           // the banner is printed before the failure
    std::string report;    // "%s" stands for the program's folder
  } cases[] = {
      {"dictionary is a folder", "Transl.txt", true, false,
       "Exception FileOpenError in module veskxml2vlf.\r\nCannot open file %s/Transl.txt\r\n"},
      {"dictionary cannot be read", "manuf.txt", false, false,
       "Exception FileReadError in module veskxml2vlf.\r\n"
       "Cannot read file %s/manuf.txt: Input/output error\r\n"},
      {"input list cannot be read", "list-all.xml", false, true,
       "Exception FileReadError in module veskxml2vlf.\r\n"
       "Cannot read file %s/list-all.xml: Input/output error\r\n"},
      {"input list is a folder", "list-all.xml", true, true, "list-all.xml не найден\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ConverterSandbox box;
    box.PutSampleDictionaries();
    box.PutAppFile("list-all.xml", Catalogue(3));
    const std::string path = box.AppDir() + "/" + c.name;
    std::filesystem::remove(path);
    if (c.folder) testutil::MakeDir(path);
    else std::filesystem::create_symlink(kUnreadable, path);

    const auto run = box.RunConverter();
    EXPECT_EQ(run.exit_code, 1);
    std::string report = c.report;
    if (const size_t at = report.find("%s"); at != std::string::npos)
      report.replace(at, 2, std::filesystem::canonical(box.AppDir()).string());
    EXPECT_EQ(run.out, (c.banner ? "Vesk XLS 2 VLF конвертер\r\n" : "") + report);
    EXPECT_TRUE(ListDir(box.WorkDir()).empty());
  }
}

// The second thread only adds speed: where none can be started (a limit on
// processes, as containers and batch systems set), the records are made on
// the reading thread to the same bytes, and standard output carries only the
// film list. Run as the test user, since the limit does not bind root.
TEST(ConverterRobustnessE2E, OneThreadIsEnough) {
  ConverterSandbox box;
  box.PutSmallDictionaries();
  box.PutAppFile("cat.xml", Catalogue(400));  // batches enough for a second lane
  box.UseTestUser();
  const auto two_threads = box.RunConverter({"-q", "-o", "-", "../app/cat.xml"});
  ASSERT_EQ(two_threads.exit_code, 0) << two_threads.err;
  auto env = testutil::Utf8Env();
  env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check at exit needs a thread of its own
  const auto one_thread = testutil::Run(
      "/bin/bash", {"-c", "ulimit -u 1 && exec \"$0\" \"$@\"", box.Exe(), "-o", "-", "../app/cat.xml"},
      box.WorkDir(), env, 60, "/dev/null", true);
  EXPECT_EQ(one_thread.exit_code, 0) << one_thread.err;
  EXPECT_TRUE(one_thread.out == two_threads.out);
  EXPECT_EQ(one_thread.err.find("Exception"), std::string::npos) << one_thread.err;
}

// Standard input is copied to a temporary file; where none can be made, the
// report names TMPDIR and the reason, not the input.
TEST(ConverterRobustnessE2E, TemporaryFolderThatFailsIsNamed) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  box.PutAppFile("cat.xml", Catalogue(3));
  auto env = testutil::Utf8Env();
  env["TMPDIR"] = box.WorkDir() + "/missing";
  const auto run = testutil::Run(box.Exe(), {"-q", "-o", "-", "-"}, box.WorkDir(), env, 60,
                                 box.AppDir() + "/cat.xml");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veskxml2vlf: TMPDIR=" + box.WorkDir() +
                         "/missing: cannot create a temporary file: No such file or directory\n");
}

}  // namespace
}  // namespace converter_robustness_e2e
