// Buffered file streams with checked errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // Throws a read error when the system call fails.
  bool Read(void* out, size_t n);
  // Appends exactly n bytes to `out`; false when fewer remain.
  bool ReadInto(std::string& out, size_t n);

 private:
  void Fill();

  std::string path_;
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t offset_ = 0;  // of the next byte handed out
  std::vector<char> buf_;
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
};

// Writes a file so that it appears whole or not at all: bytes go to a
// temporary file beside the target, which replaces the target only in
// Commit(), after every byte is written and flushed to disk. Destroying the
// writer without Commit() removes the temporary file and leaves an earlier
// file of the target's name untouched.
class AtomicFileWriter {
 public:
  // Throws "Cannot create file %s" when the target cannot be created (missing
  // or unwritable folder, the name is a folder) and "Cannot open file %s" when
  // an existing target cannot be opened for writing (read-only).
  explicit AtomicFileWriter(const std::string& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(const void* data, size_t n);
  void Write(std::string_view s) { Write(s.data(), s.size()); }
  void WriteByte(uint8_t b) { Write(&b, 1); }
  void WriteInt32(int32_t v);  // little-endian

  // Flushes, syncs and renames over the target. Throws on any failure, after
  // which the target is as it was before.
  void Commit();

 private:
  void Flush();

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  std::vector<char> buf_;
  size_t buf_len_ = 0;
};

// Reads a text file line by line, as the input list is read: a line ends at
// LF, with or without a CR before it; a byte 0x1A ends the input as if the
// file ended there; lines may be of any length; reading past the end gives
// empty lines.
class LineReader {
 public:
  // Throws "Cannot open file %s" when the file cannot be opened or is not a
  // regular file.
  explicit LineReader(const std::string& path);
  // Reads from memory (tests, fuzzing).
  static LineReader FromText(std::string text);
  ~LineReader();
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;

  // The next line, without its line end; empty at the end of the input.
  // The view stays valid until the next call.
  std::string_view ReadLine();
  // True when no byte is left before the end of the file or a 0x1A byte.
  bool AtEnd();
  // How many ReadLine calls found no line left (and gave an empty one): a
  // reader of fixed-size records sees from it that the input ended inside one.
  uint64_t LinesPastEnd() const { return lines_past_end_; }

 private:
  LineReader() = default;
  bool FillMore();  // reads more bytes into buf_; false at end of file

  std::string path_;
  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;       // start of unread data in buf_
  bool eof_ = false;     // the file (or 0x1A) has been reached
  uint64_t lines_past_end_ = 0;
};
