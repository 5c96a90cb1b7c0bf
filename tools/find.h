// `vlftool find`: the rows of a film list that hold every one of some texts,
// one line per row, for a person at a terminal or for a script.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// The columns a line of `find` shows, in that order: title, signature, disc
// and language when the list has columns of those names, then the other
// named columns in column order.
std::vector<int32_t> ShownColumns(const TVTList& list);

// The column a name or number given on the command line (UTF-8) means in
// `list`: a number 0 to 21, or the first column whose name equals the text
// ignoring letter case. nullopt when there is none.
std::optional<int32_t> ColumnOf(const TVTList& list, const std::string& name_or_number);

}  // namespace vlftool
