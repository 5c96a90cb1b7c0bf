// Reading regular files: the check that a name is one, the whole-file read
// and a buffered reader that knows the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Opens a file for reading only when it is a regular file: it is opened
// without blocking (a FIFO would wait for a writer) and checked on the
// opened descriptor. Throws "Cannot open file %s" with the reason (the
// system's, or kNotRegularFile). Returns a descriptor in blocking mode.
int OpenRegularFile(const std::string& path);

// Reads a whole regular file. Throws "Cannot open file %s" when it cannot be
// opened or is not a regular file (missing, unreadable, a folder, a pipe or
// device that could block or never end) and a read error when reading fails.
std::string ReadWholeFile(const std::string& path);

// Reads a regular file front to back through a buffer. Knows the file's size,
// so callers can check a length against what remains before trusting it.
class FileReader {
 public:
  // Throws "Cannot open file %s" when the file cannot be opened for reading
  // or is not a regular file.
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  const std::string& Path() const { return path_; }
  uint64_t Size() const { return size_; }
  uint64_t Offset() const { return offset_; }
  uint64_t Remaining() const { return size_ - offset_; }

  // Reads exactly n bytes; returns false (reading nothing) when fewer remain.
  // Throws a read error when the system call fails. Inline for what the
  // buffer holds: a binary film list is read a few bytes at a time.
  bool Read(void* out, size_t n) {
    if (n > buf_len_ - buf_pos_ || n > Remaining()) return ReadAcross(out, n);
    std::memcpy(out, buf_.data() + buf_pos_, n);
    buf_pos_ += n;
    offset_ += n;
    return true;
  }
  // Appends exactly n bytes to `out`; false when fewer remain.
  bool ReadInto(std::string& out, size_t n) {
    if (n > buf_len_ - buf_pos_ || n > Remaining()) return ReadIntoAcross(out, n);
    out.append(buf_.data() + buf_pos_, n);
    buf_pos_ += n;
    offset_ += n;
    return true;
  }
  // Passes over exactly n bytes; false (moving nowhere) when fewer remain.
  bool Skip(uint64_t n) {
    if (n > buf_len_ - buf_pos_ || n > Remaining()) return SkipAcross(n);
    buf_pos_ += n;
    offset_ += n;
    return true;
  }
  // Starts again at the first byte, for a second pass over the same file.
  void Rewind();

 private:
  void Fill();
  bool ReadAcross(void* out, size_t n);
  bool ReadIntoAcross(std::string& out, size_t n);
  bool SkipAcross(uint64_t n);

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;  // of the next byte handed out
  std::vector<char> buf_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
};
