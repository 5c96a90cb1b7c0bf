// The converter's command line run as a user runs it: any catalogue, any
// output, messages on standard error, safe targets, encodings, signals
// during a save.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/codepage.h"
#include "tests/testutil.h"

using testutil::ConverterSandbox;
using testutil::FileExists;
using testutil::ListDir;
using testutil::ReadFile;
using testutil::W;
using testutil::WriteFile;

namespace converter_cli_e2e {
namespace {

std::string Record(const std::string& title, const std::string& sign,
                   const std::string& description = "<obz>DVD-9 [16:9]</obz>") {
  return "<VeskList>\r\n<nameR>" + title + "</nameR>\r\n<nameO>Film</nameO>\r\n<sign>" + sign +
         "</sign>\r\n" + description + "\r\n<year>2000</year>\r\n</VeskList>\r\n";
}

std::string Catalogue(int records) {
  std::string text = "<ListAll>\r\n";
  for (int i = 0; i < records; ++i)
    text += Record(W("Фильм ") + std::to_string(i), "S" + std::to_string(i));
  return text + "</ListAll>\r\n";
}

// The new command line's lines, in the tests' English locale, end in LF;
// the classic run's banner is in Russian whatever the locale, with CR LF.
const std::string kBanner = "Vesk XLS 2 VLF converter\n";
const std::string kSaving = "Saving the film list. This may take a few minutes.\n";
const std::string kClassicBanner = "Vesk XLS 2 VLF конвертер\r\n";

// A sandbox with empty dictionaries and a catalogue "cat.xml" in the working
// folder (not beside the program).
struct Box : ConverterSandbox {
  Box() {
    PutEmptyDictionaries();
    WriteFile(Work("cat.xml"), Catalogue(3));
  }
  std::string Work(const std::string& name) const { return WorkDir() + "/" + name; }
};

size_t RowCount(const std::string& path) {
  const bool xml = path.size() > 5 && path.substr(path.size() - 5) == ".xvlf";
  std::unique_ptr<TVTLists> lists = xml ? TFilmListXMLSerialiazerV2_1().Load(path)
                                        : TFilmListSerialiazerV2_1().Load(path);
  return static_cast<size_t>(lists->GetList(0)->RowCount());
}

// An output that is one of the run's inputs, however it is named, is refused
// before anything is read or written: the input stays as it was.
TEST(ConverterCliE2E, OutputThatIsAnInputIsRefused) {
  Box box;
  ASSERT_EQ(symlink("cat.xml", box.Work("link.xml").c_str()), 0);
  testutil::MakeDir(box.Work("sub"));
  const std::string catalogue = ReadFile(box.Work("cat.xml"));
  const struct {
    std::vector<std::string> args;
    std::string input;  // the file that must stay as it was
    std::string said;   // in the one line on standard error
  } cases[] = {
      {{"-q", "-o", "cat.xml", "cat.xml"}, "cat.xml", "the catalogue cat.xml"},
      {{"-o", "link.xml", "sub/../cat.xml"}, "cat.xml", "link.xml: the output would replace"},
      {{"-o", box.AppDir() + "/langs.txt", "cat.xml"}, "", "languages dictionary"},
      {{"-o", box.AppDir() + "/options.ini", "cat.xml"}, "", "settings file"},
      {{"--options", box.AppDir() + "/options.ini", "-o", box.AppDir() + "/../app/manuf.txt",
        "cat.xml"}, "", "companies dictionary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const std::string before_app = ReadFile(box.AppDir() + "/options.ini");
    const auto run = box.RunConverter(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadFile(box.Work("cat.xml")), catalogue);
    EXPECT_EQ(ReadFile(box.AppDir() + "/options.ini"), before_app);
  }
  EXPECT_EQ(ListDir(box.WorkDir()), (std::vector<std::string>{"cat.xml", "link.xml", "sub"}));

  // Standard output that is the catalogue itself (appended to by the shell).
  const auto run = testutil::Run("/bin/sh", {"-c", "'" + box.Exe() + "' -q -o - cat.xml >> cat.xml"},
                                 box.WorkDir(), testutil::Utf8Env());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("standard output: the output would replace the catalogue"),
            std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(box.Work("cat.xml")), catalogue);

  // The classic run too, where the settings name the output as the input.
  box.PutAppFile("options.ini", "[Files]\ninput=../work/vesk.vlf\n");
  WriteFile(box.Work("vesk.vlf"), catalogue);
  const auto classic = box.RunConverter({});
  EXPECT_EQ(classic.exit_code, 1);
  EXPECT_NE(classic.out.find("vesk.vlf: это тот же файл, что и входной"), std::string::npos)
      << classic.out;
  EXPECT_EQ(ReadFile(box.Work("vesk.vlf")), catalogue);
}

TEST(ConverterCliE2E, CatalogueAndOutputFromTheCommandLine) {
  Box box;
  // Output messages go to standard error; standard output stays empty.
  auto run = box.RunConverter({"-o", "films.vlf", "cat.xml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, kBanner + kSaving);  // no progress: standard error is no terminal
  EXPECT_EQ(RowCount(box.Work("films.vlf")), 3u);

  // The format: -t, the classic word, or the output name's extension.
  const struct {
    std::vector<std::string> args;
    std::string file;
    bool xml;
  } cases[] = {
      {{"-t", "xvlf", "cat.xml"}, "vesk.xvlf", true},
      {{"XVLF", "cat.xml"}, "vesk.xvlf", true},
      {{"cat.xml", "xvlf"}, "vesk.xvlf", true},
      {{"-o", "list.XVLF", "cat.xml"}, "list.XVLF", true},
      {{"-t", "vlf", "-o", "list.xvlf", "cat.xml"}, "list.xvlf", false},
      {{"-o", "plain", "cat.xml"}, "plain", false},
      {{"--output=-x", "cat.xml"}, "-x", false},
      {{"-o", "./-y", "cat.xml"}, "-y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::remove(box.Work(c.file).c_str());
    run = box.RunConverter(c.args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string bytes = ReadFile(box.Work(c.file));
    EXPECT_EQ(bytes.rfind("vlf v2.1", 0) == 0, !c.xml);
    EXPECT_EQ(bytes.rfind("<?xml", 0) == 0, c.xml);
  }

  // -q: nothing at all on either stream.
  run = box.RunConverter({"-q", "-o", "quiet.vlf", "cat.xml"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out + run.err, "");
}

TEST(ConverterCliE2E, StandardOutputAndStandardInput) {
  Box box;
  const auto file = box.RunConverter({"-q", "-o", "films.vlf", "cat.xml"});
  ASSERT_EQ(file.exit_code, 0);
  const std::string expected = ReadFile(box.Work("films.vlf"));

  // -o -: the film list and nothing else on standard output.
  const auto out = box.RunConverter({"-o", "-", "cat.xml"});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, expected);
  EXPECT_EQ(out.err, kBanner + kSaving);

  // A catalogue on standard input (read twice: once to tell its encoding).
  const auto in = testutil::Run(box.Exe(), {"-q", "-o", "-", "-"}, box.WorkDir(),
                                testutil::Utf8Env(), 60, box.Work("cat.xml"));
  ASSERT_EQ(in.exit_code, 0) << in.err;
  EXPECT_EQ(in.out, expected);
  EXPECT_EQ(ListDir(box.WorkDir()), (std::vector<std::string>{"cat.xml", "films.vlf"}));
}

TEST(ConverterCliE2E, VersionOfBothPrograms) {
  Box box;
  const auto converter = box.RunConverter({"--version"});
  EXPECT_EQ(converter.exit_code, 0);
  EXPECT_EQ(converter.out.rfind("veskxml2vlf ", 0), 0u) << converter.out;
  const auto tool = testutil::Run(testutil::BinDir() + "/vlftool", {"--version"}, box.WorkDir(),
                                  testutil::Utf8Env());
  EXPECT_EQ(tool.exit_code, 0);
  EXPECT_EQ(tool.out.rfind("vlftool ", 0), 0u) << tool.out;
  EXPECT_EQ(converter.out.substr(12), tool.out.substr(8));  // the same version
}

// --help among other arguments: the help, as alone.
TEST(ConverterCliE2E, HelpAmongOtherArgumentsShowsTheOptions) {
  ConverterSandbox box;  // nothing to read: only the arguments matter
  const auto run = box.RunConverter({"-q", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.rfind("Usage: veskxml2vlf [OPTION]... [CATALOGUE]", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("-o, --output=FILE"), std::string::npos) << run.out;
  EXPECT_TRUE(ListDir(box.WorkDir()).empty());
}

// Unknown options and a second catalogue: what was wrong and where to read
// more, two lines as GNU tools give them; exit 2, nothing read or written.
TEST(ConverterCliE2E, UsageErrors) {
  ConverterSandbox box;  // no dictionaries and no catalogue: nothing may be read
  const struct {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{"-x"}, "unrecognized option '-x'"},
      {{"--xvlf"}, "unrecognized option '--xvlf'"},
      {{"a.xml", "b.xml"}, "more than one CATALOGUE: a.xml, b.xml"},
      {{"-t", "pdf", "a.xml"}, "--to: pdf not in {vlf,xvlf}"},
      {{"-o"}, "option '--output' needs a value"},
      {{"-o", ""}, "--output: an empty name"},
      {{"--options", ""}, "--options: an empty name"},
      {{"xvlf", "a.xml", "b.xml"}, "more than one CATALOGUE: a.xml, b.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const auto run = box.RunConverter(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veskxml2vlf: " + c.what +
                           "\nTry 'veskxml2vlf --help' for more information.\n");
  }
  EXPECT_TRUE(ListDir(box.WorkDir()).empty());
}

// On a terminal (a pseudo-terminal made by script(1)): a binary film list is
// not written there, and the progress tells the share of the input read.
TEST(ConverterCliE2E, OnATerminal) {
  Box box;
  const auto on_terminal = [&](const std::string& args) {
    return testutil::Run("/usr/bin/script", {"-qec", "'" + box.Exe() + "' " + args, "/dev/null"},
                         box.WorkDir(), testutil::Utf8Env());
  };
  auto run = on_terminal("-o - cat.xml");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.out.find("standard output is a terminal"), std::string::npos) << run.out;
  run = on_terminal("-q -o - --force cat.xml | wc -c");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find("terminal"), std::string::npos) << run.out;
  run = on_terminal("-q -t xvlf -o - cat.xml");  // text is fine
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("<FilmList"), std::string::npos);

  WriteFile(box.Work("many.xml"), Catalogue(50));
  run = on_terminal("-o many.vlf many.xml");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("Records converted: 50 (100% of the input)"), std::string::npos)
      << run.out;
}

// Errors: one line "veskxml2vlf: <file>: <reason>" on standard error, exit 1,
// an earlier output untouched and nothing left beside it.
TEST(ConverterCliE2E, ErrorsNameTheFileAndTheReason) {
  Box box;
  WriteFile(box.Work("films.vlf"), "earlier");
  testutil::MakeDir(box.Work("folder.vlf"));
  testutil::MakeDir(box.Work("sub"));
  ASSERT_EQ(mkfifo(box.Work("fifo.xml").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-o", "films.vlf", "absent.xml"}, "absent.xml: No such file or directory"},
      {{"-o", "films.vlf", "sub"}, "sub: Is a directory"},
      {{"-o", "films.vlf", "fifo.xml"}, "fifo.xml: not a regular file"},
      {{"-o", "folder.vlf", "cat.xml"}, "folder.vlf: Is a directory"},
      {{"-o", "missing/films.vlf", "cat.xml"}, "missing/films.vlf: No such file or directory"},
      {{"-o", "/dev/full", "cat.xml"}, "/dev/full: No space left on device"},
      {{"--options", "absent.ini", "cat.xml"}, "absent.ini: No such file or directory"},
      {{"--options", "/dev/zero", "cat.xml"}, "/dev/zero: not a regular file"},
      {{"--dict-dir", "sub", "cat.xml"}, "sub/langs.txt: No such file or directory"},
      {{"--dict-dir", "/dev", "-o", "films.vlf", "cat.xml"}, ""},  // see below
  };
  for (const auto& c : cases) {
    if (c.line.empty()) continue;
    SCOPED_TRACE(c.line);
    const auto run = box.RunConverter(c.args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    // The banner comes before the catalogue is opened, the error last.
    const size_t last = run.err.rfind("veskxml2vlf: ");
    ASSERT_NE(last, std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(last), "veskxml2vlf: " + c.line + "\n");
  }
  // A full standard output is named as such.
  const auto full = testutil::Run("/bin/sh", {"-c", "\"$0\" -q -o - cat.xml > /dev/full",
                                              box.Exe()},
                                  box.WorkDir(), testutil::Utf8Env());
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "veskxml2vlf: standard output: No space left on device\n");
  EXPECT_EQ(ReadFile(box.Work("films.vlf")), "earlier");
  EXPECT_EQ(ListDir(box.WorkDir()), (std::vector<std::string>{"cat.xml", "fifo.xml", "films.vlf",
                                                               "folder.vlf", "sub"}));
  EXPECT_TRUE(ListDir(box.Work("folder.vlf")).empty());
}

// Dictionaries and settings that are devices or FIFOs are refused at once,
// by the classic invocation too (its message as before, now never a hang).
TEST(ConverterCliE2E, SpecialFilesAsDictionaryOrSettingsAreRefused) {
  for (const std::string file : {"langs.txt", "options.ini"}) {
    for (const bool fifo : {false, true}) {
      SCOPED_TRACE(file + (fifo ? " FIFO" : " /dev/zero"));
      Box box;
      const std::string path = box.AppDir() + "/" + file;
      std::remove(path.c_str());
      if (fifo)
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      else
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
      const auto classic = box.RunConverter({}, testutil::Utf8Env());
      EXPECT_EQ(classic.exit_code, 1);
      EXPECT_EQ(classic.out, "Exception FileOpenError in module veskxml2vlf.\r\nCannot open file " +
                                 path + "\r\n");
      const auto modern = box.RunConverter({"cat.xml"});
      EXPECT_EQ(modern.exit_code, 1);
      EXPECT_EQ(modern.err, "veskxml2vlf: " + path + ": not a regular file\n");
      EXPECT_EQ(ListDir(box.WorkDir()), std::vector<std::string>{"cat.xml"});
    }
  }
}

// Settings given with --options: their names are relative to their folder;
// --dict-dir overrides the folder of the dictionaries.
TEST(ConverterCliE2E, SettingsFileAndDictionaryFolder) {
  Box box;
  testutil::MakeDir(box.Work("conf/dicts"));
  testutil::MakeDir(box.Work("other"));
  WriteFile(box.Work("conf/options.ini"),
            "[Files]\r\ninput=data.xml\r\nLanguages=dicts/l.txt\r\nTranslators=dicts/t.txt\r\n"
            "Manufactures=dicts/m.txt\r\n");
  WriteFile(box.Work("conf/data.xml"),
            Catalogue(0) + Record("X", "S1", W("<obz>Рус. DD 5.1</obz>")));
  WriteFile(box.Work("conf/dicts/l.txt"), W("Рус Русский;"));
  for (const char* name : {"t.txt", "m.txt"}) WriteFile(box.Work(std::string("conf/dicts/") + name), "");
  for (const char* name : {"l.txt", "t.txt", "m.txt"})
    WriteFile(box.Work(std::string("other/") + name), "");

  auto run = box.RunConverter({"-q", "--options", "conf/options.ini", "-o", "a.vlf"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto lists = TFilmListSerialiazerV2_1().Load(box.Work("a.vlf"));
  EXPECT_EQ(lists->GetList(0)->GetRow(0)->Cells[8], W("Русский"));

  // --dict-dir takes the names of the settings in another folder.
  run = box.RunConverter({"-q", "--options", "conf/options.ini", "--dict-dir", "other/dicts/..",
                          "-o", "b.vlf"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "veskxml2vlf: other/dicts/../dicts/l.txt: No such file or directory\n");
}

// Targets that are not plain files in the current folder.
TEST(ConverterCliE2E, SymlinkDeviceAndFifoTargets) {
  Box box;
  testutil::MakeDir(box.Work("real"));
  WriteFile(box.Work("real/films.vlf"), "earlier");
  ASSERT_EQ(symlink("real/films.vlf", box.Work("link.vlf").c_str()), 0);
  auto run = box.RunConverter({"-q", "-o", "link.vlf", "cat.xml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  struct stat st {};
  ASSERT_EQ(lstat(box.Work("link.vlf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(RowCount(box.Work("real/films.vlf")), 3u);
  EXPECT_EQ(ListDir(box.Work("real")), std::vector<std::string>{"films.vlf"});

  const std::string expected = ReadFile(box.Work("real/films.vlf"));
  run = box.RunConverter({"-q", "-o", "/dev/null", "cat.xml"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  run = box.RunConverter({"-q", "-o", "/dev/stdout", "cat.xml"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, expected);

  ASSERT_EQ(mkfifo(box.Work("pipe").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(box.Work("pipe")); });
  run = box.RunConverter({"-q", "-o", "pipe", "cat.xml"});
  reader.join();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(received, expected);
  ASSERT_EQ(lstat(box.Work("pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Output names up to the 255 bytes a name may have; the temporary name is
// short whatever the target's.
TEST(ConverterCliE2E, LongOutputNames) {
  Box box;
  for (const size_t length : {244u, 250u, 255u}) {
    const std::string name = std::string(length - 4, 'l') + ".vlf";
    WriteFile(box.Work(name), "earlier");
    const auto run = box.RunConverter({"-q", "-o", name, "cat.xml"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(RowCount(box.Work(name)), 3u);
  }
  EXPECT_EQ(ListDir(box.WorkDir()).size(), 4u);
}

// A catalogue re-encoded to UTF-8 gives the film list of its CP1251
// original; characters CP1251 cannot hold become '?' with one warning.
TEST(ConverterCliE2E, Utf8CatalogueAndDictionaries) {
  Box box;
  box.PutAppFile("langs.txt", W("Рус Русский;Англ Английский;"));
  const std::string cp1251 =
      Catalogue(2) + Record(W("Ёжик в тумане"), "S9", W("<obz>Рус. DD 5.1, Англ. [4:3]</obz>"));
  WriteFile(box.Work("cp1251.xml"), cp1251);
  WriteFile(box.Work("utf8.xml"), "\xEF\xBB\xBF" + cp::Cp1251ToUtf8(cp1251));
  auto run = box.RunConverter({"-q", "-o", "a.vlf", "cp1251.xml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = box.RunConverter({"-q", "-o", "b.vlf", "utf8.xml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(box.Work("a.vlf")), ReadFile(box.Work("b.vlf")));

  // The dictionary in UTF-8 too: still the same film list.
  box.PutAppFile("langs.txt", "Рус Русский;Англ Английский;");
  run = box.RunConverter({"-q", "-o", "c.vlf", "utf8.xml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(box.Work("a.vlf")), ReadFile(box.Work("c.vlf")));

  // Characters without a CP1251 byte: '?', one warning naming the count and
  // the first line.
  WriteFile(box.Work("greek.xml"), "<ListAll>\r\n" + Record("Фильм", "S0") +
                                       Record("Ωμέγα", "S1") + Record("東京", "S2"));
  run = box.RunConverter({"-q", "-o", "g.vlf", "greek.xml"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err,
            "veskxml2vlf: greek.xml: UTF-8: 7 characters cannot be written in CP1251 and were "
            "replaced by '?', the first on line 10\n");
  auto lists = TFilmListSerialiazerV2_1().Load(box.Work("g.vlf"));
  EXPECT_EQ(lists->GetList(0)->GetRow(1)->Cells[1], "?????");
}

// The new command line speaks the user's language: English by default,
// Russian when the locale asks for it, the system's reasons too; the classic
// run keeps its Russian texts in any locale.
TEST(ConverterCliE2E, MessagesInTheUsersLanguage) {
  Box box;
  box.PutAppFile("list-all.xml", Catalogue(1));
  const std::map<std::string, std::string> english = {{"LANG", "C.UTF-8"}};
  const std::map<std::string, std::string> russian = {{"LANG", "C.UTF-8"},
                                                       {"LC_MESSAGES", "ru_RU.UTF-8"}};
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string english, russian;  // standard error, whole
  } cases[] = {
      {{"-o", "a.vlf", "cat.xml"}, 0, kBanner + kSaving,
       "Vesk XLS 2 VLF конвертер\nСохранение данных. Может занять несколько минут.\n"},
      {{"-q", "nothere.xml"}, 1, "veskxml2vlf: nothere.xml: No such file or directory\n",
       "veskxml2vlf: nothere.xml: Нет такого файла или каталога\n"},
      {{"-q", "-o", "missing/x.vlf", "cat.xml"}, 1,
       "veskxml2vlf: missing/x.vlf: No such file or directory\n",
       "veskxml2vlf: missing/x.vlf: Нет такого файла или каталога\n"},
      {{"-q", "-o", "b.vlf", "--dict-dir", "nodir", "cat.xml"}, 1,
       "veskxml2vlf: nodir/langs.txt: No such file or directory\n",
       "veskxml2vlf: nodir/langs.txt: Нет такого файла или каталога\n"},
      {{"a.xml", "b.xml"}, 2,
       "veskxml2vlf: more than one CATALOGUE: a.xml, b.xml\n"
       "Try 'veskxml2vlf --help' for more information.\n",
       "veskxml2vlf: больше одного КАТАЛОГА: a.xml, b.xml\n"
       "Подробнее: «veskxml2vlf --help».\n"},
  };
  for (const auto& c : cases) {
    for (const bool in_russian : {false, true}) {
      SCOPED_TRACE(c.args.back() + (in_russian ? ", Russian" : ", English"));
      const auto run = box.RunConverter(c.args, in_russian ? russian : english);
      EXPECT_EQ(run.exit_code, c.exit_code);
      EXPECT_EQ(run.err, in_russian ? c.russian : c.english);
    }
  }
  // The classic run: the same Russian lines on standard output in both.
  for (const bool in_russian : {false, true}) {
    const auto run = box.RunConverter({}, in_russian ? russian : english);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(run.out.rfind(kClassicBanner, 0), 0u) << run.out;
    EXPECT_NE(run.out.find("Сохранение данных. Может занять несколько минут.\r\n"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// --help in GNU form, in either language: "Usage:" first, every line within
// 80 columns, the classic forms among the usage lines.
TEST(ConverterCliE2E, HelpFitsEightyColumnsInEitherLanguage) {
  ConverterSandbox box;
  for (const bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "Russian" : "English");
    const auto run = box.RunConverter({"--help"}, {{"LANG", russian ? "ru_RU.UTF-8" : "C.UTF-8"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind(russian ? "Использование: veskxml2vlf " : "Usage: veskxml2vlf ", 0),
              0u) << run.out;
    EXPECT_NE(run.out.find("veskxml2vlf [xvlf]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(russian ? "Код выхода:" : "Exit status:"), std::string::npos);
    size_t start = 0;
    for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = run.out.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t columns = 0;
      for (const char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
    }
  }
}

// With LC_ALL=C (cron, containers) the console speaks UTF-8; a name from
// options.ini that is UTF-8 is shown as written.
TEST(ConverterCliE2E, CLocaleConsoleIsUtf8) {
  ConverterSandbox box;
  box.PutAppFile("options.ini", "[Files]\r\ninput=список.xml\r\n");
  box.PutEmptyDictionaries();
  for (const char* locale : {"C", "POSIX"}) {
    const auto run = box.RunConverter({}, {{"LC_ALL", locale}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, kClassicBanner + "список.xml не найден\r\n");
  }
}

// A locale with a single-byte Cyrillic set gets the console text in that
// set. The locales are built for the test (most systems install none).
TEST(ConverterCliE2E, CyrillicLocalesGetTheirCharacterSet) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  testutil::ScratchDir locales;
  const std::string expected = kClassicBanner + "list-all.xml не найден\r\n";
  int tried = 0;
  for (const char* charset : {"KOI8-R", "IBM866", "CP1251", "ISO-8859-5"}) {
    SCOPED_TRACE(charset);
    const std::string name = std::string("ru_RU.") + charset;
    const auto made = testutil::Run("/usr/bin/localedef",
                                    {"-i", "ru_RU", "-f", charset, locales / name},
                                    locales.Path(), {{"PATH", "/usr/bin:/bin"}});
    if (made.exit_code != 0) continue;
    ++tried;
    const auto run = box.RunConverter(
        {}, {{"LOCPATH", locales.Path()}, {"LC_ALL", name}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, cp::Utf8ToCharset(expected, charset));
    EXPECT_NE(run.out, expected);
    // The translated messages and the system's reason too, in the same set.
    const auto error = box.RunConverter(
        {"-q", "nothere.xml"},
        {{"LOCPATH", locales.Path()}, {"LC_ALL", name}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_EQ(error.err, cp::Utf8ToCharset(
                             "veskxml2vlf: nothere.xml: Нет такого файла или каталога\n", charset));
  }
  if (tried == 0) GTEST_SKIP() << "localedef cannot build ru_RU locales here";
}

// SIGINT, SIGTERM, SIGHUP or SIGKILL during a large save (the film list is
// written while the records are read, from just after the banner): the run
// ends, the earlier file is untouched and nothing else is left in the folder.
TEST(ConverterCliE2E, SignalsDuringASaveLeaveNothingBehind) {
  Box box;
  WriteFile(box.Work("big.xml"), Catalogue(200000));
  for (const char* output : {"films.vlf", "films.xvlf"}) WriteFile(box.Work(output), "earlier");
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    for (const char* output : {"films.vlf", "films.xvlf"}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + output);
      int err_pipe[2];
      ASSERT_EQ(pipe(err_pipe), 0);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        dup2(err_pipe[1], 2);
        close(err_pipe[0]);
        if (chdir(box.WorkDir().c_str()) != 0) _exit(126);
        // Signals default in the child whatever the test runner set.
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
        execl(box.Exe().c_str(), box.Exe().c_str(), "-o", output, "big.xml", nullptr);
        _exit(127);
      }
      close(err_pipe[1]);
      // Wait for the banner, then interrupt the save.
      std::string err;
      char buf[4096];
      while (err.find("Vesk XLS 2 VLF") == std::string::npos) {
        const ssize_t n = read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        err.append(buf, static_cast<size_t>(n));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      kill(pid, sig);
      close(err_pipe[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended before the signal: " << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(ReadFile(box.Work(output)), "earlier");
      EXPECT_EQ(ListDir(box.WorkDir()),
                (std::vector<std::string>{"big.xml", "cat.xml", "films.vlf", "films.xvlf"}));
    }
  }
}

}  // namespace
}  // namespace converter_cli_e2e
