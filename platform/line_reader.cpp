#include "platform/line_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/fd_io.h"
#include "platform/file_reader.h"

bool IsUtf8File(int fd, const std::string& name) {
  cp::Utf8Scanner scanner;
  // Not cleared first: a small file touches only the pages it is read into.
  const std::unique_ptr<char[]> buf(new char[kReadChunk]);
  for (;;) {
    const ssize_t n = ReadSome(fd, buf.get(), kReadChunk);
    if (n < 0) throw CannotReadFile(name, errno);
    if (n == 0) break;
    const std::string_view piece(buf.get(), static_cast<size_t>(n));
    const size_t stop = piece.find('\x1A');
    scanner.Feed(piece.substr(0, stop));
    // A CP1251 text is told apart by its first letters; the rest of the
    // file need not be read.
    if (stop != std::string_view::npos || scanner.Refuted()) break;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) throw CannotReadFile(name, errno);
  return scanner.IsUtf8Text();
}

LineReader::LineReader(const std::string& path) : path_(path), fd_(OpenRegularFile(path)) {}

LineReader LineReader::FromDescriptor(int fd, std::string name) {
  LineReader r;
  r.path_ = std::move(name);
  r.fd_ = fd;
  return r;
}

LineReader LineReader::FromText(std::string text) {
  LineReader r;
  const size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  r.buf_ = std::move(text);
  r.len_ = r.buf_.size();
  r.eof_ = true;
  return r;
}

LineReader::LineReader(LineReader&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)),
      len_(other.len_),
      pos_(other.pos_),
      eof_(other.eof_),
      decode_utf8_(other.decode_utf8_),
      decoded_(std::move(other.decoded_)),
      line_number_(other.line_number_),
      unmappable_(other.unmappable_),
      first_unmappable_line_(other.first_unmappable_line_),
      lines_past_end_(other.lines_past_end_),
      read_(other.read_) {}

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

bool LineReader::FillMore() {
  if (eof_) return false;
  // Drop what has been handed out, then append a chunk.
  std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
  len_ -= pos_;
  pos_ = 0;
  const size_t old = len_;
  // Room for a chunk, or for the rest of a shorter file (and a byte to spare):
  // the room is cleared before it is read into, and a small file should not
  // pay for clearing a megabyte of fresh memory.
  size_t chunk = kReadChunk;
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= read_) {
    constexpr uint64_t kLeast = 4096;
    chunk = static_cast<size_t>(std::clamp<uint64_t>(static_cast<uint64_t>(st.st_size) - read_ + 1,
                                                     kLeast, kReadChunk));
  }
  // The room is cleared only when it grows: the bytes read go over what an
  // earlier chunk left there.
  if (buf_.size() < old + chunk) buf_.resize(old + chunk);
  const ssize_t n = ReadSome(fd_, buf_.data() + old, chunk);
  if (n < 0) throw CannotReadFile(path_, errno);
  len_ = old + static_cast<size_t>(n);
  read_ += static_cast<uint64_t>(n);
  const void* stop = n > 0 ? std::memchr(buf_.data() + old, 0x1A, static_cast<size_t>(n)) : nullptr;
  if (stop != nullptr) len_ = static_cast<size_t>(static_cast<const char*>(stop) - buf_.data());
  if (n == 0 || stop != nullptr) {
    eof_ = true;
    close(fd_);
    fd_ = -1;
  }
  return n > 0;
}

std::string_view LineReader::ReadLine() {
  std::string_view line = ReadRawLine();
  ++line_number_;
  if (!decode_utf8_) return line;
  if (line_number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  const size_t before = unmappable_;
  decoded_ = cp::Utf8ToCp1251(line, unmappable_);
  if (unmappable_ > before && first_unmappable_line_ == 0) first_unmappable_line_ = line_number_;
  return decoded_;
}

std::string_view LineReader::ReadRawLine() {
  size_t scan_from = pos_;
  for (;;) {
    const size_t nl = Unread().find('\n', scan_from);
    if (nl != std::string::npos) {
      std::string_view line(buf_.data() + pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (eof_) {
      if (pos_ == len_) ++lines_past_end_;
      std::string_view line(buf_.data() + pos_, len_ - pos_);
      pos_ = len_;
      return line;
    }
    const size_t pending = len_ - pos_;
    FillMore();
    scan_from = pending;  // after FillMore the unread data starts at 0
  }
}

void LineReader::AppendLine(std::string& out) {
  if (decode_utf8_) {
    out.append(ReadLine());
    return;
  }
  // A line that has grown this long since its start leaves the buffer for
  // `out` before the next chunk is read.
  constexpr size_t kLongLine = kReadChunk / 2;
  ++line_number_;
  const size_t start = out.size();  // of this line in `out`
  bool moved = false;  // part of the line is in `out`
  size_t scan_from = pos_;
  for (;;) {
    const size_t nl = Unread().find('\n', scan_from);
    if (nl != std::string::npos || eof_) {
      const size_t end = nl != std::string::npos ? nl : len_;
      if (nl == std::string::npos && !moved && pos_ == len_) ++lines_past_end_;
      out.append(buf_.data() + pos_, end - pos_);
      pos_ = nl != std::string::npos ? nl + 1 : len_;
      if (nl != std::string::npos && out.size() > start && out.back() == '\r') out.pop_back();
      return;
    }
    if (len_ - pos_ >= kLongLine) {
      const size_t part = len_ - pos_;
      if (out.capacity() - out.size() < part) {
        // Room for the longest line the rest of the file can hold, up to a
        // bound (past it the line grows as strings do), so that what is
        // asked of the system stays reasonable.
        constexpr uint64_t kMostRoom = uint64_t{64} << 20;
        struct stat st {};
        const uint64_t size = fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        const uint64_t rest = size > read_ ? size - read_ : 0;
        out.reserve(out.size() + part + static_cast<size_t>(std::min(rest, kMostRoom)));
      }
      out.append(buf_.data() + pos_, part);
      pos_ = len_;
      moved = true;
    }
    const size_t pending = len_ - pos_;
    FillMore();
    scan_from = pending;  // after FillMore the unread data starts at 0
  }
}

bool LineReader::AtEnd() {
  while (pos_ >= len_) {
    if (eof_) return true;
    FillMore();
  }
  return false;
}

char* LineBlock::Room(size_t more) {
  if (capacity_ - size_ < more) {
    // Grows by half at least, so that a long line costs few copies.
    const size_t capacity = std::max(size_ + more, capacity_ + capacity_ / 2);
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }
  return data_.get() + size_;
}

void LineBlock::Append(const char* bytes, size_t n) {
  if (n == 0) return;
  std::memcpy(Room(n), bytes, n);
  size_ += n;
}

bool LineReader::ReadBlock(LineBlock& block, size_t size) {
  block.Clear();
  size_t scan_from = 0;
  for (;;) {
    bool buffered = false;
    if (pos_ < len_) {
      // What ReadLine read ahead (free of 0x1A), or the tail of the last block.
      const size_t n = std::min(size, len_ - pos_);
      block.Append(buf_.data() + pos_, n);
      pos_ += n;
      buffered = true;
    } else if (!eof_) {
      if (block.capacity_ - block.size_ < size && block.size_ >= size) {
        // A line longer than a read: room for the longest line the rest of
        // the file can hold, up to a bound, at once, instead of growing
        // by copies (only what is read into is touched).
        constexpr uint64_t kMostRoom = uint64_t{64} << 20;
        struct stat st {};
        const uint64_t file = fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        const uint64_t rest = file > read_ ? file - read_ : 0;
        block.Room(size + static_cast<size_t>(std::min(rest, kMostRoom)));
      }
      const ssize_t n = ReadSome(fd_, block.Room(size), size);
      if (n < 0) throw CannotReadFile(path_, errno);
      if (n == 0) {
        eof_ = true;
        close(fd_);
        fd_ = -1;
      }
      block.size_ += static_cast<size_t>(n);
      read_ += static_cast<uint64_t>(n);
    } else {
      block.end_offset_ = read_;
      block.ends_input_ = true;
      return block.size_ > 0;  // its last line has no line end
    }
    const char* data = block.data_.get();
    const void* nl = block.size_ > scan_from
                         ? memrchr(data + scan_from, '\n', block.size_ - scan_from)
                         : nullptr;
    if (nl != nullptr) {
      // The bytes after the last line end begin the next block.
      const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - data) + 1;
      const size_t rest = block.size_ - end;
      if (buffered) {
        pos_ -= rest;  // still there
      } else {
        if (buf_.size() < rest) buf_.resize(rest);
        std::memcpy(buf_.data(), data + end, rest);
        pos_ = 0;
        len_ = rest;
      }
      block.size_ = end;
      block.end_offset_ = read_ - (len_ - pos_);
      return true;
    }
    scan_from = block.size_;
  }
}

void SplitLines(std::string_view block, bool decode_utf8, BlockLines& out) {
  out.lines.clear();
  out.decoded.clear();
  out.unmappable.clear();
  out.input_ends = false;
  if (block.empty()) return;  // an empty block's data may be null, which memchr may not take
  if (const void* stop = std::memchr(block.data(), 0x1A, block.size())) {
    block = block.substr(0, static_cast<size_t>(static_cast<const char*>(stop) - block.data()));
    out.input_ends = true;
  }
  const char* const data = block.data();
  const char* const end = data + block.size();
  for (const char* at = data; at < end;) {
    const auto* nl = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    // A line without a line end (the last) keeps a CR at its end.
    const char* line_end = nl != nullptr ? nl : end;
    if (nl != nullptr && line_end > at && line_end[-1] == '\r') --line_end;
    out.lines.emplace_back(at, static_cast<size_t>(line_end - at));
    at = nl != nullptr ? nl + 1 : end;
  }
  if (!decode_utf8) return;
  // Decoded back to back; the views are made once `decoded` holds them all.
  std::vector<std::string_view>& lines = out.lines;
  std::string& decoded = out.decoded;
  decoded.reserve(block.size());
  std::vector<size_t> ends;  // of each decoded line
  ends.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (const size_t n = cp::AppendUtf8AsCp1251(decoded, lines[i]); n > 0)
      out.unmappable.emplace_back(i, n);
    ends.push_back(decoded.size());
  }
  for (size_t i = 0, start = 0; i < lines.size(); start = ends[i++])
    lines[i] = std::string_view(decoded).substr(start, ends[i] - start);
}
