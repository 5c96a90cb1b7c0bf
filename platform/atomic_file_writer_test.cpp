#include "platform/atomic_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/testutil.h"

namespace {

using testutil::ErrorOf;
using testutil::kMiB;
using testutil::ListDir;
using testutil::ReadFile;
using testutil::ReasonOf;
using testutil::ScratchDir;
using testutil::WriteFile;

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

}  // namespace
