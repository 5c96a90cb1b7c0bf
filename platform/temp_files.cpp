/*
 * Hands out descriptors of nameless files, which the caller must close. OpenUnnamedTemporaryFile
 * does the work and reports through errno, UnnamedTemporaryFile turns that errno into a VeskError,
 * and SpoolToTemporaryFile fills such a file from another descriptor and rewinds it.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/fd_io.h"
#include "platform/i18n.h"

namespace {

std::string TemporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

}  // namespace

int OpenUnnamedTemporaryFile() {
  const std::string folder = TemporaryFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only errors that mean O_TMPFILE itself is not supported lead to the fallback; others, such as
  // ENOENT for an absent folder, go back to the caller in errno.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // The filesystem has no unnamed files: the name goes at once.
    std::string templ = folder + "/.vesk-XXXXXX";
    // mkostemp writes the chosen name over the X's in templ, which is the name unlink then
    // removes.
    fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd >= 0) unlink(templ.c_str());
  }
  return fd;
}

int UnnamedTemporaryFile() {
  const int fd = OpenUnnamedTemporaryFile();
  if (fd >= 0) return fd;
  // Saved first, as the calls below may change errno.
  const int err = errno;
  const char* env = std::getenv("TMPDIR");
  const std::string folder =
      env != nullptr && *env != '\0' ? "TMPDIR=" + std::string(env) : TemporaryFolder();
  VeskError e(ErrorKind::kFileCreate, "Cannot create a temporary file in " + folder + ": " +
                                          std::strerror(err));
  e.About(folder, i18n::Fill(Tr("cannot create a temporary file: %s"), {i18n::SystemReason(err)}));
  throw e;
}

// in_fd stays open on every path; the temporary file is closed here before a throw.
int SpoolToTemporaryFile(int in_fd, const std::string& name) {
  const int fd = UnnamedTemporaryFile();
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ReadSome(in_fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 || !WriteAll(fd, buf.data(), static_cast<size_t>(n))) {
      const int err = errno;
      close(fd);
      throw CannotReadFile(name, err);
    }
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    const int err = errno;
    close(fd);
    throw CannotReadFile(name, err);
  }
  return fd;
}
