#include "platform/file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/line_reader.h"
#include "tests/testutil.h"

namespace {

using testutil::ErrorOf;
using testutil::kMiB;
using testutil::ReasonOf;
using testutil::ScratchDir;
using testutil::WriteFile;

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

}  // namespace
