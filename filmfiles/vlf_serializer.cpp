#include "filmfiles/vlf_serializer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/atomic_file_writer.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "platform/i18n.h"
#include "platform/int_text.h"

// The encoder and the decoder of each structure stand side by side, so that a
// change to the layout is made in one place.

namespace vlf {

namespace {

// In cells, and only there, a line break CR LF is stored as "<br>". Writing
// applies the rule, reading its reverse; both work from the left.
struct Substitution {
  std::string_view from;
  std::string_view to;
  constexpr Substitution Reversed() const { return {to, from}; }
};
constexpr Substitution kCellLineBreak{"\r\n", "<br>"};

size_t CountOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t p = 0; (p = text.find(part, p)) != std::string_view::npos; p += part.size()) ++count;
  return count;
}

// Hands `text` to `emit` piece by piece with every `s.from` replaced by
// `s.to`, so a writer can stream the result without building it.
template <typename Emit>
void Substitute(std::string_view text, Substitution s, Emit&& emit) {
  size_t pos = 0;
  for (size_t hit; (hit = text.find(s.from, pos)) != std::string_view::npos;
       pos = hit + s.from.size()) {
    emit(text.substr(pos, hit - pos));
    emit(s.to);
  }
  emit(text.substr(pos));
}

std::string Substituted(std::string_view text, Substitution s) {
  std::string out;
  out.reserve(text.size());
  Substitute(text, s, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace

std::string CellToFile(std::string_view cell) { return Substituted(cell, kCellLineBreak); }
std::string CellFromFile(std::string_view stored) {
  return Substituted(stored, kCellLineBreak.Reversed());
}

// ------------------------------------------------------------ primitives

namespace {

// A text of `path` that does not fit the format's 32-bit length.
[[noreturn]] void ThrowTextTooLong(const std::string& path) {
  VeskError e(ErrorKind::kFileWrite,
              "Cannot write file " + path + ": a text is longer than the format allows");
  throw e.About(path, Tr("a text is longer than the format allows"));
}

}  // namespace

// Bytes being encoded, in memory; the writer sends them to the file. Knows
// the file's name for the error about a text that does not fit the format.
class Encoder {
 public:
  explicit Encoder(const std::string& path) : path_(path) {}

  void Int32(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8),
                       static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
    bytes_.append(b, 4);
  }
  void Byte(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  void Bytes(std::string_view bytes) { bytes_.append(bytes); }

  std::string_view View() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }
  void Clear() { bytes_.clear(); }
  // Room for `more` bytes beyond those held, exactly: a long text then costs
  // its own size, not the doubled capacity of a growing string.
  void Reserve(size_t more) {
    if (bytes_.capacity() - bytes_.size() < more) bytes_.reserve(bytes_.size() + more);
  }
  // Gives back the room of a long text once it is written.
  void Release(size_t keep) {
    if (bytes_.capacity() > keep) std::string().swap(bytes_);
  }

  [[noreturn]] void TooLong() const { ThrowTextTooLong(path_); }

 private:
  std::string bytes_;
  const std::string& path_;
};

namespace {

// Bytes encoded straight into the file, with the interface of Encoder.
class FileEncoder {
 public:
  FileEncoder(AtomicFileWriter& out, const std::string& path) : out_(out), path_(path) {}

  void Int32(int32_t value) { out_.WriteInt32(value); }
  void Byte(uint8_t value) { out_.WriteByte(value); }
  void Bytes(std::string_view bytes) { out_.Write(bytes); }

  [[noreturn]] void TooLong() const { ThrowTextTooLong(path_); }

 private:
  AtomicFileWriter& out_;
  const std::string& path_;
};

// Bytes encoded at the end of a string, with the interface of Encoder.
struct StringEncoder {
  std::string& bytes;
  const std::string& path;

  void Int32(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    const char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8),
                       static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
    bytes.append(b, 4);
  }
  void Bytes(std::string_view text) { bytes.append(text); }

  [[noreturn]] void TooLong() const { ThrowTextTooLong(path); }
};

// The file being read. Every read is checked against what remains of the
// file; a shortfall is reported as damage at the offset where the field
// began, named by `what`.
class Reader {
 public:
  explicit Reader(FileReader& in) : in_(in) {}

  // `what` is an English message of the catalogue with a %s for the
  // field (itself a message) and one for `value`, if any.
  [[noreturn]] void Damaged(uint64_t at, const char* what, const char* field = "",
                            std::string_view value = {}) {
    throw DamagedFile(in_.Path(), at, i18n::Fill(what, {field, value}),
                      i18n::Fill(Tr(what), {*field != '\0' ? Tr(field) : "", value}));
  }

  uint64_t Remaining() const { return in_.Remaining(); }
  uint64_t Offset() const { return in_.Offset(); }
  void Rewind() { in_.Rewind(); }

  void Skip(size_t n, const char* what) {
    const uint64_t at = in_.Offset();
    if (!in_.Skip(n)) Damaged(at, TrNoop("%s cut short"), what);
  }

  int32_t Int32(const char* what) {
    const uint64_t at = in_.Offset();
    unsigned char b[4];
    if (!in_.Read(b, 4)) Damaged(at, TrNoop("%s cut short"), what);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
  }

  uint8_t Byte(const char* what) {
    const uint64_t at = in_.Offset();
    uint8_t b;
    if (!in_.Read(&b, 1)) Damaged(at, TrNoop("%s cut short"), what);
    return b;
  }

  // Replaces `out` with the next n bytes; the caller has checked that they
  // remain.
  void Bytes(std::string& out, size_t n) {
    out.clear();
    in_.ReadInto(out, n);
  }

  // Rejects a count of records that the rest of the file cannot hold, before
  // anything is allocated for it.
  void CheckCount(uint64_t at, int64_t count, uint64_t min_record, uint64_t reserved,
                  const char* what) {
    const uint64_t room = Remaining() > reserved ? Remaining() - reserved : 0;
    if (count > 0 && static_cast<uint64_t>(count) > room / min_record)
      Damaged(at, TrNoop("%s %s is more than the rest of the file can hold"), what,
              std::to_string(count));
  }

  // Room for a number string, reused from one to the next.
  std::string& Scratch() { return scratch_; }
  // Room for the cells of a row, which go into the row in one go once all
  // are read; reused from row to row.
  std::array<std::string, kColumnCount>& Cells() { return cells_; }

 private:
  FileReader& in_;
  std::string scratch_;
  std::array<std::string, kColumnCount> cells_;
};

// ------------------------------------------------------------ string
// int32 length, then that many bytes.

template <typename Out>
void WriteString(Out& out, std::string_view s) {
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) out.TooLong();
  out.Int32(static_cast<int32_t>(s.size()));
  out.Bytes(s);
}

// Reads a string into `out` (replacing its content).
void ReadString(Reader& in, std::string& out, const char* what) {
  const uint64_t at = in.Offset();
  const int32_t n = in.Int32(what);
  if (n < 0) in.Damaged(at, TrNoop("%s has a negative length"), what);
  if (static_cast<uint64_t>(n) > in.Remaining())
    in.Damaged(at, TrNoop("%s is longer than the rest of the file"), what);
  in.Bytes(out, static_cast<size_t>(n));
}

// ------------------------------------------------------------ number string
// A string holding the decimal form of a 32-bit integer.

template <typename Out>
void WriteNumber(Out& out, int32_t value) {
  // Length and digits made in one piece, which goes out in one call.
  char bytes[4 + 16] = {};
  const auto end = std::to_chars(bytes + 4, bytes + sizeof bytes, value).ptr;
  bytes[0] = static_cast<char>(end - (bytes + 4));  // at most 11: the other length bytes are 0
  out.Bytes(std::string_view(bytes, static_cast<size_t>(end - bytes)));
}

int32_t ReadNumber(Reader& in, const char* what) {
  std::string& text = in.Scratch();
  ReadString(in, text, what);
  return ParseInt32(text);
}

// ------------------------------------------------------------ cell
// A string with each CR LF stored as "<br>".

// Streams the substituted text without building it.
template <typename Out>
void WriteCell(Out& out, std::string_view cell) {
  // Most cells hold no CR at all: one look for it, none for an empty cell.
  if (cell.empty() || std::memchr(cell.data(), '\r', cell.size()) == nullptr)
    return WriteString(out, cell);
  const size_t breaks = CountOf(cell, kCellLineBreak.from);
  if (breaks == 0) return WriteString(out, cell);
  const size_t stored = cell.size() + breaks * kCellLineBreak.to.size() -
                        breaks * kCellLineBreak.from.size();
  if (stored > static_cast<size_t>(std::numeric_limits<int32_t>::max())) out.TooLong();
  out.Int32(static_cast<int32_t>(stored));
  Substitute(cell, kCellLineBreak, [&](std::string_view piece) { out.Bytes(piece); });
}

void ReadCell(Reader& in, std::string& cell) {
  ReadString(in, cell, TrNoop("cell"));
  if (cell.find(kCellLineBreak.to) != std::string::npos) cell = CellFromFile(cell);
}

// Checks a cell as ReadCell does, without reading its text.
void SkipCell(Reader& in) {
  const uint64_t at = in.Offset();
  const int32_t n = in.Int32(TrNoop("cell"));
  if (n < 0) in.Damaged(at, TrNoop("%s has a negative length"), TrNoop("cell"));
  if (static_cast<uint64_t>(n) > in.Remaining())
    in.Damaged(at, TrNoop("%s is longer than the rest of the file"), TrNoop("cell"));
  in.Skip(static_cast<size_t>(n), TrNoop("cell"));
}

// ------------------------------------------------------------ column
// Name:string, Type:byte, ExtraText:string, Pattern:string,
// NamesWithDot:byte, SecondNames:byte.

void WriteColumn(Encoder& out, const TvtColumn& c) {
  WriteString(out, c.Name);
  out.Byte(c.Type);
  WriteString(out, c.ExtraText);
  WriteString(out, c.Pattern);
  out.Byte(c.NamesWithDot ? 1 : 0);
  out.Byte(c.SecondNames ? 1 : 0);
}

void ReadColumn(Reader& in, TvtColumn& c) {
  ReadString(in, c.Name, TrNoop("column name"));
  c.Type = in.Byte(TrNoop("column type"));
  ReadString(in, c.ExtraText, TrNoop("column text"));
  ReadString(in, c.Pattern, TrNoop("column pattern"));
  c.NamesWithDot = in.Byte(TrNoop("column flag")) != 0;
  c.SecondNames = in.Byte(TrNoop("column flag")) != 0;
}

// ------------------------------------------------------------ row
// ID:numstr, GroupID:numstr, cell[21], child count:numstr; the children
// follow, each with its own children.

// All but the child count, which the writer adds once the row's children
// are known.
template <typename Out>
void WriteRowFields(Out& out, const filmfiles::RowRecord& row) {
  WriteNumber(out, row.id);
  WriteNumber(out, row.group_id);
  for (int i = 0; i < kStoredColumns; ++i) WriteCell(out, row.cells[static_cast<size_t>(i)]);
}

// Reads one row record's own fields (not its children) into `row`, its
// cells' block from `arena` when given; returns the stored child count.
// Without `cells` the cells are checked, not read; without `into_row` they
// stay in the reader's Cells(), for a row that is only looked at.
int32_t ReadRowFields(Reader& in, TvtRow& row, int32_t& greatest_id, bool cells,
                      CellArena* arena, bool into_row) {
  const int32_t id = ReadNumber(in, TrNoop("row ID"));
  if (id > greatest_id) greatest_id = id;
  row.ID = id;
  row.GroupID = ReadNumber(in, TrNoop("row GroupID"));
  if (cells) {
    std::array<std::string, kColumnCount>& read = in.Cells();
    for (size_t i = 0; i < kStoredColumns; ++i) ReadCell(in, read[i]);
    if (into_row) row.Cells.AssignAll(read, arena);  // cell 21 is never stored: stays empty
  } else {
    for (int i = 0; i < kStoredColumns; ++i) SkipCell(in);
  }
  return ReadNumber(in, TrNoop("child count"));
}

// Where the rows of a list go as they are read. Rows::Open(parent) gives the
// row to fill, parent being the handle of the row it goes under (a
// value-initialised handle at the top level); Rows::Placed(row, depth) is
// called once its own fields are read and gives the handle of that row.

// Into the model.
struct ModelRows {
  using Handle = TvtRow*;
  static constexpr bool read_cells = true;
  static constexpr bool into_row = true;
  TVTList& list;
  TvtRow& Open(TvtRow* parent) { return *list.NewRow(parent); }
  TvtRow* Placed(TvtRow& row, int32_t) { return &row; }
  CellArena* arena() { return &list.Arena(); }
};

// One reused row, handed to a writer (or to nobody, when only checking):
// its cells are viewed where the reader read them, never copied.
struct StreamedRows {
  using Handle = int;  // the writer learns the place of a row from its depth
  static constexpr bool into_row = false;
  filmfiles::FilmListWriter* writer = nullptr;
  void (*each_row)() = nullptr;
  bool read_cells = true;  // the checking pass only checks the cells
  const std::array<std::string, kColumnCount>* cells = nullptr;  // the reader's
  filmfiles::CellViews views;
  TvtRow row;
  TvtRow& Open(int) { return row; }
  CellArena* arena() { return nullptr; }
  int64_t placed = 0;
  int Placed(TvtRow& r, int32_t depth) {
    ++placed;
    if (writer == nullptr) return 0;
    filmfiles::ViewCells(*cells, views);
    writer->Row({r.ID, r.GroupID, views}, depth);
    if (each_row != nullptr) each_row();
    return 0;
  }
};

// Reads one top-level row and all its descendants, depth first, without
// recursion so that deep nesting cannot exhaust the stack.
template <typename Rows>
void ReadRowTree(Reader& in, Rows& rows, int32_t& greatest_id) {
  using Handle = typename Rows::Handle;
  struct Frame {
    Handle row;
    int32_t depth;
    int32_t children_left;
  };
  std::vector<Frame> stack;
  auto read_one = [&](Handle parent, int32_t depth) {
    const uint64_t at = in.Offset();
    TvtRow& row = rows.Open(parent);
    const int32_t children =
        ReadRowFields(in, row, greatest_id, rows.read_cells, rows.arena(), Rows::into_row);
    const Handle placed = rows.Placed(row, depth);
    if (children > 0) {
      in.CheckCount(at, children, kMinRowBytes, 0, TrNoop("child count"));
      stack.push_back({placed, depth, children});
    }
  };
  read_one(Handle{}, 0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.children_left == 0) {
      stack.pop_back();
      continue;
    }
    --top.children_left;
    read_one(top.row, top.depth + 1);
  }
}

// ------------------------------------------------------------ list
// Name:string, top-level row count:int32, column[21], row*.

// Where a reading goes, list by list. Target::List(row_count, name) gives
// the list whose columns are read, Target::Columns(list, row_count) comes
// after them, Target::Rows(list) takes the rows, Target::End(list,
// greatest_id) closes the list.
//
// For each list of N top-level rows, `progress` (when set) is called before
// rows step, 2*step, ... with the values 1, 2, ..., where
// step = max(1, N / 100).
template <typename Target>
void ReadList(Reader& in, Target& target, std::string& name,
              const std::function<void(int32_t)>& progress) {
  ReadString(in, name, TrNoop("list name"));
  const uint64_t rows_at = in.Offset();
  const int32_t row_count = in.Int32(TrNoop("row count"));
  if (row_count < 0) in.Damaged(rows_at, TrNoop("%s is negative"), TrNoop("row count"));
  in.CheckCount(rows_at, row_count, kMinRowBytes, kStoredColumns * kMinColumnBytes,
                TrNoop("row count"));
  TVTList& list = target.List(row_count, name);
  int32_t greatest_id = 0;
  const int32_t step = row_count / 100 == 0 ? 1 : row_count / 100;
  for (int c = 0; c < kStoredColumns; ++c) ReadColumn(in, list.Columns(c));
  target.Columns(list, row_count);
  auto& rows = target.Rows(list);
  for (int32_t i = 1; i <= row_count; ++i) {
    if (i % step == 0 && progress) progress(i / step);
    ReadRowTree(in, rows, greatest_id);
  }
  target.End(list, greatest_id);
}

// ------------------------------------------------------------ file
// magic, Autor:string, list count:int32, list*.

template <typename Target>
void ReadFilmList(Reader& in, Target& target, const std::function<void(int32_t)>& progress) {
  in.Skip(kMagic.size(), TrNoop("header"));
  std::string autor;
  ReadString(in, autor, TrNoop("author text"));
  const uint64_t list_count_at = in.Offset();
  const int32_t list_count = in.Int32(TrNoop("list count"));
  in.CheckCount(list_count_at, list_count, kMinListBytes, 0, TrNoop("list count"));
  target.Author(autor, std::max(list_count, 0));
  std::string name;
  for (int32_t l = 0; l < list_count; ++l) ReadList(in, target, name, progress);
  // The writer ends the file with its last list. Bytes beyond it mean a count
  // was damaged (a list count or child count turned zero or negative) and
  // whole records would silently be lost.
  if (in.Remaining() > 0) in.Damaged(in.Offset(), TrNoop("unexpected data after the last list"));
}

// A reading into the model.
class ModelTarget {
 public:
  explicit ModelTarget(TVTLists& lists) : lists_(lists) {}
  void Author(std::string& autor, int32_t) { lists_.Autor = std::move(autor); }
  TVTList& List(int32_t row_count, const std::string& name) {
    return *lists_.AddList(row_count, name);
  }
  void Columns(TVTList&, int32_t) {}
  ModelRows& Rows(TVTList& list) {
    ahead_.emplace(list.Arena());
    rows_.emplace(ModelRows{list});
    return *rows_;
  }
  void End(TVTList& list, int32_t greatest_id) {
    ahead_.reset();
    list.MaxID = greatest_id;
  }

 private:
  TVTLists& lists_;
  std::optional<CellArena::Ahead> ahead_;  // while a list's rows are read
  std::optional<ModelRows> rows_;
};

// A reading that keeps one list head and one row. The first pass (no
// writer) checks the file and notes the author and each list's totals; the
// second hands the lists to the writer.
class StreamTarget {
 public:
  StreamTarget(Reader& in, filmfiles::FilmListWriter* writer, void (*each_row)(),
               std::string& author, std::vector<ListSummary>& totals)
      : sink_(writer), author_(author), totals_(totals), head_(kColumnCount, 0) {
    rows_.writer = writer;
    rows_.each_row = each_row;
    rows_.read_cells = writer != nullptr;
    rows_.cells = &in.Cells();
  }
  void Author(std::string& autor, int32_t) {
    if (sink_ == nullptr) author_ = std::move(autor);
  }
  TVTList& List(int32_t, const std::string& name) {
    head_.Name = name;
    return head_;
  }
  void Columns(TVTList& list, int32_t row_count) {
    rows_.placed = 0;
    if (sink_ == nullptr) {
      ListSummary& summary = totals_.emplace_back();
      summary.name = list.Name;
      for (int32_t c = 0; c < list.ColumnCount(); ++c)
        summary.column_names.push_back(list.Columns(c).Name);
      return;
    }
    const ListSummary& totals = totals_[list_++];
    list.MaxID = totals.max_id;
    sink_->BeginList(list, row_count);
  }
  StreamedRows& Rows(TVTList&) { return rows_; }
  void End(TVTList&, int32_t greatest_id) {
    if (sink_ == nullptr) {
      totals_.back().max_id = greatest_id;
      totals_.back().all_rows = rows_.placed;
    } else {
      sink_->EndList();
    }
  }

 private:
  filmfiles::FilmListWriter* sink_;
  std::string& author_;
  std::vector<ListSummary>& totals_;
  TVTList head_;
  StreamedRows rows_;
  size_t list_ = 0;
};

}  // namespace

// ------------------------------------------------------------ writer
// A top-level group goes to the file row by row, each row's child count
// written as "0" and set when the group ends: in place while it has one
// digit, else by widening it (AtomicFileWriter::Widen), which moves the rest
// of the group. Where the bytes cannot be patched (a target written
// directly), the group is encoded in memory, each row's fields followed by
// the place of its child count, and sent once the counts are known. The
// list's top-level row count is written once known, else as 0 and patched at
// EndList().

namespace {
// Room a group's buffer keeps between groups.
constexpr size_t kKeptGroupBytes = 1 << 20;
}  // namespace

StreamWriter::StreamWriter(const std::string& path, const std::string& author, int32_t list_count,
                           bool hold_direct)
    : path_(path),
      out_(path, hold_direct),
      group_(std::make_unique<Encoder>(path_)),
      head_(std::make_unique<Encoder>(path_)),
      lists_left_(list_count),
      direct_(out_.Patchable()) {
  head_->Bytes(kMagic);
  WriteString(*head_, author);
  head_->Int32(list_count);
  SendHead();
}

StreamWriter::~StreamWriter() = default;

void StreamWriter::SendHead() {
  out_.Write(head_->View());
  head_->Clear();
}

void StreamWriter::BeginList(const TVTList& head, int32_t rows) {
  if (lists_left_-- <= 0) throw std::logic_error("vlf::StreamWriter: more lists than announced");
  WriteString(*head_, head.Name);
  count_at_ = out_.Position() + head_->Size();
  expected_rows_ = rows;
  top_rows_ = 0;
  head_->Int32(rows >= 0 ? rows : 0);
  for (int c = 0; c < kStoredColumns; ++c) WriteColumn(*head_, head.Columns(c));
  SendHead();
}

template <typename Fields>
void StreamWriter::PutRow(int32_t depth, size_t size, Fields&& fields) {
  if (depth == 0) {
    FlushGroup();
    ++top_rows_;
  } else {
    if (depth < 0 || static_cast<size_t>(depth) > open_.size())
      throw std::logic_error("vlf::StreamWriter: a row without a parent");
    ++rows_[open_[static_cast<size_t>(depth) - 1]].children;
    open_.resize(static_cast<size_t>(depth));
  }
  if (direct_) {
    FileEncoder file(out_, path_);
    fields(file);
    rows_.push_back({static_cast<size_t>(out_.Position()), 0});
    WriteString(file, kUnsetChildCount);
    open_.push_back(rows_.size() - 1);
    return;
  }
  // Some room for the 2 bytes each CR LF grows by as "<br>"; a row with more
  // line breaks grows the buffer as strings grow.
  group_->Reserve(size + size / 8);
  fields(*group_);
  rows_.push_back({group_->Size(), 0});
  open_.push_back(rows_.size() - 1);
}

void StreamWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  size_t size = 2 * 16;  // two number strings at most
  for (int i = 0; i < kStoredColumns; ++i) size += 4 + row.cells[static_cast<size_t>(i)].size();
  PutRow(depth, size, [&](auto& out) { WriteRowFields(out, row); });
}

StreamWriter::CellEncoder StreamWriter::CellsEncoder() const {
  return [path = path_](const filmfiles::CellViews& cells, std::string& out) {
    // Most rows hold no CR at all: their cells go as they are, into room
    // made for all of them at once.
    size_t size = 0;
    bool plain = true;
    for (int i = 0; i < kStoredColumns && plain; ++i) {
      const std::string_view cell = cells[static_cast<size_t>(i)];
      size += 4 + cell.size();
      plain = cell.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) &&
              (cell.empty() || std::memchr(cell.data(), '\r', cell.size()) == nullptr);
    }
    if (!plain) {
      StringEncoder encoder{out, path};
      for (int i = 0; i < kStoredColumns; ++i) WriteCell(encoder, cells[static_cast<size_t>(i)]);
      return;
    }
    const size_t start = out.size();
    out.resize(start + size);
    char* at = out.data() + start;
    for (int i = 0; i < kStoredColumns; ++i) {
      const std::string_view cell = cells[static_cast<size_t>(i)];
      const auto n = static_cast<uint32_t>(cell.size());
      const char length[4] = {static_cast<char>(n), static_cast<char>(n >> 8),
                              static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
      std::memcpy(at, length, 4);
      if (n > 0) std::memcpy(at + 4, cell.data(), n);
      at += 4 + n;
    }
  };
}

void StreamWriter::EncodedRow(int32_t id, int32_t group_id, std::string_view cells,
                              int32_t depth) {
  PutRow(depth, 2 * 16 + cells.size(), [&](auto& out) {
    WriteNumber(out, id);
    WriteNumber(out, group_id);
    out.Bytes(cells);
  });
}

void StreamWriter::FlushGroup() {
  if (direct_) {
    // The counts of one digit in place; longer ones widen theirs.
    std::vector<AtomicFileWriter::Widening> widenings;
    Encoder counts(path_);
    std::vector<size_t> ends;
    for (const Pending& row : rows_) {
      if (row.children == 0) continue;
      if (row.children < 10) {
        const char digit = static_cast<char>('0' + row.children);
        out_.Patch(row.end + kLengthBytes, std::string_view(&digit, 1));
        continue;
      }
      WriteNumber(counts, row.children);
      ends.push_back(counts.Size());
      widenings.push_back({row.end, kUnsetChildCountBytes, {}});
    }
    for (size_t i = 0, start = 0; i < widenings.size(); start = ends[i++])
      widenings[i].bytes = counts.View().substr(start, ends[i] - start);
    out_.Widen(widenings);
    rows_.clear();
    open_.clear();
    return;
  }
  const std::string_view bytes = group_->View();
  size_t start = 0;
  for (const Pending& row : rows_) {
    out_.Write(bytes.substr(start, row.end - start));
    start = row.end;
    WriteNumber(*head_, row.children);
    SendHead();
  }
  rows_.clear();
  open_.clear();
  group_->Clear();
  group_->Release(kKeptGroupBytes);
}

void StreamWriter::EndList() {
  FlushGroup();
  if (expected_rows_ >= 0) {
    if (top_rows_ != expected_rows_)
      throw std::logic_error("vlf::StreamWriter: another number of rows than announced");
    return;
  }
  Encoder count(path_);
  count.Int32(top_rows_);
  out_.Patch(count_at_, count.View());
}

void StreamWriter::Commit() {
  if (lists_left_ != 0) throw std::logic_error("vlf::StreamWriter: fewer lists than announced");
  out_.Commit();
}

}  // namespace vlf

void TFilmListSerialiazerV2_1::Save(const std::string& fileName, const TVTLists& lists) {
  vlf::StreamWriter out(fileName, lists.Autor, lists.ListCount());
  filmfiles::WriteFilmList(out, lists);
}

std::unique_ptr<TVTLists> TFilmListSerialiazerV2_1::Load(const std::string& fileName) {
  FileReader file(fileName);
  return LoadFrom(file);
}

std::unique_ptr<TVTLists> TFilmListSerialiazerV2_1::LoadFrom(FileReader& file) {
  auto lists = std::make_unique<TVTLists>();
  vlf::Reader in(file);
  vlf::ModelTarget target(*lists);
  vlf::ReadFilmList(in, target, OnProgress);
  return lists;
}

namespace vlf {
namespace {

class StreamState final : public FilmListStream::State {
 public:
  explicit StreamState(std::unique_ptr<FileReader> file) : file_(std::move(file)), in_(*file_) {
    StreamTarget check(in_, nullptr, nullptr, author_, totals_);
    ReadFilmList(in_, check, nullptr);
  }
  void Play(filmfiles::FilmListWriter& writer, void (*each_row)()) override {
    in_.Rewind();
    StreamTarget target(in_, &writer, each_row, author_, totals_);
    ReadFilmList(in_, target, nullptr);
    writer.Commit();
  }
  std::unique_ptr<TVTLists> Load() override {
    in_.Rewind();
    auto lists = std::make_unique<TVTLists>();
    ModelTarget target(*lists);
    ReadFilmList(in_, target, nullptr);
    return lists;
  }
  const std::string& Author() const override { return author_; }
  const std::vector<ListSummary>& Lists() const override { return totals_; }

 private:
  std::unique_ptr<FileReader> file_;
  Reader in_;
  std::string author_;
  std::vector<ListSummary> totals_;
};

}  // namespace
}  // namespace vlf

vlf::FilmListStream::FilmListStream(std::unique_ptr<FileReader> file)
    : state_(std::make_unique<StreamState>(std::move(file))) {}

vlf::FilmListStream::~FilmListStream() = default;

void vlf::FilmListStream::Play(filmfiles::FilmListWriter& writer, void (*each_row)()) {
  state_->Play(writer, each_row);
}

std::unique_ptr<TVTLists> vlf::FilmListStream::Load() { return state_->Load(); }

const std::string& vlf::FilmListStream::Author() const { return state_->Author(); }

const std::vector<vlf::ListSummary>& vlf::FilmListStream::Lists() const {
  return state_->Lists();
}

