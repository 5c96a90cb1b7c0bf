#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "tests/testutil.h"

namespace {

using testutil::ReadFile;
using testutil::ScratchDir;
using testutil::WriteFile;

extern "C" void Interrupted(int) {}

// SIGALRM every 200 µs, without SA_RESTART, on the thread that makes the
// object, while it lives: a read or write there that waits comes back
// short or with EINTR, as it may under a terminal's signals.
class Interruptions {
 public:
  Interruptions() {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &old_action_);
    const itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, &old_timer_);
  }
  ~Interruptions() {
    setitimer(ITIMER_REAL, &old_timer_, nullptr);
    sigaction(SIGALRM, &old_action_, nullptr);
  }
  Interruptions(const Interruptions&) = delete;
  Interruptions& operator=(const Interruptions&) = delete;

  // For a thread that must not take the signals.
  static void BlockHere() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
  }

 private:
  struct sigaction old_action_ {};
  itimerval old_timer_{};
};

// Through a pipe that a slow reader empties, with signals landing in the
// middle of the writes and the reads: every byte arrives, once, in order.
TEST(WriteAllAndReadSome, CarryEveryByteThroughSignalsAndShortCounts) {
  std::string sent;
  for (int i = 0; sent.size() < (4 << 20); ++i) sent += std::to_string(i) + ",";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  {
    const Interruptions interruptions;
    std::thread reader([&] {
      Interruptions::BlockHere();
      char buf[4096];
      for (;;) {
        const ssize_t n = ReadSome(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
        if (received.size() % (256 << 10) < sizeof buf) usleep(2000);
      }
    });
    EXPECT_TRUE(WriteAll(fds[1], sent.data(), sent.size())) << std::strerror(errno);
    close(fds[1]);
    reader.join();
  }
  close(fds[0]);
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";

  // The reading side under the signals: a read that waits for a slow
  // writer is retried, not reported.
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    Interruptions::BlockHere();
    usleep(50000);
    WriteAll(fds[1], "late", 4);
    close(fds[1]);
  });
  char buf[8];
  ssize_t n;
  {
    const Interruptions interruptions;
    n = ReadSome(fds[0], buf, sizeof buf);
  }
  writer.join();
  close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "late");
}

TEST(WriteAllAt, WritesAtTheOffsetAndLeavesThePositionAlone) {
  ScratchDir dir;
  WriteFile(dir / "f", "0123456789");
  const int fd = open((dir / "f").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
  EXPECT_TRUE(WriteAllAt(fd, "ab", 2, 6));
  EXPECT_TRUE(WriteAllAt(fd, "XYZ", 3, 12));  // past the end: the gap is zeros
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
  EXPECT_TRUE(WriteAll(fd, "c", 1));
  close(fd);
  EXPECT_EQ(ReadFile(dir / "f"), std::string("01c345ab89\0\0XYZ", 15));
}

// Failures come back as false (or -1) with the system's reason in errno.
TEST(FdIo, FailuresLeaveTheReasonInErrno) {
  ScratchDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int full = open("/dev/full", O_WRONLY);
  const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(full, 0);
  ASSERT_GE(folder, 0);
  char buf[4];
  // The errno of a call that failed, 0 for one that did not.
  const auto reason = [](bool failed) { return failed ? errno : 0; };
  const struct {
    const char* name;
    int got, expected;
  } cases[] = {
      {"a full disk", reason(!WriteAll(full, "abc", 3)), ENOSPC},
      {"a pipe has no offsets", reason(!WriteAllAt(fds[1], "abc", 3, 0)), ESPIPE},
      {"a folder is not read", reason(ReadSome(folder, buf, sizeof buf) == -1), EISDIR},
  };
  close(full);
  close(folder);
  close(fds[0]);
  close(fds[1]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.expected) << std::strerror(c.got);
  }
}

}  // namespace
