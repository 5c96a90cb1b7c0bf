#include "platform/filestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/errors.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr size_t kWriteBuffer = 1 << 20;

// read() that retries after signals; returns bytes read or -1.
ssize_t ReadSome(int fd, char* out, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, out, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// The one place where the readers open a file. Only a regular file is read:
// a folder cannot be, and a pipe or a device could block or never end.
// Returns the descriptor; `size` receives the file's size.
int OpenRegularFile(const std::string& path, uint64_t& size) {
  // Non-blocking, so that opening a pipe without a writer does not wait; a
  // regular file reads the same either way, but the flag is cleared anyway.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw CannotOpenFile(path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    throw CannotOpenFile(path);
  }
  size = static_cast<uint64_t>(st.st_size);
  return fd;
}

}  // namespace

// ------------------------------------------------------------- ReadWholeFile

std::string ReadWholeFile(const std::string& path) {
  uint64_t size = 0;
  const int fd = OpenRegularFile(path, size);
  std::string data;
  data.reserve(static_cast<size_t>(size));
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

// ---------------------------------------------------------------- FileReader

FileReader::FileReader(const std::string& path) : path_(path) {
  fd_ = OpenRegularFile(path, size_);
  // No more buffer than the file needs: small files are read often (and
  // Read never asks for more than the size found here).
  buf_.resize(static_cast<size_t>(std::clamp<uint64_t>(size_, 1, kReadChunk)));
}

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

void FileReader::Fill() {
  const ssize_t n = ReadSome(fd_, buf_.data(), buf_.size());
  if (n < 0) throw CannotReadFile(path_, errno);
  // A file that shrank under us ends early; Read() reports it as short data.
  if (n == 0) size_ = offset_;
  buf_pos_ = 0;
  buf_len_ = static_cast<size_t>(n);
}

bool FileReader::Read(void* out, size_t n) {
  if (n > Remaining()) return false;
  char* dst = static_cast<char*>(out);
  while (n > 0) {
    if (buf_pos_ == buf_len_) {
      Fill();
      if (buf_len_ == 0) return false;
    }
    const size_t take = std::min(n, buf_len_ - buf_pos_);
    std::memcpy(dst, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    offset_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool FileReader::ReadInto(std::string& out, size_t n) {
  if (n > Remaining()) return false;
  const size_t old = out.size();
  out.resize(old + n);
  if (!Read(out.data() + old, n)) {
    out.resize(old);
    return false;
  }
  return true;
}

// ---------------------------------------------------------- AtomicFileWriter

AtomicFileWriter::AtomicFileWriter(const std::string& path) : path_(path), buf_(kWriteBuffer) {
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw CannotCreateFile(path);
  if (exists && access(path.c_str(), W_OK) != 0) throw CannotOpenFile(path);

  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  temp_path_ = dir + "." + base + ".tmp-XXXXXX";
  fd_ = mkostemp(temp_path_.data(), O_CLOEXEC);
  if (fd_ < 0) throw CannotCreateFile(path);

  // mkstemp makes the file private; give it the mode a plainly created file
  // (or the file it replaces) would have.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(temp_path_.c_str());
  }
}

void AtomicFileWriter::Flush() {
  size_t done = 0;
  while (done < buf_len_) {
    const ssize_t n = write(fd_, buf_.data() + done, buf_len_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CannotWriteFile(path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  buf_len_ = 0;
}

void AtomicFileWriter::Write(const void* data, size_t n) {
  const char* src = static_cast<const char*>(data);
  while (n > 0) {
    if (buf_len_ == buf_.size()) Flush();
    const size_t take = std::min(n, buf_.size() - buf_len_);
    std::memcpy(buf_.data() + buf_len_, src, take);
    buf_len_ += take;
    src += take;
    n -= take;
  }
}

void AtomicFileWriter::WriteInt32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                              static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 24)};
  Write(b, 4);
}

void AtomicFileWriter::Commit() {
  Flush();
  if (fsync(fd_) != 0) throw CannotWriteFile(path_, errno);
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0) {
    const int err = errno;
    unlink(temp_path_.c_str());
    throw CannotWriteFile(path_, err);
  }
  if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    unlink(temp_path_.c_str());
    throw CannotWriteFile(path_, err);
  }
}

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(const std::string& path) : path_(path) {
  uint64_t size = 0;
  fd_ = OpenRegularFile(path, size);
}

LineReader LineReader::FromText(std::string text) {
  LineReader r;
  const size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  r.buf_ = std::move(text);
  r.eof_ = true;
  return r;
}

LineReader::LineReader(LineReader&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)),
      pos_(other.pos_),
      eof_(other.eof_),
      lines_past_end_(other.lines_past_end_) {}

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

bool LineReader::FillMore() {
  if (eof_) return false;
  // Drop what has been handed out, then append a chunk.
  buf_.erase(0, pos_);
  pos_ = 0;
  const size_t old = buf_.size();
  buf_.resize(old + kReadChunk);
  const ssize_t n = ReadSome(fd_, buf_.data() + old, kReadChunk);
  if (n < 0) {
    const int err = errno;
    buf_.resize(old);
    throw CannotReadFile(path_, err);
  }
  buf_.resize(old + static_cast<size_t>(n));
  const void* stop = n > 0 ? std::memchr(buf_.data() + old, 0x1A, static_cast<size_t>(n)) : nullptr;
  if (stop != nullptr) buf_.resize(static_cast<size_t>(static_cast<const char*>(stop) - buf_.data()));
  if (n == 0 || stop != nullptr) {
    eof_ = true;
    close(fd_);
    fd_ = -1;
  }
  return n > 0;
}

std::string_view LineReader::ReadLine() {
  size_t scan_from = pos_;
  for (;;) {
    const size_t nl = buf_.find('\n', scan_from);
    if (nl != std::string::npos) {
      std::string_view line(buf_.data() + pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (eof_) {
      if (pos_ == buf_.size()) ++lines_past_end_;
      std::string_view line(buf_.data() + pos_, buf_.size() - pos_);
      pos_ = buf_.size();
      return line;
    }
    const size_t pending = buf_.size() - pos_;
    FillMore();
    scan_from = pending;  // after FillMore the unread data starts at 0
  }
}

bool LineReader::AtEnd() {
  while (pos_ >= buf_.size()) {
    if (eof_) return true;
    FillMore();
  }
  return false;
}
