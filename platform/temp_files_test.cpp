#include "platform/temp_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/line_reader.h"
#include "tests/testutil.h"

namespace {

using testutil::ErrorOf;
using testutil::kMiB;
using testutil::ListDir;
using testutil::ReasonOf;
using testutil::ScratchDir;

// TMPDIR set (or unset) while it lives, as it was afterwards.
class TmpdirAs {
 public:
  explicit TmpdirAs(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    if (value) setenv("TMPDIR", value->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  ~TmpdirAs() {
    if (saved_) setenv("TMPDIR", saved_->c_str(), 1);
    else unsetenv("TMPDIR");
  }
  TmpdirAs(const TmpdirAs&) = delete;
  TmpdirAs& operator=(const TmpdirAs&) = delete;

 private:
  std::optional<std::string> saved_;
};

// The file is made in TMPDIR (an empty TMPDIR counts as none: /tmp) and has
// no name there; where none can be made, the error names TMPDIR as the user
// set it, and the variant that does not throw says why in errno.
TEST(UnnamedTemporaryFile, HasNoNameInTmpdirOrNamesTmpdirWhenNoneCanBeMade) {
  ScratchDir dir;
  for (const std::optional<std::string>& tmpdir :
       {std::optional<std::string>(dir.Path()), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    SCOPED_TRACE(tmpdir.value_or("(unset)"));
    const TmpdirAs set(tmpdir);
    const int fd = UnnamedTemporaryFile();
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u) << "readable by others";
    struct stat folder {};
    ASSERT_EQ(stat(tmpdir.value_or("").empty() ? "/tmp" : tmpdir->c_str(), &folder), 0);
    EXPECT_EQ(st.st_dev, folder.st_dev);
    close(fd);
  }
  EXPECT_TRUE(ListDir(dir.Path()).empty());

  const std::string absent = dir / "absent";
  const TmpdirAs set(absent);
  EXPECT_EQ(ErrorOf([] { UnnamedTemporaryFile(); }),
            "Cannot create a temporary file in TMPDIR=" + absent + ": No such file or directory");
  EXPECT_EQ(ReasonOf([] { UnnamedTemporaryFile(); }),
            "TMPDIR=" + absent + ": cannot create a temporary file: No such file or directory");
  errno = 0;
  EXPECT_EQ(OpenUnnamedTemporaryFile(), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ErrorOf([] { SpoolToTemporaryFile(STDIN_FILENO, "-"); }),
            "Cannot create a temporary file in TMPDIR=" + absent + ": No such file or directory");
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

// A failed read is reported naming the input as the caller calls it, and
// leaves no temporary file open.
TEST(SpoolToTemporaryFile, ReportsAFailedReadNamingTheInput) {
  ScratchDir dir;
  const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  const int before = dup(folder);  // the lowest free descriptor now
  close(before);
  EXPECT_EQ(ErrorOf([&] { SpoolToTemporaryFile(folder, "standard input"); }),
            "Cannot read file standard input: Is a directory");
  const int after = dup(folder);
  EXPECT_EQ(after, before) << "a descriptor was left open";
  close(after);
  close(folder);
}

}  // namespace
