// Reading a text file line by line, as the input list is read, and telling
// whether such a file is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Raw bytes of whole lines that LineReader::ReadBlock handed over, for a
// reader that splits them into lines on another thread (SplitLines). Its room
// is kept from block to block, and is not cleared: only what is read into it
// is touched.
class LineBlock {
 public:
  std::string_view Bytes() const { return {data_.get(), size_}; }
  // Where the block ends in the input, in bytes from its start.
  uint64_t EndOffset() const { return end_offset_; }
  // The input ends with this block (its last line has no line end, or
  // nothing follows). A block that ends in a line end may end the input too
  // without being told so: then the next read finds nothing.
  bool EndsInput() const { return ends_input_; }

 private:
  friend class LineReader;
  void Clear() {
    size_ = 0;
    ends_input_ = false;
  }
  // Room for `more` bytes after those held.
  char* Room(size_t more);
  void Append(const char* bytes, size_t n);

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  uint64_t end_offset_ = 0;
  bool ends_input_ = false;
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
  // The bytes that follow the lines handed out so far, in blocks of whole
  // lines, raw: line ends, CRs and UTF-8 as in the file, and a byte 0x1A the
  // file may hold past where the reader has looked (SplitLines stops there).
  // Each read takes about `size` bytes, first from what is buffered, until
  // the new bytes hold a line end; the block ends after its last line end
  // (a line longer than a read takes as many as it needs), or at the end of
  // the input. False, with the block empty, when nothing is left. Lines may
  // not be read one by one after this.
  bool ReadBlock(LineBlock& block, size_t size);

  // How many lines ReadLine and AppendLine handed out, those past the end
  // included.
  uint64_t LinesHandedOut() const { return line_number_; }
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
  bool DecodesUtf8() const { return decode_utf8_; }
  size_t Unmappable() const { return unmappable_; }
  // Line number (from 1) of the first such character; 0 when none.
  size_t FirstUnmappableLine() const { return first_unmappable_line_; }

 private:
  LineReader() = default;
  bool FillMore();  // reads more bytes into buf_; false at end of file
  std::string_view ReadRawLine();

  std::string path_;
  int fd_ = -1;
  // The bytes read and not dropped yet, their start and end.
  std::string_view Unread() const { return {buf_.data(), len_}; }

  std::string buf_;
  size_t len_ = 0;       // bytes of buf_ in use; the rest is room that is read into uncleared
  size_t pos_ = 0;       // start of unread data in buf_
  bool eof_ = false;     // the file (or 0x1A) has been reached
  bool decode_utf8_ = false;
  std::string decoded_;  // the last line handed out, when decoding
  uint64_t line_number_ = 0;
  size_t unmappable_ = 0;
  size_t first_unmappable_line_ = 0;
  uint64_t lines_past_end_ = 0;
  uint64_t read_ = 0;  // bytes read from the file so far
};

// The lines of a block of whole lines (LineReader::ReadBlock), as ReadLine
// would hand them out one by one: without their line ends, a CR before a LF
// dropped, up to a byte 0x1A, and with `decode_utf8` converted from UTF-8 to
// CP1251. No byte-order mark is looked for: the first line of a UTF-8 file is
// to be read with ReadLine. Each field keeps its room for the next block.
struct BlockLines {
  std::vector<std::string_view> lines;  // into the block, or into `decoded`
  std::string decoded;
  // Lines (index into `lines`) with characters CP1251 cannot hold, and how
  // many, in line order.
  std::vector<std::pair<size_t, size_t>> unmappable;
  bool input_ends = false;  // a byte 0x1A ended the input: no line follows
};
void SplitLines(std::string_view block, bool decode_utf8, BlockLines& out);

// Reads a regular file's descriptor from its start up to its end or a byte
// 0x1A, as LineReader would, and tells whether it is UTF-8 text
// (cp::IsUtf8Text); leaves the descriptor at the start again.
bool IsUtf8File(int fd, const std::string& name);
