/*
 * Loops around the system calls so that a signal or a partial write does not surface as a failure
 * to the caller.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

ssize_t ReadSome(int fd, char* out, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, out, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteAllAt(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A zero count sets no errno, so one is supplied to keep the promise that false comes with a
      // reason.
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}
