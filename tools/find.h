// `vlftool find`: the rows of a film list that hold every one of some texts,
// one line per row, for a person at a terminal or for a script.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"
#include "platform/console.h"

namespace vlftool {

struct FindOptions {
  // The texts to find, UTF-8 as typed; every one must occur in the row (in
  // any of the searched cells, not necessarily the same one), ignoring the
  // letter case of Latin and Cyrillic letters.
  std::vector<std::string> texts;
  // Columns to search, each a column name (letter case ignored) or number
  // 0 to 21; none means the named columns.
  std::vector<std::string> columns;
  Console::Encoding encoding = Console::Encoding::kUtf8;
  // Characters per line; 0 shows every line whole (not a terminal).
  size_t width = 0;
};

// Writes one line per matching row, rows in pre-order list by list: the list
// name (only when there are several lists), the row's ID, then the cells of
// the named columns separated by " | ": title, signature, disc and language
// first when the list has columns of those names, then the other named
// columns in column order. On a terminal a line longer than the width is
// cut and ends in "...". Line breaks and control characters in cells are
// shown as in `show`. Returns the number of matching rows. Throws VeskError
// "UsageError" for a column that no list has; a text holding a character
// CP1251 cannot hold matches nothing.
int64_t WriteMatches(const TVTLists& lists, const FindOptions& options, std::ostream& out);

// The same search as a row-stream writer: every list's column names
// (CP1251) are needed first, since a column no list has is refused before
// any line. The constructor throws as WriteMatches does; the lists must then
// come in that order.
class MatchSink final : public filmfiles::FilmListWriter {
 public:
  MatchSink(const std::vector<std::vector<std::string>>& column_names, const FindOptions& options,
            std::ostream& out);

  void BeginList(const TVTList& head, int32_t row_count) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override {}
  void Commit() override {}

  // The matching rows so far.
  int64_t Matches() const { return matches_; }

 private:
  const FindOptions& options_;
  std::ostream& out_;
  std::vector<std::string> texts_;  // lower case CP1251
  bool impossible_ = false;         // a text no cell can hold
  bool named_lists_;                // lines start with the list's name
  bool skipped_ = false;            // the current list has nothing to search
  std::vector<int32_t> searched_;
  std::vector<int32_t> shown_;
  std::string list_prefix_;
  std::string lowered_;
  int64_t matches_ = 0;
};

// The columns a line of `find` shows, in that order: title, signature, disc
// and language when the list has columns of those names, then the other
// named columns in column order.
std::vector<int32_t> ShownColumns(const TVTList& list);

// The column a name or number given on the command line (UTF-8) means in
// `list`: a number 0 to 21, or the first column whose name equals the text
// ignoring letter case. nullopt when there is none.
std::optional<int32_t> ColumnOf(const TVTList& list, const std::string& name_or_number);

}  // namespace vlftool
