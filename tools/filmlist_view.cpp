#include "tools/filmlist_view.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/one_line.h"

namespace vlftool {

// ------------------------------------------------------------------ show

std::string OneLine(std::string_view text) {
  return ::OneLine(text, {.line_break = " / ", .cp1251 = true});
}

ShowWriter::~ShowWriter() = default;

// One line of CP1251 text; every CP1251 byte is one character on screen, so
// the cut counts bytes.
void ShowWriter::Line(std::string line) {
  if (options_.width > 0 && line.size() > options_.width) {
    if (options_.width > 3) {
      line.resize(options_.width - 3);
      line += "...";
    } else {
      line.resize(options_.width);
    }
  }
  const std::string encoded = EncodeCp1251For(options_.encoding, line);
  out_.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out_.put('\n');
}

namespace {

// A translated label (UTF-8) with its values (CP1251 data or digits), as the
// CP1251 line the view is built of.
std::string Label(const char* pattern, std::initializer_list<std::string_view> cp1251_values) {
  return i18n::Fill(cp::Utf8ToCp1251(pattern), cp1251_values);
}

}  // namespace

ShowWriter::ShowWriter(const ShowOptions& options, std::ostream& out, const std::string& autor,
                       std::vector<int64_t> all_rows)
    : options_(options), out_(out), all_rows_(std::move(all_rows)) {
  Line(Label(Tr("Author: %s"), {OneLine(autor)}));
  Line(Label(Tr("Lists: %s"), {std::to_string(all_rows_.size())}));
}

void ShowWriter::BeginList(const TVTList& head, int32_t row_count) {
  if (static_cast<size_t>(number_) >= all_rows_.size())
    throw std::logic_error("ShowWriter: more lists than announced");
  const int64_t all_rows = all_rows_[static_cast<size_t>(number_)];
  head_ = &head;
  int named = 0;
  for (int32_t c = 0; c < head.ColumnCount(); ++c)
    if (!head.Columns(c).Name.empty()) ++named;
  Line(Label(Tr("List %s of %s: %s"),
             {std::to_string(number_ + 1), std::to_string(all_rows_.size()), OneLine(head.Name)}));
  ++number_;
  Line("  " + Label(Tr("Rows: %s at top level, %s in all; MaxID %s"),
                    {std::to_string(row_count), std::to_string(all_rows),
                     std::to_string(head.MaxID)}));
  Line("  " + Label(Tr("Columns: %s named of %s"),
                    {std::to_string(named), std::to_string(head.ColumnCount())}));
  for (int32_t c = 0; c < head.ColumnCount(); ++c) {
    const TvtColumn& column = head.Columns(c);
    if (!column.Name.empty()) Line("    " + std::to_string(c) + " " + OneLine(column.Name));
  }
  if (row_count > 0) Line("  " + Label(Tr("Rows:"), {}));
}

void ShowWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  const std::string indent(static_cast<size_t>(4 + 2 * std::min(depth, kMaxShownDepth)), ' ');
  std::string head = indent + "- ID " + std::to_string(row.id);
  if (depth > kMaxShownDepth) head += Label(Tr(" (level %s)"), {std::to_string(depth + 1)});
  Line(std::move(head));
  for (int32_t c = 0; c < head_->ColumnCount(); ++c) {
    const std::string_view cell = row.cells[static_cast<size_t>(c)];
    const std::string& name = head_->Columns(c).Name;
    if (!cell.empty() && !name.empty()) Line(indent + "  " + OneLine(name) + ": " + OneLine(cell));
  }
}

void ShowWriter::EndList() { head_ = nullptr; }

void WriteShow(const TVTLists& lists, const ShowOptions& options, std::ostream& out) {
  std::vector<int64_t> all_rows;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    int64_t& rows = all_rows.emplace_back(0);
    ForEachRowPreOrder(*lists.GetList(l), [&](const TvtRow&, int32_t) { ++rows; });
  }
  ShowWriter show(options, out, lists.Autor, std::move(all_rows));
  filmfiles::WriteFilmList(show, lists);
}

// ------------------------------------------------------------------ dump

namespace {

// Each CP1251 byte as it stands inside a JSON string: decoded to UTF-8 and
// escaped as the JSON library escapes it. CP1251 has one character per byte,
// so a text is written byte by byte from this table, with no intermediate
// strings (dump's output is identical to the library's escaping of the
// decoded text).
struct JsonByte {
  uint8_t size;
  char bytes[7];
};
const std::array<JsonByte, 256>& JsonBytes() {
  static const std::array<JsonByte, 256> table = [] {
    std::array<JsonByte, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const std::string quoted =
          nlohmann::json(cp::Cp1251ToUtf8(std::string(1, static_cast<char>(b)))).dump();
      const std::string inner = quoted.substr(1, quoted.size() - 2);
      JsonByte& entry = t[static_cast<size_t>(b)];
      entry.size = static_cast<uint8_t>(std::min(inner.size(), sizeof entry.bytes));
      std::memcpy(entry.bytes, inner.data(), entry.size);
    }
    return t;
  }();
  return table;
}

nlohmann::ordered_json ColumnsJson(const TVTList& list) {
  auto columns = nlohmann::ordered_json::array();
  for (int32_t c = 0; c < list.ColumnCount(); ++c) {
    const TvtColumn& column = list.Columns(c);
    columns.push_back({{"Name", cp::Cp1251ToUtf8(column.Name)},
                       {"Width", column.Width},
                       {"Type", column.Type},
                       {"Pattern", cp::Cp1251ToUtf8(column.Pattern)},
                       {"ExtraText", cp::Cp1251ToUtf8(column.ExtraText)},
                       {"NamesWithDot", column.NamesWithDot},
                       {"SecondNames", column.SecondNames}});
  }
  return columns;
}

}  // namespace

DumpWriter::DumpWriter(std::ostream& out, const std::string& autor)
    : out_(out), buf_(std::make_unique<char[]>(kBufferSize)) {
  Put("{\"Autor\":");
  Text(autor);
  Put(",\"Lists\":[");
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
  const auto& table = JsonBytes();
  Put("\"");
  for (const char c : cp1251) {
    if (kBufferSize - pos_ < sizeof(JsonByte::bytes)) Flush(true);
    const JsonByte& e = table[static_cast<unsigned char>(c)];
    std::memcpy(buf_.get() + pos_, e.bytes, sizeof e.bytes);
    pos_ += e.size;
  }
  Put("\"");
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
  Put("{\"Name\":");
  Text(head.Name);
  Put(",\"RowCount\":");
  Number(row_count);
  Put(",\"MaxID\":");
  Number(head.MaxID);
  Put(",\"Columns\":");
  Put(ColumnsJson(head).dump());
  Put(",\"Rows\":[");
  open_ = 0;
}

// Rows arrive in pre-order with their depth; open_ counts the rows whose
// "Children" array is still open. A row at depth d closes the rows below
// depth d first; it follows a sibling exactly when something was closed.
void DumpWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  const bool after_sibling = open_ > depth;
  for (; open_ > depth; --open_) Put("]}");
  if (after_sibling) Put(",");
  Put("{\"ID\":");
  Number(row.id);
  Put(",\"GroupID\":");
  Number(row.group_id);
  Put(",\"Cells\":[");
  for (size_t c = 0; c < row.cells.size(); ++c) {
    if (c > 0) Put(",");
    Text(row.cells[c]);
  }
  Put("],\"Children\":[");
  ++open_;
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
