// Buffered file streams with checked errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Reads a whole regular file. Throws "Cannot open file %s" when it cannot be
// opened or is not a regular file (missing, unreadable, a folder, a pipe or
// device that could block or never end) and a read error when reading fails.
std::string ReadWholeFile(const std::string& path);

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
  // Passes over exactly n bytes; false (moving nowhere) when fewer remain.
  bool Skip(uint64_t n);
  // Starts again at the first byte, for a second pass over the same file.
  void Rewind();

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

// Writes a film list (or any file) so that a reader of the target sees the
// earlier file or the whole new one, never a part:
// - a regular file or a new name: the bytes go to a temporary file in the
//   target's folder (one without a name, O_TMPFILE, where the filesystem
//   offers it, so that even SIGKILL leaves nothing behind; else a short
//   hidden name removed on SIGINT, SIGTERM and SIGHUP), which replaces the
//   target in Commit() after every byte is written and synced; the folder is
//   synced after the rename. The new file keeps the permission bits (and, for
//   root, the owner) of the file it replaces.
// - a symbolic link is followed: the file it points to is replaced and the
//   link stays a link.
// - a target that is not a regular file (character device, FIFO, socket) is
//   written directly, in order, and never replaced or removed; "-" is
//   standard output.
// - an existing writable file in a folder where no temporary file can be
//   made (read-only folder) is written in place: the bytes are held until
//   Commit(), which writes, truncates and syncs the file with SIGINT, SIGTERM
//   and SIGHUP blocked on its thread (delivered once the file is whole).
//   SIGKILL or a power loss during that rewrite can leave a damaged file,
//   the one case that can.
// Destroying the writer without Commit() leaves an earlier file of the
// target's name untouched and no temporary file behind.
//
// With `hold_direct`, a target written directly (standard output, a device,
// a FIFO) gets the bytes only at Commit(): until then they wait in a
// temporary file without a name (in TMPDIR, else /tmp; in memory where none
// can be made). So a writer that must go back and patch a count (Patch())
// can write to any target, and a failed run sends nothing there.
class AtomicFileWriter {
 public:
  enum class Mode { kReplace, kInPlace, kDirect };

  // Throws "Cannot create file %s" when the target cannot be created (missing
  // or unwritable folder, the name is a folder) and "Cannot open file %s" when
  // an existing target cannot be opened for writing (read-only); both carry
  // the system's reason (VeskError::Reason).
  explicit AtomicFileWriter(const std::string& path, bool hold_direct = false);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void Write(const void* data, size_t n) {
    // Most writes are a few bytes that fit the buffer.
    if (n < buf_.size() - buf_len_) {
      std::memcpy(buf_.data() + buf_len_, data, n);
      buf_len_ += n;
      return;
    }
    WriteOn(data, n);
  }
  // An empty view may have no data at all (a cell that was never set).
  void Write(std::string_view s) {
    if (!s.empty()) Write(s.data(), s.size());
  }
  void WriteByte(uint8_t b) { Write(&b, 1); }
  void WriteInt32(int32_t v) {  // little-endian
    const auto u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16),
                                static_cast<unsigned char>(u >> 24)};
    Write(b, 4);
  }

  // Bytes written so far: the offset the next byte gets in the file.
  uint64_t Position() const { return flushed_ + buf_len_; }
  // Overwrites bytes already written, from `offset` (their end at most
  // Position()). Possible unless the target is written directly without
  // `hold_direct` (std::logic_error then). Throws a write error on failure.
  void Patch(uint64_t offset, std::string_view bytes);
  // Whether Patch() and Widen() can be used.
  bool Patchable() const { return mode_ != Mode::kDirect || hold_; }
  // Replaces bytes already written by longer ones: each `size` bytes at
  // `offset` by `bytes`, the bytes after them moving on. Ascending,
  // non-overlapping offsets. The bytes are moved through the file (or the
  // memory that holds them) a buffer at a time. As Patch() otherwise.
  struct Widening {
    uint64_t offset;
    size_t size;
    std::string_view bytes;
  };
  void Widen(const std::vector<Widening>& widenings);

  // Flushes, syncs and renames over the target. Throws on any failure, after
  // which the target is as it was before (for kDirect: what was written
  // stays written).
  void Commit();

  // How the bytes reach the target. Only kDirect targets cannot be read back
  // or rewritten before Commit() (unless held, see above).
  Mode GetMode() const { return mode_; }

 private:
  void Flush();
  void WriteOn(const void* data, size_t n);  // Write() past the room left in the buffer
  void Send(const char* data, size_t n);     // on past the buffer
  void Discard();
  void HoldDirect(bool hold);
  void SendHeld();  // a held kDirect target gets its bytes

  std::string path_;    // as given, for messages
  std::string target_;  // after following symbolic links
  std::string temp_path_;  // a named temporary file, or empty
  Mode mode_ = Mode::kReplace;
  int fd_ = -1;
  bool own_fd_ = true;     // false for standard output
  int cleanup_slot_ = -1;  // signal-time removal of temp_path_
  std::string held_;       // kInPlace, held kDirect without spool: every byte, written at Commit()
  bool hold_ = false;      // kDirect: the bytes wait for Commit()
  int spool_fd_ = -1;      // held kDirect: the bytes so far
  // Bytes not cleared first, so that a small file touches little of them.
  struct Buffer {
    explicit Buffer(size_t n) : bytes(new char[n]), length(n) {}
    char* data() { return bytes.get(); }
    size_t size() const { return length; }
    std::unique_ptr<char[]> bytes;
    size_t length;
  };
  Buffer buf_;
  size_t buf_len_ = 0;
  uint64_t flushed_ = 0;   // bytes that left buf_
  // kReplace: syncs the bytes written so far on a thread of its own while
  // more are written; made once the file is large enough to need it (where
  // no thread can be started, Commit() syncs all).
  class SyncBehind;
  std::unique_ptr<SyncBehind> sync_behind_;
  uint64_t sync_asked_ = 0;  // bytes it was last asked to sync
  bool no_sync_thread_ = false;  // none could be started
};

// Opens a file for reading only when it is a regular file: it is opened
// without blocking (a FIFO would wait for a writer) and checked on the
// opened descriptor. Throws "Cannot open file %s" with the reason (the
// system's, or kNotRegularFile). Returns a descriptor in blocking mode.
int OpenRegularFile(const std::string& path);

// A read-write file without a name in TMPDIR (else /tmp), for bytes held
// for a while: nothing of it is left behind, whatever ends the process
// (O_TMPFILE; where the filesystem has no such files, one whose name is
// removed as soon as it is made). Throws "Cannot create a temporary file in
// TMPDIR=<folder>: <reason>" (VeskError::File() names TMPDIR and its value).
int UnnamedTemporaryFile();

// A named temporary file that a library opens by its name (an SQLite
// database, a file libzip takes in) removed by the handler of SIGINT, SIGTERM
// and SIGHUP while this lives, as AtomicFileWriter's are: the owner removes
// it on every other path, before this ends.
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

 private:
  int slot_;
};

// Copies standard input (or any descriptor) into a temporary file that has
// no name and returns it positioned at its start, so that input from a pipe
// can be read twice. Throws as UnnamedTemporaryFile does, and a read error
// naming `name`.
int SpoolToTemporaryFile(int in_fd, const std::string& name);

// Reads a text file line by line, as the input list is read: a line ends at
// LF, with or without a CR before it; a byte 0x1A ends the input as if the
// file ended there; lines may be of any length; reading past the end gives
// empty lines.
class LineReader {
 public:
  // Throws "Cannot open file %s" when the file cannot be opened or is not a
  // regular file.
  explicit LineReader(const std::string& path);
  // Reads from an open descriptor, which the reader takes over; `name`
  // appears in messages.
  static LineReader FromDescriptor(int fd, std::string name);
  // Reads from memory (tests, fuzzing).
  static LineReader FromText(std::string text);
  ~LineReader();
  LineReader(LineReader&& other) noexcept;
  LineReader& operator=(LineReader&&) = delete;
  LineReader(const LineReader&) = delete;

  // The next line, without its line end; empty at the end of the input.
  // The view stays valid until the next call.
  std::string_view ReadLine();
  // The same line appended to `out`. A long line goes there from the file
  // piece by piece, so that it is held once, in `out`; `out` then gets room
  // for the rest of the file (up to 64 MiB) at once, taken up only as it is
  // filled, instead of growing by copies.
  void AppendLine(std::string& out);
  // True when no byte is left before the end of the file or a 0x1A byte.
  bool AtEnd();
  // How many ReadLine calls found no line left (and gave an empty one): a
  // reader of fixed-size records sees from it that the input ended inside one.
  uint64_t LinesPastEnd() const { return lines_past_end_; }
  // Bytes taken from the file so far (a little ahead of the lines handed
  // out): with the file's size, how far a reader has come.
  uint64_t BytesRead() const { return read_; }

  // From now on lines are UTF-8 and handed out converted to CP1251 (a
  // byte-order mark before the first line is dropped); characters CP1251
  // cannot hold become '?' and are counted.
  void DecodeUtf8() { decode_utf8_ = true; }
  size_t Unmappable() const { return unmappable_; }
  // Line number (from 1) of the first such character; 0 when none.
  size_t FirstUnmappableLine() const { return first_unmappable_line_; }

 private:
  LineReader() = default;
  bool FillMore();  // reads more bytes into buf_; false at end of file
  std::string_view ReadRawLine();

  std::string path_;
  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;       // start of unread data in buf_
  bool eof_ = false;     // the file (or 0x1A) has been reached
  bool decode_utf8_ = false;
  std::string decoded_;  // the last line handed out, when decoding
  size_t line_number_ = 0;
  size_t unmappable_ = 0;
  size_t first_unmappable_line_ = 0;
  uint64_t lines_past_end_ = 0;
  uint64_t read_ = 0;  // bytes read from the file so far
};

// Reads a regular file's descriptor from its start up to its end or a byte
// 0x1A, as LineReader would, and tells whether it is UTF-8 text
// (cp::IsUtf8Text); leaves the descriptor at the start again.
bool IsUtf8File(int fd, const std::string& name);
