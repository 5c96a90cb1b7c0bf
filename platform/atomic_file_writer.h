// Saving a file so that a reader of the target sees the earlier file or the
// whole new one, never a part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
