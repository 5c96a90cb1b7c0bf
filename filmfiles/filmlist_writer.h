// The one row stream of a film list: a writer is made for a film list of so
// many lists by an author, then takes each list's name and columns and its
// rows one after another, and keeps nothing of a row once the row's
// top-level group (the row at depth 0 and its descendants) is written.
// Every reader hands its film list on this way (a binary file as it is read,
// anything else from the model, by WriteFilmList), and every output is a
// writer: the binary and XML files (Save of each format writes the
// in-memory film list through its writer, so a file written row by row and
// one saved from memory are the same bytes), and vlftool's views, tables and
// databases. The converter writes the input list this way, as it reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/vtlist.h"

namespace filmfiles {

// The cells of a row as a writer takes them: views, valid during the call.
using CellViews = std::array<std::string_view, kColumnCount>;

// One row as a writer takes it: cells 0 to 20 are stored.
struct RowRecord {
  int32_t id;
  int32_t group_id;
  const CellViews& cells;
};

// A file's target is opened when the writer is made (AtomicFileWriter: a
// temporary file that replaces the target at Commit()). Destroying a writer
// without Commit() leaves an earlier file of that name untouched and no
// temporary file behind. Every call may throw what the format's Save throws.
class FilmListWriter {
 public:
  virtual ~FilmListWriter() = default;

  // Starts the next list, with the name and the column descriptions of
  // `head` (its rows are not looked at). `rows` is its number of top-level
  // rows when the caller knows it, else -1: the count is then filled in at
  // EndList(), which needs a target that can be patched (see
  // AtomicFileWriter's `hold_direct`).
  virtual void BeginList(const TVTList& head, int32_t rows = -1) = 0;
  // The next row of the list in depth-first pre-order: depth 0 starts a
  // top-level group, depth d > 0 is a child of the last row of depth d - 1.
  // GroupID is written as given.
  virtual void Row(const RowRecord& row, int32_t depth) = 0;
  virtual void EndList() = 0;
  // Ends the film list: a file replaces its target, a text gets its last
  // bytes. Exactly as many lists as announced when the writer was made must
  // have been written.
  virtual void Commit() = 0;
};

// Views of any 22 texts (strings, views, a row's cells).
template <typename Texts>
void ViewCells(const Texts& texts, CellViews& views) {
  for (size_t i = 0; i < views.size(); ++i) views[i] = texts[i];
}

// A row of the model as a writer takes it, its cells viewed through `cells`
// (valid while the row's cells are not assigned).
inline RowRecord RecordOf(const TvtRow& row, CellViews& cells) {
  ViewCells(row.Cells, cells);
  return {row.ID, row.GroupID, cells};
}

// Hands the whole in-memory film list to `writer` and commits it: the one
// replay of the model. `each_row`, when given, is called after each row.
inline void WriteFilmList(FilmListWriter& writer, const TVTLists& lists,
                          void (*each_row)() = nullptr) {
  CellViews cells;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    writer.BeginList(list, list.RowCount());
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      writer.Row(RecordOf(row, cells), depth);
      if (each_row != nullptr) each_row();
    });
    writer.EndList();
  }
  writer.Commit();
}

}  // namespace filmfiles
