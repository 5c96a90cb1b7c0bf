// `vlftool diff`: what a new edition of a film list adds, removes and
// changes, row by row, with rows matched by a key column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"
#include "platform/console.h"

namespace vlftool {

// Lists are paired by position; a list that only one side has is compared
// with an empty list. Within a pair, rows are matched by the text of a key
// column: the column given (a name, letter case ignored, or a number 0 to
// 21; "ID" means the row ID unless a column has that name), else the column
// named "Сигнатура" when both lists have one, else the row ID. A key that
// occurs more than once in a list is reported; its rows are matched in
// order of occurrence (first with first), never merged.
//
// Compared: the author, list names, column descriptions, and of matched rows
// their cells 0 to 21 and their parent (by the parent's key). Row IDs are not
// compared when rows are matched by a column: editions renumber them.
struct CellChange {
  int32_t column;
  std::string old_text;  // CP1251
  std::string new_text;
};

struct RowChange {
  std::string key;  // CP1251
  int32_t old_id;
  int32_t new_id;
  std::vector<CellChange> cells;
  bool parent_changed = false;
  std::string old_parent;  // key of the parent; empty at the top level
  std::string new_parent;
};

// A row added or removed: its key, ID and title (CP1251).
struct RowRef {
  std::string key;
  int32_t id;
  std::string title;
};

struct Duplicate {
  bool in_new;  // false: in the old film list
  std::string key;
  std::vector<int32_t> ids;
};

struct ListDiff {
  int32_t index;        // 0-based position
  std::string name;     // of the new list (the old one when only it exists), CP1251
  std::string old_name;
  bool name_changed = false;
  std::string key_name;  // UTF-8: the key column's name, or "ID"
  std::vector<std::string> column_names;  // of the new list, CP1251, for the reports
  std::vector<int32_t> changed_columns;   // descriptions that differ
  std::vector<std::string> old_column_names;
  std::vector<RowRef> removed;  // old pre-order
  std::vector<RowRef> added;    // new pre-order
  std::vector<RowChange> changed;
  std::vector<Duplicate> duplicates;

  bool Equal() const {
    return !name_changed && changed_columns.empty() && removed.empty() && added.empty() &&
           changed.empty();
  }
};

struct FilmListDiff {
  bool author_changed = false;
  std::string old_author;
  std::string new_author;
  std::vector<ListDiff> lists;  // every list pair

  bool Equal() const {
    if (author_changed) return false;
    for (const ListDiff& l : lists)
      if (!l.Equal()) return false;
    return true;
  }
};

// The result holds copies of what it reports, nothing pointing into the
// film lists. Throws VeskError "UsageError" when the key column asked for is
// missing from a list of a pair.
FilmListDiff Compare(const TVTLists& old_lists, const TVTLists& new_lists,
                     const std::optional<std::string>& key);

// A side of the comparison, read twice: once for each row's key, parent and
// a digest of its cells, then for the rows the report names, so that memory
// holds a few dozen bytes per row and the reported rows, not the lists.
class DiffSource {
 public:
  virtual ~DiffSource() = default;
  // The author and the lists with their names and columns (their rows need
  // not be there). Before the first Play the column names suffice; after
  // it, everything is there.
  virtual const TVTLists& Heads() const = 0;
  // Rows of all lists at any depth.
  virtual int64_t RowCount() const = 0;
  using RowFn =
      std::function<void(int32_t list, const filmfiles::RowRecord& row, int32_t depth)>;
  // Every row of every list, list by list, each in depth-first pre-order.
  virtual void Play(const RowFn& row) = 0;
};

// The film list at `path` opened for its rows (OpenFilmList): a binary file
// named by its path is read as it is played, any other input is loaded.
// Throws as OpenFilmList does.
std::unique_ptr<DiffSource> OpenDiffSource(const std::string& path);

// Compare of what the two sources hold: the same result.
FilmListDiff Compare(DiffSource& old_side, DiffSource& new_side,
                     const std::optional<std::string>& key);

// How many rows a list pair removes, adds and changes.
struct RowCounts {
  size_t removed = 0;
  size_t added = 0;
  size_t changed = 0;
};

// Equal() of a list whose rows are not there yet, from their counts.
bool ListEqual(const ListDiff& heads, const RowCounts& rows);

// The report as the comparison finds it, so that it can be written without
// holding the rows it names: memory then holds what the first reading keeps
// whatever the number of rows reported. Calls come in report order:
// Begin, then for each list in turn BeginList, its removed rows (old
// pre-order), its added rows and its changed rows (new pre-order), EndList;
// then End.
class DiffWriter {
 public:
  virtual ~DiffWriter() = default;
  // Everything but the rows (the lists' removed, added and changed are
  // empty), with what each list will get.
  virtual void Begin(const FilmListDiff& heads, const std::vector<RowCounts>& rows) = 0;
  virtual void BeginList(size_t list) = 0;
  virtual void Removed(const RowRef& row) = 0;
  virtual void Added(const RowRef& row) = 0;
  virtual void Changed(const RowChange& row) = 0;
  virtual void EndList() = 0;
  virtual void End() = 0;
};

// Compare of the two sources, reported to `report` once both are read (a
// failure while reading writes nothing). The rows it reports wait in a
// temporary file (platform/temp_files) once they take more than a
// megabyte. Returns whether the film lists are equal.
bool Compare(DiffSource& old_side, DiffSource& new_side, const std::optional<std::string>& key,
             DiffWriter& report);

// The report for a person, in the console's encoding: one line per added
// ("+"), removed ("-") and changed ("~") row, the changed cells beneath as
// "column: old → new", duplicates, and a closing count. Nothing for equal
// film lists but the count line.
std::unique_ptr<DiffWriter> MakeDiffTextWriter(Console::Encoding encoding, std::ostream& out);
void WriteDiffText(const FilmListDiff& diff, Console::Encoding encoding, std::ostream& out);

// The same as one JSON object (UTF-8), for scripts:
//   {"equal":b,"author":{"old":s,"new":s}?,"lists":[{"list":i,"name":s,"key":s,
//     "name_change":{"old":s,"new":s}?,"columns":[{"column":i,"old":s,"new":s}],
//     "removed":[row],"added":[row],
//     "changed":[{"key":s,"old_id":i,"new_id":i,"cells":[{"column":i,"name":s,
//                 "old":s,"new":s}],"parent":{"old":s,"new":s}?}],
//     "duplicates":[{"in":"old"|"new","key":s,"ids":[i]}]}]}
//   row = {"key":s,"id":i,"title":s}
// Only lists with something to report appear.
std::unique_ptr<DiffWriter> MakeDiffJsonWriter(std::ostream& out);
void WriteDiffJson(const FilmListDiff& diff, std::ostream& out);

}  // namespace vlftool
