// A film list as a table for spreadsheets and scripts: CSV or TSV, UTF-8.
//
// A header line, then one line per row of every list, rows in depth-first
// pre-order: "List" (the list's name, only when there is more than one list),
// "ID", "ParentID" (the ID of the row's parent; empty for a top-level row),
// then the cells of the named columns in column order under their names
// (with all_columns, the unnamed ones too, as "Column N", N from 0). With
// several lists the header holds each column name once, in the order of
// first appearance, and a list's cells go under their column's name; a name
// a list uses twice takes two header columns. Header names are unique: one
// that is already taken (by "List", "ID", "ParentID" or an earlier column)
// gets the first free suffix " (2)", " (3)", ..., so that a reader that keys
// the fields by name (Python's csv.DictReader) gets every column.
//
// With formula_safe, a text of the film list (a cell, a column or list name)
// that starts with '=', '+', '-', '@', tab or CR gets a "'" in front, as
// OWASP advises against formula injection: spreadsheets then show it as
// text. The IDs are the program's own numbers and stay as they are.
//
// CSV follows RFC 4180: fields are separated by commas, lines end in CR LF,
// and a field holding a comma, a double quote, CR or LF is enclosed in
// double quotes, its double quotes doubled; so line breaks inside cells are
// kept exactly.
//
// TSV has no quoting: fields are separated by tabs and lines end in LF, and
// within a field a backslash is written "\\", a tab "\t", LF "\n" and CR "\r"
// (the escapes of PostgreSQL's text format), so every line is one row.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

namespace vlftool {

enum class TableFormat { kCsv, kTsv };

struct TableOptions {
  bool bom = false;          // a UTF-8 byte-order mark first, for spreadsheets that want it
  bool all_columns = false;  // the unnamed columns too, as "Column N"
  bool formula_safe = false;  // texts that a spreadsheet would run get a ' in front
};

void WriteTable(const TVTLists& lists, TableFormat format, const TableOptions& options,
                std::ostream& out);

// The same table as a row-stream writer, one line at a time: the header
// depends on the columns of every list, so their names are given first, list
// by list, in CP1251 (their number is the lists' ColumnCount). The
// constructor writes the header; the lists must then come in that order with
// those columns.
class TableSink final : public filmfiles::FilmListWriter {
 public:
  TableSink(const std::vector<std::vector<std::string>>& column_names, TableFormat format,
            const TableOptions& options, std::ostream& out);
  ~TableSink() override;

  void BeginList(const TVTList& head, int32_t row_count) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override {}
  void Commit() override {}

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vlftool
