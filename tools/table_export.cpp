#include "tools/table_export.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace vlftool {

namespace {

// Whether a byte needs care in a CSV field (quoting) or a TSV one (an escape).
constexpr bool IsCsvSpecial(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }
constexpr bool IsTsvSpecial(char c) { return c == '\\' || c == '\t' || c == '\n' || c == '\r'; }

void PutCsvField(std::string_view field, std::string& line) {
  // One look at each byte: most fields need no quotes.
  if (std::none_of(field.begin(), field.end(), IsCsvSpecial)) {
    line += field;
    return;
  }
  line += '"';
  for (size_t start = 0;;) {
    const size_t quote = field.find('"', start);
    line.append(field.substr(start, quote == std::string_view::npos ? quote : quote + 1 - start));
    if (quote == std::string_view::npos) break;
    line += '"';
    start = quote + 1;
  }
  line += '"';
}

void PutTsvField(std::string_view field, std::string& line) {
  // The runs between the bytes that take an escape go as they are.
  for (auto run = field.begin();;) {
    const auto special = std::find_if(run, field.end(), IsTsvSpecial);
    line.append(run, special);
    if (special == field.end()) return;
    switch (*special) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      default: line += "\\r"; break;
    }
    run = special + 1;
  }
}

}  // namespace

// Members of TableSink::State, so not in the anonymous namespace.
namespace table {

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

}  // namespace table

namespace {

using table::Layout;
using table::TableWriter;

Layout MakeLayout(const std::vector<std::vector<std::string>>& column_names,
                  const TableOptions& options) {
  Layout layout;
  if (column_names.size() > 1) layout.header.push_back("List");
  layout.header.push_back("ID");
  layout.header.push_back("ParentID");
  // Header indexes of each column name, in order of appearance.
  std::map<std::string, std::vector<int>> by_name;
  for (const std::vector<std::string>& names : column_names) {
    std::vector<int>& slot = layout.slot.emplace_back(names.size(), -1);
    std::map<std::string, size_t> seen;  // occurrences of each name in this list
    for (size_t c = 0; c < names.size(); ++c) {
      const std::string& name = names[c];
      if (name.empty() && !options.all_columns) continue;
      const std::string title = name.empty() ? "Column " + std::to_string(c) : cp::Cp1251ToUtf8(name);
      std::vector<int>& places = by_name[title];
      const size_t occurrence = seen[title]++;
      if (occurrence == places.size()) {
        places.push_back(static_cast<int>(layout.header.size()));
        layout.header.push_back(title);
      }
      slot[c] = places[occurrence];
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

// Whether a spreadsheet would take the text for a formula.
bool NeedsFormulaQuote(std::string_view text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

// The text made plain text for a spreadsheet.
std::string FormulaSafe(std::string text) {
  if (NeedsFormulaQuote(text)) text.insert(text.begin(), '\'');
  return text;
}

}  // namespace

struct TableSink::State {
  State(TableFormat format, std::ostream& out) : writer(format, out) {}

  // The IDs are this program's numbers; everything else comes from the file.
  std::string Text(std::string utf8) const {
    return formula_safe ? FormulaSafe(std::move(utf8)) : utf8;
  }

  TableWriter writer;
  bool formula_safe = false;
  bool named_lists = false;  // a "List" column first
  Layout layout;
  std::vector<std::string> fields;  // of the row being written
  std::vector<int32_t> ancestors;   // IDs of the rows above the current one
  size_t list = 0;                  // the next list's index
  const std::vector<int>* slot = nullptr;
  std::string list_name;
};

TableSink::TableSink(const std::vector<std::vector<std::string>>& column_names, TableFormat format,
                     const TableOptions& options, std::ostream& out)
    : state_(std::make_unique<State>(format, out)) {
  State& s = *state_;
  s.formula_safe = options.formula_safe;
  s.named_lists = column_names.size() > 1;
  if (options.bom) out << "\xEF\xBB\xBF";
  s.layout = MakeLayout(column_names, options);
  for (size_t i = s.named_lists ? 3 : 2; i < s.layout.header.size(); ++i)
    s.layout.header[i] = s.Text(std::move(s.layout.header[i]));
  s.writer.Line(s.layout.header);
  s.fields.resize(s.layout.header.size());
}

TableSink::~TableSink() = default;

void TableSink::BeginList(const TVTList& head, int32_t) {
  State& s = *state_;
  if (s.list >= s.layout.slot.size()) throw std::logic_error("TableSink: more lists than announced");
  s.slot = &s.layout.slot[s.list++];
  if (static_cast<size_t>(head.ColumnCount()) != s.slot->size())
    throw std::logic_error("TableSink: other columns than announced");
  s.list_name = s.Text(cp::Cp1251ToUtf8(head.Name));
  s.ancestors.clear();
}

void TableSink::Row(const filmfiles::RowRecord& row, int32_t depth) {
  State& s = *state_;
  s.ancestors.resize(static_cast<size_t>(depth));
  for (auto& f : s.fields) f.clear();
  size_t i = 0;
  if (s.named_lists) s.fields[i++] = s.list_name;
  s.fields[i++] = std::to_string(row.id);
  s.fields[i++] = depth > 0 ? std::to_string(s.ancestors.back()) : "";
  for (size_t c = 0; c < s.slot->size(); ++c)
    if (const int slot = (*s.slot)[c]; slot >= 0) {
      // Into the field's own buffer, which the next row reuses.
      std::string& field = s.fields[static_cast<size_t>(slot)];
      cp::AppendCp1251AsUtf8(field, row.cells[c]);
      if (s.formula_safe && NeedsFormulaQuote(field)) field.insert(field.begin(), '\'');
    }
  s.writer.Line(s.fields);
  s.ancestors.push_back(row.id);
}

void WriteTable(const TVTLists& lists, TableFormat format, const TableOptions& options,
                std::ostream& out) {
  std::vector<std::vector<std::string>> column_names;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    std::vector<std::string>& names = column_names.emplace_back();
    for (int32_t c = 0; c < list.ColumnCount(); ++c) names.push_back(list.Columns(c).Name);
  }
  TableSink sink(column_names, format, options, out);
  filmfiles::WriteFilmList(sink, lists);
}

}  // namespace vlftool
