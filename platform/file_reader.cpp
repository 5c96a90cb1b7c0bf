/*
 * Opens regular files and hands out their bytes, either whole as a string or piecewise through a
 * buffer refilled on demand. The header's inline methods serve what the buffer already holds and
 * pass the rest to the Across methods here. Two positions are kept in step: offset_ is the next
 * byte to hand out, while the descriptor stands past the buffered bytes, ahead by buf_len_ -
 * buf_pos_.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/fd_io.h"

int OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw CannotOpenFile(path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // Saved first, since close() may overwrite errno.
    const int err = errno;
    close(fd);
    throw CannotOpenFile(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) throw CannotOpenFile(path, EISDIR);
    throw CannotOpenFile(path, kNotRegularFile);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string ReadWholeFile(const std::string& path) {
  const int fd = OpenRegularFile(path);
  struct stat st {};
  std::string data;
  // The size only saves regrowth; the loop below reads until the end, whatever fstat() said.
  if (fstat(fd, &st) == 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      const int err = errno;
      close(fd);
      throw CannotReadFile(path, err);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

FileReader::FileReader(const std::string& path) : path_(path) {
  fd_ = OpenRegularFile(path);
  struct stat st {};
  fstat(fd_, &st);
  size_ = static_cast<uint64_t>(st.st_size);
  // No more buffer than the file needs: small files are read often (and
  // Read never asks for more than the size found here).
  buf_.resize(static_cast<size_t>(std::clamp<uint64_t>(size_, 1, kReadChunk)));
}

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::SkipAcross(uint64_t n) {
  if (n > Remaining()) return false;
  // With 10 bytes buffered and n = 25, 10 are passed over here and lseek() moves on by 15, as the
  // descriptor already stands after those 10.
  const size_t buffered = std::min<uint64_t>(n, buf_len_ - buf_pos_);
  buf_pos_ += buffered;
  offset_ += buffered;
  n -= buffered;
  if (n > 0) {
    // Beyond the buffer: move the descriptor and start the buffer afresh.
    if (lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) throw CannotReadFile(path_, errno);
    offset_ += n;
    buf_pos_ = buf_len_ = 0;
  }
  return true;
}

// The buffer is dropped because its bytes no longer precede the descriptor. size_ stays as last
// found.
void FileReader::Rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) throw CannotReadFile(path_, errno);
  offset_ = 0;
  buf_pos_ = buf_len_ = 0;
}

// Overwrites the buffer, so it may be called only once all buffered bytes are consumed.
void FileReader::Fill() {
  const ssize_t n = ReadSome(fd_, buf_.data(), buf_.size());
  if (n < 0) throw CannotReadFile(path_, errno);
  // A file that shrank under us ends early; Read() reports it as short data.
  if (n == 0) size_ = offset_;
  buf_pos_ = 0;
  buf_len_ = static_cast<size_t>(n);
}

bool FileReader::ReadAcross(void* out, size_t n) {
  if (n > Remaining()) return false;
  char* dst = static_cast<char*>(out);
  while (n > 0) {
    if (buf_pos_ == buf_len_) {
      Fill();
      if (buf_len_ == 0) return false;
    }
    // With 3 bytes left and n = 8, this takes 3, then up to 5 after the refill.
    const size_t take = std::min(n, buf_len_ - buf_pos_);
    std::memcpy(dst, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    offset_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool FileReader::ReadIntoAcross(std::string& out, size_t n) {
  // Checked before the resize, so a length beyond the file allocates nothing.
  if (n > Remaining()) return false;
  const size_t old = out.size();
  out.resize(old + n);
  if (!Read(out.data() + old, n)) {
    out.resize(old);
    return false;
  }
  return true;
}
