#include "platform/filestream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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

// The reason a VeskError gives beside its message ("" if none is thrown).
template <typename F>
std::string ReasonOf(F&& f) {
  try {
    f();
  } catch (const VeskError& e) {
    return e.File() + ": " + e.Reason();
  }
  return "";
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

void Save(const std::string& target, const std::string& bytes) {
  AtomicFileWriter out(target);
  out.Write(bytes);
  out.Commit();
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

// Only regular files are read: a device that never ends or a FIFO nobody
// writes to is refused at once, naming the reason, instead of running or
// waiting forever.
TEST(OpenRegularFile, RefusesEverythingButRegularFilesWithTheReason) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteFile(dir / "plain.txt", "x");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {dir / "fifo", "not a regular file"},
      {dir.Path(), "Is a directory"},
      {dir / "absent", "No such file or directory"},
      {dir / "plain.txt/x", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReasonOf([&] { close(OpenRegularFile(c.path)); }), c.path + ": " + c.reason);
    EXPECT_EQ(ErrorOf([&] { LineReader r(c.path); }), "Cannot open file " + c.path);
    EXPECT_EQ(ErrorOf([&] { FileReader r(c.path); }), "Cannot open file " + c.path);
  }
  // The descriptor handed out blocks again (reads of a regular file never
  // return EAGAIN, but the flag must not leak to later users).
  const int fd = OpenRegularFile(dir / "plain.txt");
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
}

TEST(SpoolToTemporaryFile, CopiesAPipeIntoAFileWithoutAName) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string bytes = std::string(3 * kMiB, 'q') + "end";
  std::thread writer([&] {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pipe_fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(pipe_fds[1]);
  });
  const int fd = SpoolToTemporaryFile(pipe_fds[0], "-");
  writer.join();
  close(pipe_fds[0]);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_nlink, 0u);  // nothing to remove afterwards
  EXPECT_EQ(static_cast<size_t>(st.st_size), bytes.size());
  LineReader in = LineReader::FromDescriptor(fd, "-");
  EXPECT_EQ(in.ReadLine(), bytes);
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
  // Some of it already flushed; also past several windows synced (and
  // perhaps a sync still under way when the writer goes).
  for (const size_t size : {2 * kMiB, 27 * kMiB}) {
    SCOPED_TRACE(size);
    {
      AtomicFileWriter out(target);
      for (size_t i = 0; i < size / kMiB; ++i) out.Write(std::string(kMiB, 'n'));
    }
    EXPECT_EQ(ReadFile(target), "earlier");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
  }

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
  EXPECT_EQ(ReasonOf([&] { AtomicFileWriter out(dir / "sub"); }), dir / "sub" + ": Is a directory");
  EXPECT_EQ(ReasonOf([&] { AtomicFileWriter out(dir / "missing/vesk.vlf"); }),
            dir / "missing/vesk.vlf" + ": No such file or directory");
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
  EXPECT_EQ(testutil::AsTestUser([&] { return ReasonOf([&] { AtomicFileWriter out(target); }); }),
            target + ": Permission denied");
  EXPECT_EQ(ReadFile(target), "earlier");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

// In a folder where no temporary file can be made, a new name fails and an
// existing writable file is rewritten in place, whole, at Commit().
TEST(AtomicFileWriter, ReadOnlyFolderRewritesAWritableFileInPlace) {
  ScratchDir dir;
  const std::string target = dir / "vesk.vlf";
  WriteFile(target, std::string(100, 'e'));
  testutil::GiveToTestUser(dir.Path());
  chmod(dir.Path().c_str(), 0555);
  // What the test user meets at each step, one line each.
  const auto content = [&] {
    const std::string text = ReadFile(target);
    return text == std::string(100, 'e') ? std::string("earlier") : text.substr(0, 20);
  };
  const std::string seen = testutil::AsTestUser([&] {
    std::string steps = ReasonOf([&] { AtomicFileWriter out(dir / "new.vlf"); }) + "\n";
    {
      AtomicFileWriter out(target);
      steps += out.GetMode() == AtomicFileWriter::Mode::kInPlace ? "in place\n" : "not in place\n";
      out.Write(std::string(3 * kMiB, 'n'));  // more than the write buffer
      steps += "before commit: " + content() + "\n";
    }
    steps += "abandoned: " + content() + "\n";
    Save(target, "short");
    return steps + "committed: " + content() + "\n";
  });
  chmod(dir.Path().c_str(), 0755);
  EXPECT_EQ(seen, dir / "new.vlf" + ": Permission denied\n"
                  "in place\n"
                  "before commit: earlier\n"
                  "abandoned: earlier\n"
                  "committed: short\n");
  EXPECT_EQ(ReadFile(target), "short");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
}

// A symbolic link is written through: the file it ends at is replaced, the
// link (and a link to the link) stays a link.
TEST(AtomicFileWriter, SymbolicLinksAreWrittenThrough) {
  ScratchDir dir;
  testutil::MakeDir(dir / "real");
  WriteFile(dir / "real/vesk.vlf", "earlier");
  chmod((dir / "real/vesk.vlf").c_str(), 0600);
  ASSERT_EQ(symlink("real/vesk.vlf", (dir / "link.vlf").c_str()), 0);
  ASSERT_EQ(symlink((dir / "link.vlf").c_str(), (dir / "link2.vlf").c_str()), 0);
  Save(dir / "link2.vlf", "new");
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link.vlf")));
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "link2.vlf")));
  EXPECT_EQ(ReadFile(dir / "real/vesk.vlf"), "new");
  EXPECT_EQ(ModeOf(dir / "real/vesk.vlf") & 07777, 0600u);
  EXPECT_EQ(ListDir(dir / "real"), std::vector<std::string>{"vesk.vlf"});

  // A dangling link creates the file it names.
  ASSERT_EQ(symlink("real/later.vlf", (dir / "dangling.vlf").c_str()), 0);
  Save(dir / "dangling.vlf", "made");
  EXPECT_EQ(ReadFile(dir / "real/later.vlf"), "made");
  EXPECT_TRUE(S_ISLNK(ModeOf(dir / "dangling.vlf")));

  // A loop is an error, not a hang.
  ASSERT_EQ(symlink("loop-b", (dir / "loop-a").c_str()), 0);
  ASSERT_EQ(symlink("loop-a", (dir / "loop-b").c_str()), 0);
  EXPECT_EQ(ReasonOf([&] { AtomicFileWriter out(dir / "loop-a"); }),
            dir / "loop-a" + ": Too many levels of symbolic links");
}

// Devices and FIFOs receive the bytes in order and are never replaced.
TEST(AtomicFileWriter, SpecialFilesAreWrittenDirectlyAndStay) {
  ScratchDir dir;
  {
    AtomicFileWriter out("/dev/null");
    EXPECT_EQ(out.GetMode(), AtomicFileWriter::Mode::kDirect);
    out.Write(std::string(3 * kMiB, 'x'));
    out.Commit();
  }
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));

  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  std::string sent;
  for (int i = 0; i < 300000; ++i) sent += std::to_string(i) + ",";
  Save(fifo, sent);
  reader.join();
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo)));
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"fifo"});

  // /dev/full: the failure is reported with the system's reason.
  EXPECT_EQ(ReasonOf([] { Save("/dev/full", std::string(2 * kMiB, 'f')); }),
            "/dev/full: No space left on device");
  EXPECT_TRUE(S_ISCHR(ModeOf("/dev/full")));

  // A socket cannot be opened as a file: an error, and the socket stays.
  const std::string sock = dir / "sock";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(ErrorOf([&] { AtomicFileWriter out(sock); }), "Cannot open file " + sock);
  EXPECT_TRUE(S_ISSOCK(ModeOf(sock)));
  close(s);
}

// Bytes already written are patched wherever they are: still in the write
// buffer, already in the file, or across the two; a held direct target (a
// pipe here) receives nothing before Commit() and everything, patched, at
// it, whether the bytes waited in a temporary file or, with no temporary
// folder, in memory. Without Commit() it receives nothing at all.
TEST(AtomicFileWriter, PatchesWrittenBytesOnFilesAndHeldDirectTargets) {
  ScratchDir dir;
  std::string sent;
  for (int i = 0; sent.size() < 3 * kMiB; ++i) sent += std::to_string(i) + ",";
  const struct {
    uint64_t at;
    std::string bytes;
  } patches[] = {{0, "HEAD"}, {2 * kMiB - 2, "SPAN"}, {kMiB - 1, "X"}, {sent.size() - 4, "TAIL"}};
  std::string expected = sent;
  for (const auto& p : patches) expected.replace(p.at, p.bytes.size(), p.bytes);
  auto write = [&](AtomicFileWriter& out) {
    out.Write(sent);
    EXPECT_EQ(out.Position(), sent.size());
    for (const auto& p : patches) out.Patch(p.at, p.bytes);
  };

  {
    AtomicFileWriter out(dir / "file.vlf");
    write(out);
    out.Commit();
  }
  EXPECT_EQ(ReadFile(dir / "file.vlf"), expected);

  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved_tmpdir = tmpdir != nullptr ? tmpdir : "";
  for (const bool spool_in_memory : {false, true}) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(spool_in_memory ? "in memory" : "temporary file") +
                   (commit ? "" : ", abandoned"));
      if (spool_in_memory) setenv("TMPDIR", (dir / "absent").c_str(), 1);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      std::string received;
      {
        std::optional<AtomicFileWriter> out;
        out.emplace("/dev/fd/" + std::to_string(fds[1]), true);
        close(fds[1]);
        EXPECT_EQ(out->GetMode(), AtomicFileWriter::Mode::kDirect);
        write(*out);
        pollfd ready{fds[0], POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 0) << "bytes arrived before Commit()";
        std::thread reader([&] { received = ReadFile("/dev/fd/" + std::to_string(fds[0])); });
        if (commit) out->Commit();
        out.reset();
        reader.join();
      }
      close(fds[0]);
      if (spool_in_memory) {
        if (tmpdir != nullptr) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        else unsetenv("TMPDIR");
      }
      EXPECT_TRUE(received == (commit ? expected : "")) << received.size() << " bytes received";
    }
  }
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"file.vlf"});

  // Bytes sent straight to a device cannot be patched.
  AtomicFileWriter out("/dev/null");
  out.Write("abc");
  EXPECT_THROW(out.Patch(0, "x"), std::logic_error);
}

// Names up to the filesystem's limit work: the temporary name is short.
TEST(AtomicFileWriter, NamesOfTheFullLengthWork) {
  ScratchDir dir;
  for (const size_t length : {244u, 250u, 255u}) {
    const std::string target = dir / (std::string(length - 4, 'n') + ".vlf");
    Save(target, "old");
    Save(target, "new");
    EXPECT_EQ(ReadFile(target), "new");
  }
  EXPECT_EQ(ListDir(dir.Path()).size(), 3u);
  const std::string too_long = dir / std::string(256, 'n');
  EXPECT_EQ(ReasonOf([&] { AtomicFileWriter out(too_long); }), too_long + ": File name too long");
}

// While the bytes are written, the folder shows no temporary name (it has
// none until it is complete), so a killed run leaves nothing behind.
TEST(AtomicFileWriter, TheTemporaryFileHasNoNameWhileWritten) {
  ScratchDir dir;
  WriteFile(dir / "vesk.vlf", "earlier");
  AtomicFileWriter out(dir / "vesk.vlf");
  out.Write(std::string(3 * kMiB, 'w'));
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
  out.Commit();
  EXPECT_EQ(ReadFile(dir / "vesk.vlf"), std::string(3 * kMiB, 'w'));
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

  // Early on, after the first window was handed to the sync, and after
  // some windows were synced.
  for (const rlim_t limit : {rlim_t{64 * 1024}, rlim_t{9 * kMiB}, rlim_t{19 * kMiB}}) {
    SCOPED_TRACE(limit);
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    {
      AtomicFileWriter out(target);
      message = ErrorOf([&] {
        for (int i = 0; i < 24; ++i) out.Write(std::string(kMiB, static_cast<char>('a' + i)));
        out.Commit();
      });
    }
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_NE(message.find("Cannot write file " + target), std::string::npos) << message;
    EXPECT_EQ(ReadFile(target), "earlier");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"vesk.vlf"});
  }
  sigaction(SIGXFSZ, &old_action, nullptr);
}

// A file written in many windows is the same bytes after Commit(), also
// where bytes were patched after their window went to the disk, was synced
// and left the cache, and across the edge of two such windows.
TEST(AtomicFileWriter, LargeFilePatchedBehindItsWritingIsWhole) {
  ScratchDir dir;
  std::string expected;
  for (int i = 0; expected.size() < 35 * kMiB; ++i) expected += std::to_string(i) + ";";
  {
    AtomicFileWriter out(dir / "big.vlf");
    for (size_t at = 0; at < expected.size(); at += 100000)
      out.Write(std::string_view(expected).substr(at, 100000));
    for (const uint64_t at : {uint64_t{10}, 5 * kMiB, 12 * kMiB, 16 * kMiB - 2, 30 * kMiB}) {
      expected.replace(at, 4, "PTCH");
      out.Patch(at, "PTCH");
    }
    out.Commit();
  }
  EXPECT_TRUE(ReadFile(dir / "big.vlf") == expected);
}

// Whether a file is UTF-8 text: the answer of the whole file, though a
// CP1251 file is not read past its first invalid bytes.
TEST(IsUtf8File, AnswersForTheWholeFileAndRewinds) {
  ScratchDir dir;
  const std::string cyrillic = "Фильм ";  // UTF-8 in this source
  std::string utf8;
  while (utf8.size() < 3 * kMiB) utf8 += cyrillic + "abc ";
  std::string split = std::string(kMiB - 1, 'a') + cyrillic;  // a character across 1 MiB
  const struct {
    const char* name;
    std::string text;
    bool utf8;
  } cases[] = {
      {"UTF-8 over several reads", utf8, true},
      {"a character split between two reads", split, true},
      {"ASCII only", std::string(2 * kMiB, 'a'), false},
      {"CP1251 from the start", W("Фильм") + utf8, false},
      {"an invalid byte late in the file", utf8 + "\xC0\xC0", false},
      {"a cut character at the end", utf8 + "\xD0", false},
      {"byte 0x1A ends the text", utf8 + "\x1A\xC0\xC0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in.txt", c.text);
    const int fd = OpenRegularFile(dir / "in.txt");
    EXPECT_EQ(IsUtf8File(fd, "in.txt"), c.utf8);
    char first = 0;
    EXPECT_EQ(read(fd, &first, 1), 1);
    EXPECT_EQ(first, c.text[0]);
    close(fd);
  }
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

// AppendLine appends the lines ReadLine gives, and counts the reads past
// the end alike, also mixed with ReadLine on one reader (as the record loop
// reads) and for lines that leave the buffer piece by piece. What `out` held
// before stays, also a CR at its end.
TEST(LineReader, AppendLineAppendsTheLinesReadLineGives) {
  ScratchDir dir;
  const std::string long_line(3 * kMiB + 5, 'L');
  const std::string half(kMiB / 2, 'h');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"short lines, CR LF, no line end at the end", "a\r\nbb\n\nccc\r"},
      {"empty file", ""},
      {"only a line end", "\n"},
      {"a long line among short ones", "x\n" + long_line + "\r\ny\n"},
      {"a long line at the end without a line end", "x\n" + long_line},
      {"a long line ending in CR at the end", "x\n" + long_line + "\r"},
      {"CR last byte of a chunk", std::string(kMiB - 1, 'f') + "\r\n" + long_line + "\n"},
      {"CR as the last byte of a part moved out", half + std::string(kMiB / 2 - 1, 'g') + "\r\n"},
      {"byte 0x1A inside a long line", long_line + "\x1A" + "after\n"},
      {"byte 0x1A right after a long line", long_line + "\n\x1A" + "after\n"},
      {"lines of about half a chunk", half + "\n" + half + "\n" + half + half + "\n" + half},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("lines" + std::to_string(++n) + ".xml");
    WriteFile(path, c.text);
    // What ReadLine gives, with the count of reads past the end after each.
    std::vector<std::pair<std::string, uint64_t>> expected;
    {
      LineReader r(path);
      for (int i = 0; i < 3 || !r.AtEnd(); ++i) {
        const std::string line(r.ReadLine());
        expected.emplace_back(line, r.LinesPastEnd());
        if (r.LinesPastEnd() >= 2) break;
      }
    }
    for (const int pattern : {1, 2}) {  // every line with AppendLine; every other one
      SCOPED_TRACE(pattern);
      LineReader r(path);
      const std::string before = "kept\r";
      for (size_t i = 0; i < expected.size(); ++i) {
        std::string line = before;
        if (pattern == 1 || i % 2 == 0) r.AppendLine(line);
        else line += r.ReadLine();
        ASSERT_TRUE(line == before + expected[i].first)
            << "line " << i << ": " << line.size() << " bytes";
        EXPECT_EQ(r.LinesPastEnd(), expected[i].second) << "line " << i;
      }
    }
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
