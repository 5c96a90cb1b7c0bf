#include "filmfiles/vlf_serializer.h"

#include <limits>
#include <vector>

#include "platform/errors.h"
#include "platform/filestream.h"

namespace vlf {

namespace {
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kBr = "<br>";

// Replaces every `from` by `to`, working from the left.
std::string ReplaceEach(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}
}  // namespace

std::string CellToFile(std::string_view cell) { return ReplaceEach(cell, kCrLf, kBr); }
std::string CellFromFile(std::string_view stored) { return ReplaceEach(stored, kBr, kCrLf); }

}  // namespace vlf

namespace {

// ------------------------------------------------------------------ writing

void WriteString(AtomicFileWriter& out, std::string_view s, const std::string& path) {
  if (s.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw VeskError("FileWriteError",
                    "Cannot write file " + path + ": a text is longer than the format allows");
  out.WriteInt32(static_cast<int32_t>(s.size()));
  out.Write(s);
}

void WriteNumber(AtomicFileWriter& out, int32_t value) {
  const std::string text = std::to_string(value);
  out.WriteInt32(static_cast<int32_t>(text.size()));
  out.Write(text);
}

// A cell with CR LF written as "<br>", without building the converted text.
void WriteCell(AtomicFileWriter& out, const std::string& cell, const std::string& path) {
  size_t breaks = 0;
  for (size_t p = 0; (p = cell.find("\r\n", p)) != std::string::npos; p += 2) ++breaks;
  if (breaks == 0) return WriteString(out, cell, path);
  if (cell.size() + 2 * breaks > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return WriteString(out, vlf::CellToFile(cell), path);  // reports the overlong text
  out.WriteInt32(static_cast<int32_t>(cell.size() + 2 * breaks));
  size_t pos = 0;
  for (size_t hit; (hit = cell.find("\r\n", pos)) != std::string::npos; pos = hit + 2) {
    out.Write(cell.data() + pos, hit - pos);
    out.Write("<br>");
  }
  out.Write(cell.data() + pos, cell.size() - pos);
}

void WriteColumn(AtomicFileWriter& out, const TvtColumn& c, const std::string& path) {
  WriteString(out, c.Name, path);
  out.WriteByte(c.Type);
  WriteString(out, c.ExtraText, path);
  WriteString(out, c.Pattern, path);
  out.WriteByte(c.NamesWithDot ? 1 : 0);
  out.WriteByte(c.SecondNames ? 1 : 0);
}

void WriteRow(AtomicFileWriter& out, const TvtRow& row, const std::string& path) {
  WriteNumber(out, row.ID);
  WriteNumber(out, row.GroupID);
  for (int i = 0; i < kStoredColumns; ++i) WriteCell(out, row.Cells[static_cast<size_t>(i)], path);
  WriteNumber(out, row.ChildCount());
}

// ------------------------------------------------------------------ reading

class Reader {
 public:
  explicit Reader(const std::string& path) : in_(path) {}

  [[noreturn]] void Damaged(uint64_t at, std::string_view what) {
    throw DamagedFile(in_.Path(), at, what);
  }

  uint64_t Remaining() const { return in_.Remaining(); }
  uint64_t Offset() const { return in_.Offset(); }

  void Skip(size_t n, std::string_view what) {
    const uint64_t at = in_.Offset();
    std::string sink;
    if (!in_.ReadInto(sink, n)) Damaged(at, std::string(what) + " cut short");
  }

  int32_t Int32(std::string_view what) {
    const uint64_t at = in_.Offset();
    unsigned char b[4];
    if (!in_.Read(b, 4)) Damaged(at, std::string(what) + " cut short");
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
  }

  uint8_t Byte(std::string_view what) {
    const uint64_t at = in_.Offset();
    uint8_t b;
    if (!in_.Read(&b, 1)) Damaged(at, std::string(what) + " cut short");
    return b;
  }

  // Reads a string into `out` (replacing its content).
  void String(std::string& out, std::string_view what) {
    const uint64_t at = in_.Offset();
    const int32_t n = Int32(what);
    if (n < 0) Damaged(at, std::string(what) + " has a negative length");
    if (static_cast<uint64_t>(n) > in_.Remaining())
      Damaged(at, std::string(what) + " is longer than the rest of the file");
    out.clear();
    in_.ReadInto(out, static_cast<size_t>(n));
  }

  int32_t Number(std::string_view what) {
    String(scratch_, what);
    return ParseInt32(scratch_);
  }

  // Rejects a count of records that the rest of the file cannot hold, before
  // anything is allocated for it.
  void CheckCount(uint64_t at, int64_t count, uint64_t min_record, uint64_t reserved,
                  std::string_view what) {
    const uint64_t room = Remaining() > reserved ? Remaining() - reserved : 0;
    if (count > 0 && static_cast<uint64_t>(count) > room / min_record)
      Damaged(at, std::string(what) + " " + std::to_string(count) +
                      " is more than the rest of the file can hold");
  }

 private:
  FileReader in_;
  std::string scratch_;
};

// Reads one row record's own fields (not its children) into `row`; returns
// the stored child count.
int32_t ReadRowFields(Reader& in, TvtRow& row, int32_t& greatest_id) {
  const int32_t id = in.Number("row ID");
  if (id > greatest_id) greatest_id = id;
  row.ID = id;
  row.GroupID = in.Number("row GroupID");
  for (int i = 0; i < kStoredColumns; ++i) {
    std::string& cell = row.Cells[static_cast<size_t>(i)];
    in.String(cell, "cell");
    if (cell.find("<br>") != std::string::npos) cell = vlf::CellFromFile(cell);
  }
  return in.Number("child count");
}

// Reads one top-level row and all its descendants, depth first, without
// recursion so that deep nesting cannot exhaust the stack.
void ReadRowTree(Reader& in, TVTList& list, int32_t& greatest_id) {
  struct Frame {
    TvtRow* row;
    int32_t children_left;
  };
  std::vector<Frame> stack;
  auto read_one = [&](TvtRow* parent) {
    const uint64_t at = in.Offset();
    TvtRow* row = list.NewRow(parent);
    const int32_t children = ReadRowFields(in, *row, greatest_id);
    if (children > 0) {
      in.CheckCount(at, children, vlf::kMinRowBytes, 0, "child count");
      stack.push_back({row, children});
    }
  };
  read_one(nullptr);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.children_left == 0) {
      stack.pop_back();
      continue;
    }
    --top.children_left;
    read_one(top.row);
  }
}

}  // namespace

void TFilmListSerialiazerV2_1::Save(const std::string& fileName, const TVTLists& lists) {
  AtomicFileWriter out(fileName);
  out.Write(vlf::kMagic);
  WriteString(out, lists.Autor, fileName);
  out.WriteInt32(lists.ListCount());
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    WriteString(out, list.Name, fileName);
    out.WriteInt32(list.RowCount());
    for (int c = 0; c < kStoredColumns; ++c) WriteColumn(out, list.Columns(c), fileName);
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t) { WriteRow(out, row, fileName); });
  }
  out.Commit();
}

std::unique_ptr<TVTLists> TFilmListSerialiazerV2_1::Load(const std::string& fileName) {
  auto lists = std::make_unique<TVTLists>();
  Reader in(fileName);
  in.Skip(vlf::kMagic.size(), "header");
  in.String(lists->Autor, "author text");
  const uint64_t list_count_at = in.Offset();
  const int32_t list_count = in.Int32("list count");
  in.CheckCount(list_count_at, list_count, vlf::kMinListBytes, 0, "list count");
  std::string name;
  for (int32_t l = 0; l < list_count; ++l) {
    in.String(name, "list name");
    const uint64_t rows_at = in.Offset();
    const int32_t row_count = in.Int32("row count");
    if (row_count < 0) in.Damaged(rows_at, "row count is negative");
    in.CheckCount(rows_at, row_count, vlf::kMinRowBytes,
                  kStoredColumns * vlf::kMinColumnBytes, "row count");
    TVTList& list = *lists->AddList(row_count, name);
    int32_t greatest_id = 0;
    const int32_t step = row_count / 100 == 0 ? 1 : row_count / 100;
    for (int c = 0; c < kStoredColumns; ++c) {
      TvtColumn& col = list.Columns(c);
      in.String(col.Name, "column name");
      col.Type = in.Byte("column type");
      in.String(col.ExtraText, "column text");
      in.String(col.Pattern, "column pattern");
      col.NamesWithDot = in.Byte("column flag") != 0;
      col.SecondNames = in.Byte("column flag") != 0;
    }
    for (int32_t i = 1; i <= row_count; ++i) {
      if (i % step == 0 && OnProgress) OnProgress(i / step);
      ReadRowTree(in, list, greatest_id);
    }
    list.MaxID = greatest_id;
  }
  // The writer ends the file with its last list. Bytes beyond it mean a count
  // was damaged (a list count or child count turned zero or negative) and
  // whole records would silently be lost.
  if (in.Remaining() > 0) in.Damaged(in.Offset(), "unexpected data after the last list");
  return lists;
}
