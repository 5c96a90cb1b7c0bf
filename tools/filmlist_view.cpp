#include "tools/filmlist_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/one_line.h"

namespace vlftool {

// ------------------------------------------------------------------ show

std::string OneLine(std::string_view text) {
  return ::OneLine(text, {.line_break = " / ", .cp1251 = true});
}

namespace {

class ShowWriter {
 public:
  ShowWriter(const ShowOptions& options, std::ostream& out) : options_(options), out_(out) {}

  // One line of CP1251 text; every CP1251 byte is one character on screen,
  // so the cut counts bytes.
  void Line(std::string line) {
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

 private:
  const ShowOptions& options_;
  std::ostream& out_;
};

void ShowList(const TVTList& list, int32_t number, int32_t list_count, ShowWriter& w) {
  int64_t all_rows = 0;
  ForEachRowPreOrder(list, [&](const TvtRow&, int32_t) { ++all_rows; });
  int named = 0;
  for (int32_t c = 0; c < list.ColumnCount(); ++c)
    if (!list.Columns(c).Name.empty()) ++named;

  w.Line("List " + std::to_string(number) + " of " + std::to_string(list_count) + ": " +
         OneLine(list.Name));
  w.Line("  Rows: " + std::to_string(list.RowCount()) + " at top level, " +
         std::to_string(all_rows) + " in all; MaxID " + std::to_string(list.MaxID));
  w.Line("  Columns: " + std::to_string(named) + " named of " +
         std::to_string(list.ColumnCount()));
  for (int32_t c = 0; c < list.ColumnCount(); ++c) {
    const TvtColumn& column = list.Columns(c);
    if (!column.Name.empty()) w.Line("    " + std::to_string(c) + " " + OneLine(column.Name));
  }
  if (list.RowCount() == 0) return;
  w.Line("  Rows:");
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
    const std::string indent(static_cast<size_t>(4 + 2 * std::min(depth, kMaxShownDepth)), ' ');
    std::string head = indent + "- ID " + std::to_string(row.ID);
    if (depth > kMaxShownDepth) head += " (level " + std::to_string(depth + 1) + ")";
    w.Line(std::move(head));
    for (int32_t c = 0; c < list.ColumnCount(); ++c) {
      const std::string& cell = row.Cells[static_cast<size_t>(c)];
      const std::string& name = list.Columns(c).Name;
      if (!cell.empty() && !name.empty()) w.Line(indent + "  " + OneLine(name) + ": " + OneLine(cell));
    }
  });
}

}  // namespace

void WriteShow(const TVTLists& lists, const ShowOptions& options, std::ostream& out) {
  ShowWriter w(options, out);
  w.Line("Author: " + OneLine(lists.Autor));
  w.Line("Lists: " + std::to_string(lists.ListCount()));
  for (int32_t l = 0; l < lists.ListCount(); ++l)
    ShowList(*lists.GetList(l), l + 1, lists.ListCount(), w);
}

// ------------------------------------------------------------------ dump

namespace {

// A CP1251 text as a JSON string.
std::string JsonText(std::string_view cp1251) {
  return nlohmann::json(cp::Cp1251ToUtf8(cp1251)).dump();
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

void DumpRows(const TVTList& list, std::ostream& out) {
  // Rows arrive in pre-order with their depth; `open` counts the rows whose
  // "Children" array is still open. A row at depth d closes the rows below
  // depth d first; it follows a sibling exactly when something was closed.
  int32_t open = 0;
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
    const bool after_sibling = open > depth;
    for (; open > depth; --open) out << "]}";
    if (after_sibling) out << ',';
    out << "{\"ID\":" << row.ID << ",\"GroupID\":" << row.GroupID << ",\"Cells\":[";
    for (size_t c = 0; c < row.Cells.size(); ++c) {
      if (c > 0) out << ',';
      out << JsonText(row.Cells[c]);
    }
    out << "],\"Children\":[";
    ++open;
  });
  for (; open > 0; --open) out << "]}";
}

}  // namespace

void WriteDump(const TVTLists& lists, std::ostream& out) {
  out << "{\"Autor\":" << JsonText(lists.Autor) << ",\"Lists\":[";
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    if (l > 0) out << ',';
    out << "{\"Name\":" << JsonText(list.Name) << ",\"RowCount\":" << list.RowCount()
        << ",\"MaxID\":" << list.MaxID << ",\"Columns\":" << ColumnsJson(list).dump()
        << ",\"Rows\":[";
    DumpRows(list, out);
    out << "]}";
  }
  out << "]}\n";
}

}  // namespace vlftool
