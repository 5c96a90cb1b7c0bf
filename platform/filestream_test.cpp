#include "platform/filestream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/testutil.h"

namespace {

using testutil::ListDir;
using testutil::ReadFile;
using testutil::ScratchDir;
using testutil::W;
using testutil::WriteFile;

constexpr size_t kMiB = 1 << 20;

// Runs `f` and returns the message of the VeskError it throws ("" if none).
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const VeskError& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------- FileReader

TEST(FileReader, ReadsExactlyAcrossTheBufferAndRefusesShortReads) {
  ScratchDir dir;
  std::string bytes(kMiB + 1000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile(dir / "f", bytes);

  FileReader in(dir / "f");
  EXPECT_EQ(in.Size(), bytes.size());
  std::string got;
  ASSERT_TRUE(in.ReadInto(got, kMiB - 3));  // ends 3 bytes before the buffer does
  char b8[8];
  ASSERT_TRUE(in.Read(b8, 8));              // straddles the buffer's end
  got.append(b8, 8);
  EXPECT_EQ(in.Offset(), kMiB + 5);
  EXPECT_EQ(in.Remaining(), bytes.size() - kMiB - 5);

  // A request beyond the end reads nothing and leaves the position alone.
  EXPECT_FALSE(in.ReadInto(got, in.Remaining() + 1));
  EXPECT_EQ(got.size(), kMiB + 5);
  EXPECT_EQ(in.Offset(), kMiB + 5);
  ASSERT_TRUE(in.ReadInto(got, in.Remaining()));
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(in.Read(b8, 0));
  EXPECT_FALSE(in.Read(b8, 1));
}

// Every reader opens through the same check: only a regular file is read.
// A pipe without a writer must be refused at once, not waited on.
TEST(Readers, OpenOnlyRegularFiles) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string refused[] = {dir / "absent.txt", dir.Path(), dir / "pipe", "/dev/null"};
  for (const std::string& path : refused) {
    const std::string expected = "Cannot open file " + path;
    EXPECT_EQ(ErrorOf([&] { ReadWholeFile(path); }), expected);
    EXPECT_EQ(ErrorOf([&] { FileReader r(path); }), expected);
    EXPECT_EQ(ErrorOf([&] { LineReader r(path); }), expected);
  }
}

TEST(ReadWholeFile, ReadsEveryByteOrReportsTheReadError) {
  ScratchDir dir;
  std::string bytes(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  WriteFile(dir / "data", bytes);
  EXPECT_EQ(ReadWholeFile(dir / "data"), bytes);
  WriteFile(dir / "empty", "");
  EXPECT_EQ(ReadWholeFile(dir / "empty"), "");
  // A regular file whose first read fails.
  EXPECT_EQ(ErrorOf([] { ReadWholeFile("/proc/self/mem"); }),
            "Cannot read file /proc/self/mem: Input/output error");
}

// ---------------------------------------------------------- AtomicFileWriter

TEST(AtomicFileWriter, ReplacesALongerFileExactlyAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string target = dir / "vesk.vlf";
  WriteFile(target, std::string(3 * kMiB, 'x'));
  std::string expected;
  {
    AtomicFileWriter out(target);
    out.WriteInt32(-1);
    out.WriteInt32(0x01020304);
    out.WriteByte(0xFE);
    expected = std::string("\xFF\xFF\xFF\xFF\x04\x03\x02\x01\xFE", 9);
    // More than the write buffer in pieces of odd sizes.
    const std::string piece(kMiB / 3 + 1, 'p');
    for (int i = 0; i < 5; ++i) {
      out.Write(piece);
      expected += piece;
    }
    out.Commit();
  }
  EXPECT_EQ(ReadFile(target), expected);
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

TEST(AtomicFileWriter, WithoutCommitTheEarlierFileStaysAndNothingIsLeft) {
  ScratchDir dir;
  const std::string target = dir / "vesk.vlf";
  WriteFile(target, "earlier");
  {
    AtomicFileWriter out(target);
    out.Write(std::string(2 * kMiB, 'n'));  // some of it already flushed
  }
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});

  {
    AtomicFileWriter out(dir / "new.vlf");
    out.Write("abc");
  }
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

TEST(AtomicFileWriter, FolderTargetOrMissingFolderCannotBeCreated) {
  ScratchDir dir;
  testutil::MakeDir(dir / "sub");
  for (const std::string& target : {dir / "sub", dir / "missing/vesk.vlf"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(ErrorOf([&] { AtomicFileWriter out(target); }), "Cannot create file " + target);
  }
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"sub"});
  EXPECT_TRUE(ListDir(dir / "sub").empty());
}

// Permission checks: run as the unprivileged test user when the suite runs
// as root (see testutil::AsTestUser).
TEST(AtomicFileWriter, ReadOnlyTargetCannotBeOpened) {
  ScratchDir dir;
  const std::string target = dir / "vesk.vlf";
  WriteFile(target, "earlier");
  testutil::GiveToTestUser(dir.Path());
  chmod(target.c_str(), 0444);
  EXPECT_EQ(testutil::AsTestUser([&] { return ErrorOf([&] { AtomicFileWriter out(target); }); }),
            "Cannot open file " + target);
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

TEST(AtomicFileWriter, UnwritableFolderFailsAndKeepsTheEarlierFile) {
  ScratchDir dir;
  const std::string target = dir / "vesk.vlf";
  WriteFile(target, "earlier");
  testutil::GiveToTestUser(dir.Path());
  chmod(dir.Path().c_str(), 0555);
  const std::string error =
      testutil::AsTestUser([&] { return ErrorOf([&] { AtomicFileWriter out(target); }); });
  EXPECT_EQ(error.rfind("Cannot create file " + target, 0), 0u) << error;
  chmod(dir.Path().c_str(), 0755);
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

// A write that fails half-way (here: the file-size limit, as a full disk
// would) is reported, and the earlier file survives with no temporary left.
TEST(AtomicFileWriter, FailedWriteIsReportedAndChangesNothing) {
  ScratchDir dir;
  const std::string target = dir / "vesk.vlf";
  WriteFile(target, "earlier");

  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old_action);
  struct rlimit small = old_limit;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  std::string message;
  {
    AtomicFileWriter out(target);
    message = ErrorOf([&] {
      out.Write(std::string(3 * kMiB, 'z'));
      out.Commit();
    });
  }
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_NE(message.find("Cannot write file " + target), std::string::npos) << message;
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

TEST(AtomicFileWriter, NewFileGetsThePlainModeAndAReplacedFileKeepsItsMode) {
  ScratchDir dir;
  const mode_t old_mask = umask(022);
  {
    AtomicFileWriter out(dir / "new.vlf");
    out.Commit();
  }
  const std::string kept = dir / "kept.vlf";
  WriteFile(kept, "earlier");
  chmod(kept.c_str(), 0640);
  {
    AtomicFileWriter out(kept);
    out.Write("now");
    out.Commit();
  }
  umask(old_mask);
  struct stat st {};
  ASSERT_EQ(stat((dir / "new.vlf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(kept), "now");
}

TEST(AtomicFileWriter, BareNameIsWrittenInTheCurrentFolder) {
  ScratchDir dir;
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  {
    AtomicFileWriter out("vesk.vlf");
    out.Write("x");
    out.Commit();
  }
  ASSERT_EQ(chdir(old_cwd), 0);
  EXPECT_EQ(ReadFile(dir / "vesk.vlf"), "x");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

// ---------------------------------------------------------------- LineReader

// Every line up to AtEnd(), then three more reads past the end.
std::vector<std::string> AllLines(LineReader& r) {
  std::vector<std::string> lines;
  while (!r.AtEnd()) lines.emplace_back(r.ReadLine());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.ReadLine(), "");
    EXPECT_TRUE(r.AtEnd());
  }
  return lines;
}

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

const std::vector<LinesCase>& LineCases() {
  static const std::vector<LinesCase> cases = {
      {"empty", "", {}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"mixed", "a\r\nb\nc", {"a", "b", "c"}},
      {"last line without end", "a\nb", {"a", "b"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"lone CR kept", "a\rb\nc\r\r\n", {"a\rb", "c\r"}},
      {"CR at the very end kept", "a\r", {"a\r"}},
      {"0x1A ends the input", "a\nb\x1A" "c\nd\n", {"a", "b"}},
      {"0x1A right after a line end", "a\r\n\x1A\r\nb\n", {"a"}},
      {"0x1A first", "\x1A" "a\n", {}},
      {"Cyrillic bytes", W("<VeskList>\r\nЁжик в тумане\r\n"), {"<VeskList>", W("Ёжик в тумане")}},
      {"NUL bytes are data", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  return cases;
}

TEST(LineReader, SplitsLinesFromMemory) {
  for (const LinesCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    LineReader r = LineReader::FromText(c.text);
    EXPECT_EQ(AllLines(r), c.lines);
  }
}

TEST(LineReader, SplitsLinesFromAFile) {
  ScratchDir dir;
  int n = 0;
  for (const LinesCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("list" + std::to_string(++n) + ".xml");
    WriteFile(path, c.text);
    LineReader r(path);
    EXPECT_EQ(AllLines(r), c.lines);
  }
}

// Lines longer than the 1 MiB read chunk, and line ends and 0x1A placed right
// at the chunk boundaries.
TEST(LineReader, LinesLongerThanTheBuffer) {
  ScratchDir dir;
  const std::string huge(2 * kMiB + 17, 'h');
  // "\r" is the last byte of the first chunk, "\n" the first of the next.
  const std::string first(kMiB - 1, 'f');
  std::string text = first + "\r\n" + huge + "\n" + "short\r\n" + std::string(kMiB, 'g');
  WriteFile(dir / "list.xml", text);
  {
    LineReader r(dir / "list.xml");
    EXPECT_EQ(AllLines(r), (std::vector<std::string>{first, huge, "short", std::string(kMiB, 'g')}));
  }

  // 0x1A as the first byte of the third chunk ends the input there.
  text = std::string(2 * kMiB - 1, 'a') + "\n" + "\x1A" + "after\n";
  WriteFile(dir / "eof.xml", text);
  {
    LineReader r(dir / "eof.xml");
    EXPECT_EQ(AllLines(r), std::vector<std::string>{std::string(2 * kMiB - 1, 'a')});
  }

  // A 0x1A deep inside a long line cuts that line.
  text = std::string(kMiB + 5, 'b') + "\x1A" + std::string(10, 'c') + "\n";
  WriteFile(dir / "cut.xml", text);
  {
    LineReader r(dir / "cut.xml");
    EXPECT_EQ(AllLines(r), std::vector<std::string>{std::string(kMiB + 5, 'b')});
  }
}

TEST(LineReader, ReadingWithoutAskingAtEndGivesEmptyLinesPastTheEnd) {
  ScratchDir dir;
  WriteFile(dir / "list.xml", "one\r\ntwo");
  LineReader r(dir / "list.xml");
  EXPECT_FALSE(r.AtEnd());
  EXPECT_EQ(r.ReadLine(), "one");
  EXPECT_EQ(r.ReadLine(), "two");
  EXPECT_EQ(r.ReadLine(), "");
  EXPECT_EQ(r.ReadLine(), "");
  EXPECT_TRUE(r.AtEnd());
}

TEST(LineReader, MovedReaderContinuesWhereTheOriginalStopped) {
  ScratchDir dir;
  WriteFile(dir / "list.xml", "one\ntwo\nthree\n");
  LineReader r(dir / "list.xml");
  EXPECT_EQ(r.ReadLine(), "one");
  LineReader moved(std::move(r));
  EXPECT_EQ(AllLines(moved), (std::vector<std::string>{"two", "three"}));
}

}  // namespace
