#include "tools/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/codepage.h"
#include "tools/json_layout.h"
#include "tools/json_text.h"

namespace vlftool {

// What the writer's text is made of (a named namespace, so that the layout's
// names reach no other file of a unity build).
namespace dump_text {

using namespace json_layout;

nlohmann::ordered_json ColumnsJson(const TVTList& list) {
  auto columns = nlohmann::ordered_json::array();
  for (int32_t c = 0; c < list.ColumnCount(); ++c) {
    const TvtColumn& column = list.Columns(c);
    columns.push_back({{kColumnKeys[kColumnName], cp::Cp1251ToUtf8(column.Name)},
                       {kColumnKeys[kWidth], column.Width},
                       {kColumnKeys[kType], column.Type},
                       {kColumnKeys[kPattern], cp::Cp1251ToUtf8(column.Pattern)},
                       {kColumnKeys[kExtraText], cp::Cp1251ToUtf8(column.ExtraText)},
                       {kColumnKeys[kNamesWithDot], column.NamesWithDot},
                       {kColumnKeys[kSecondNames], column.SecondNames}});
  }
  return columns;
}

// `"key":` after `before` ('{' or ','), and what opens its value.
std::string Key(char before, std::string_view key, std::string_view open = {}) {
  return std::string(1, before) + '"' + std::string(key) + "\":" + std::string(open);
}

// The fixed text between the values, made once from the layout's keys.
struct Markup {
  std::string film_list = Key('{', kFilmListKeys[kAutor]);
  std::string lists = Key(',', kFilmListKeys[kLists], "[");
  std::string list_name = Key('{', kListKeys[kListName]);
  std::string row_count = Key(',', kListKeys[kRowCount]);
  std::string max_id = Key(',', kListKeys[kMaxId]);
  std::string columns = Key(',', kListKeys[kColumns]);
  std::string rows = Key(',', kListKeys[kRows], "[");
  std::string id = Key('{', kRowKeys[kId]);
  std::string group_id = Key(',', kRowKeys[kGroupId]);
  std::string cells = Key(',', kRowKeys[kCells], "[");
  std::string children = "]" + Key(',', kRowKeys[kChildren], "[");
};
const Markup kMarkup;

}  // namespace dump_text

DumpWriter::DumpWriter(std::ostream& out, const std::string& autor)
    : out_(out), buf_(std::make_unique<char[]>(kBufferSize)) {
  Put(dump_text::kMarkup.film_list);
  Text(autor);
  Put(dump_text::kMarkup.lists);
}

DumpWriter::~DumpWriter() = default;

void DumpWriter::Put(std::string_view text) {
  if (text.size() > kBufferSize - pos_) {
    Flush(true);
    if (text.size() > kBufferSize) {
      out_.write(text.data(), static_cast<std::streamsize>(text.size()));
      return;
    }
  }
  std::memcpy(buf_.get() + pos_, text.data(), text.size());
  pos_ += text.size();
}

void DumpWriter::Text(std::string_view cp1251) {
  if (JsonTextRoom(cp1251.size()) > kBufferSize - pos_) {
    Flush(true);
    if (JsonTextRoom(cp1251.size()) > kBufferSize) {
      // Longer than the buffer can hold at its longest: in pieces.
      constexpr size_t kPiece = kBufferSize / sizeof(JsonByte) / 2;
      Put("\"");
      while (!cp1251.empty()) {
        const std::string_view piece = cp1251.substr(0, kPiece);
        cp1251.remove_prefix(piece.size());
        Flush(kBufferSize - pos_ < piece.size() * sizeof(JsonByte));
        pos_ = static_cast<size_t>(JsonInnerAt(buf_.get() + pos_, piece) - buf_.get());
      }
      Put("\"");
      return;
    }
  }
  pos_ = static_cast<size_t>(JsonTextAt(buf_.get() + pos_, cp1251) - buf_.get());
}

void DumpWriter::Number(int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  Put(std::string_view(digits, static_cast<size_t>(end - digits)));
}

void DumpWriter::Flush(bool always) {
  if (!always && pos_ < kBufferSize / 2) return;
  out_.write(buf_.get(), static_cast<std::streamsize>(pos_));
  pos_ = 0;
}

void DumpWriter::BeginList(const TVTList& head, int32_t row_count) {
  if (lists_++ > 0) Put(",");
  Put(dump_text::kMarkup.list_name);
  Text(head.Name);
  Put(dump_text::kMarkup.row_count);
  Number(row_count);
  Put(dump_text::kMarkup.max_id);
  Number(head.MaxID);
  Put(dump_text::kMarkup.columns);
  Put(dump_text::ColumnsJson(head).dump());
  Put(dump_text::kMarkup.rows);
  open_ = 0;
}

// Rows arrive in pre-order with their depth; open_ counts the rows whose
// "Children" array is still open. A row at depth d closes the rows below
// depth d first; it follows a sibling exactly when something was closed.
void DumpWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  const bool after_sibling = open_ > depth;
  for (; open_ > depth; --open_) Put("]}");
  ++open_;
  // Most rows are written in one go, with room for their longest form
  // made first (markup and two numbers, and each cell at its longest).
  const dump_text::Markup& m = dump_text::kMarkup;
  size_t room = 1 + m.id.size() + m.group_id.size() + m.cells.size() + m.children.size() + 2 * 12;
  for (const std::string_view cell : row.cells) room += 1 + JsonTextRoom(cell.size());
  if (room > kBufferSize - pos_) Flush(true);
  if (room > kBufferSize) {
    if (after_sibling) Put(",");
    Put(m.id);
    Number(row.id);
    Put(m.group_id);
    Number(row.group_id);
    Put(m.cells);
    for (size_t c = 0; c < row.cells.size(); ++c) {
      if (c > 0) Put(",");
      Text(row.cells[c]);
    }
    Put(m.children);
    Flush(false);
    return;
  }
  char* out = buf_.get() + pos_;
  const auto put = [&](std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    out += text.size();
  };
  if (after_sibling) *out++ = ',';
  put(m.id);
  out = std::to_chars(out, out + 12, row.id).ptr;
  put(m.group_id);
  out = std::to_chars(out, out + 12, row.group_id).ptr;
  put(m.cells);
  for (size_t c = 0; c < row.cells.size(); ++c) {
    if (c > 0) *out++ = ',';
    out = JsonTextAt(out, row.cells[c]);
  }
  put(m.children);
  pos_ = static_cast<size_t>(out - buf_.get());
  Flush(false);
}

void DumpWriter::EndList() {
  for (; open_ > 0; --open_) Put("]}");
  Put("]}");
}

void DumpWriter::Commit() {
  Put("]}\n");
  Flush(true);
}

void WriteDump(const TVTLists& lists, std::ostream& out) {
  DumpWriter dump(out, lists.Autor);
  filmfiles::WriteFilmList(dump, lists);
}

}  // namespace vlftool
