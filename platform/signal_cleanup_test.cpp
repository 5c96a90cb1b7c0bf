#include "platform/signal_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/testutil.h"

namespace {

using testutil::FileExists;
using testutil::ScratchDir;
using testutil::WriteFile;

// Runs `child` in a forked process (which ends with exit code 0 if `child`
// returns) and returns the signal that ended it, 0 for a normal exit, and
// what it wrote to `marks` on the way.
struct Ending {
  int signal = 0;
  std::string marks;
};
Ending RunChild(const std::function<void(int marks)>& child) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  Ending ending;
  char c;
  while (read(fds[0], &c, 1) == 1) ending.marks += c;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ending;
}

void Mark(int fd, char c) { (void)!write(fd, &c, 1); }

// A registered file goes when SIGINT, SIGTERM or SIGHUP ends the run, and
// the run still ends by that signal (a parent sees the real cause); a file
// unregistered before stays.
TEST(RegisterCleanup, TheUsualSignalsRemoveRegisteredFilesAndStillEndTheRun) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    WriteFile(dir / "kept", "");
    WriteFile(dir / "removed", "");
    const Ending ending = RunChild([&](int) {
      int kept = RegisterCleanup(dir / "kept");
      RegisterCleanup(dir / "removed");
      UnregisterCleanup(kept);
      if (kept != -1) _exit(3);
      raise(sig);
    });
    EXPECT_EQ(ending.signal, sig);
    EXPECT_TRUE(FileExists(dir / "kept"));
    EXPECT_FALSE(FileExists(dir / "removed"));
  }
}

// Slots are few and fixed (the handler cannot allocate): once all are
// taken, -1; a slot given back is used again. A name too long for a path
// gets none.
TEST(RegisterCleanup, SlotsRunOutAndComeBack) {
  const Ending ending = RunChild([](int marks) {
    int slots[64];
    int taken = 0;
    while (taken < 64 && (slots[taken] = RegisterCleanup("/nonexistent/x")) >= 0) ++taken;
    Mark(marks, taken > 0 && taken < 64 ? 'f' : '-');  // a fixed number of slots
    UnregisterCleanup(slots[0]);
    Mark(marks, slots[0] == -1 ? 'u' : '-');
    Mark(marks, RegisterCleanup("/nonexistent/y") >= 0 ? 'r' : '-');
    Mark(marks, RegisterCleanup("/" + std::string(5000, 'n')) == -1 ? 'l' : '-');
    int none = -1;
    UnregisterCleanup(none);  // nothing to give back
    Mark(marks, none == -1 ? 'n' : '-');
  });
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.marks, "furln");
}

// A signal ignored before the first registration (a run under nohup) stays
// ignored. (Each test runs in a process of its own under CTest, so the
// child's first registration is the process's first.)
TEST(RegisterCleanup, AnIgnoredSignalStaysIgnored) {
  ScratchDir dir;
  WriteFile(dir / "file", "");
  const Ending ending = RunChild([&](int marks) {
    signal(SIGHUP, SIG_IGN);
    RegisterCleanup(dir / "file");
    raise(SIGHUP);
    Mark(marks, 'a');
  });
  EXPECT_EQ(ending.signal, 0);
  EXPECT_EQ(ending.marks, "a");
  EXPECT_TRUE(FileExists(dir / "file"));
}

// While a file is rewritten in place, SIGTERM waits: the work goes on to
// its end, then the signal ends the run (and removes what is registered).
TEST(DeferredSignals, HoldsTheUsualSignalsBackUntilItEnds) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    WriteFile(dir / "temporary", "");
    const Ending ending = RunChild([&](int marks) {
      RegisterCleanup(dir / "temporary");
      {
        const DeferredSignals deferred;
        raise(sig);
        Mark(marks, 'w');  // the work after the signal came
      }
      Mark(marks, 'x');  // not reached: the signal ends the run here
    });
    EXPECT_EQ(ending.signal, sig);
    EXPECT_EQ(ending.marks, "w");
    EXPECT_FALSE(FileExists(dir / "temporary"));
  }
}

}  // namespace
