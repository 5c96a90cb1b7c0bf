#include "tools/table_export.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "tools/progress.h"

namespace vlftool {

namespace {

void PutCsvField(std::string_view field, std::string& line) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += field;
    return;
  }
  line += '"';
  for (const char c : field) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

void PutTsvField(std::string_view field, std::string& line) {
  for (const char c : field) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
}

class TableWriter {
 public:
  TableWriter(TableFormat format, std::ostream& out) : format_(format), out_(out) {}

  // One line of UTF-8 fields.
  void Line(const std::vector<std::string>& fields) {
    line_.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line_ += format_ == TableFormat::kCsv ? ',' : '\t';
      if (format_ == TableFormat::kCsv) PutCsvField(fields[i], line_);
      else PutTsvField(fields[i], line_);
    }
    line_ += format_ == TableFormat::kCsv ? "\r\n" : "\n";
    out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  }

 private:
  TableFormat format_;
  std::ostream& out_;
  std::string line_;
};

// Which header column each list's columns go to (-1: not exported).
struct Layout {
  std::vector<std::string> header;
  std::vector<std::vector<int>> slot;  // [list][column]
};

Layout MakeLayout(const TVTLists& lists, const TableOptions& options) {
  Layout layout;
  if (lists.ListCount() > 1) layout.header.push_back("List");
  layout.header.push_back("ID");
  layout.header.push_back("ParentID");
  // Header indexes of each column name, in order of appearance.
  std::map<std::string, std::vector<int>> by_name;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    std::vector<int>& slot = layout.slot.emplace_back(static_cast<size_t>(list.ColumnCount()), -1);
    std::map<std::string, size_t> seen;  // occurrences of each name in this list
    for (int32_t c = 0; c < list.ColumnCount(); ++c) {
      const std::string& name = list.Columns(c).Name;
      if (name.empty() && !options.all_columns) continue;
      const std::string title = name.empty() ? "Column " + std::to_string(c) : cp::Cp1251ToUtf8(name);
      std::vector<int>& places = by_name[title];
      const size_t occurrence = seen[title]++;
      if (occurrence == places.size()) {
        places.push_back(static_cast<int>(layout.header.size()));
        layout.header.push_back(title);
      }
      slot[static_cast<size_t>(c)] = places[occurrence];
    }
  }
  // Every name once: a taken name gets the first free suffix.
  std::set<std::string> taken;
  for (std::string& name : layout.header) {
    if (taken.insert(name).second) continue;
    for (int n = 2;; ++n) {
      std::string numbered = name + " (" + std::to_string(n) + ")";
      if (taken.insert(numbered).second) {
        name = std::move(numbered);
        break;
      }
    }
  }
  return layout;
}

// A text a spreadsheet would take for a formula, made plain text.
std::string FormulaSafe(std::string text) {
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
    text.insert(text.begin(), '\'');
  return text;
}

}  // namespace

void WriteTable(const TVTLists& lists, TableFormat format, const TableOptions& options,
                std::ostream& out) {
  if (options.bom) out << "\xEF\xBB\xBF";
  Layout layout = MakeLayout(lists, options);
  // The IDs are this program's numbers; everything else comes from the file.
  const auto text = [&](std::string utf8) {
    return options.formula_safe ? FormulaSafe(std::move(utf8)) : utf8;
  };
  for (size_t i = lists.ListCount() > 1 ? 3 : 2; i < layout.header.size(); ++i)
    layout.header[i] = text(std::move(layout.header[i]));
  TableWriter writer(format, out);
  writer.Line(layout.header);
  std::vector<std::string> fields(layout.header.size());
  std::vector<int32_t> ancestors;  // IDs of the rows above the current one
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    const std::string list_name = text(cp::Cp1251ToUtf8(list.Name));
    const std::vector<int>& slot = layout.slot[static_cast<size_t>(l)];
    ancestors.clear();
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      progress::Row();
      ancestors.resize(static_cast<size_t>(depth));
      for (auto& f : fields) f.clear();
      size_t i = 0;
      if (lists.ListCount() > 1) fields[i++] = list_name;
      fields[i++] = std::to_string(row.ID);
      fields[i++] = depth > 0 ? std::to_string(ancestors.back()) : "";
      for (int32_t c = 0; c < list.ColumnCount(); ++c)
        if (const int s = slot[static_cast<size_t>(c)]; s >= 0)
          fields[static_cast<size_t>(s)] = text(cp::Cp1251ToUtf8(row.Cells[static_cast<size_t>(c)]));
      writer.Line(fields);
      ancestors.push_back(row.ID);
    });
  }
}

}  // namespace vlftool
