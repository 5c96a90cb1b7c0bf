// The JSON of `vlftool dump`, which `convert` reads back: the layout, written
// once here for its writer (json_writer) and its reader (json_reader).
//
//   {"Autor":s,"Lists":[{"Name":s,"RowCount":i,"MaxID":i,
//     "Columns":[22 x {"Name":s,"Width":i,"Type":i,"Pattern":s,"ExtraText":s,
//                      "NamesWithDot":b,"SecondNames":b}],
//     "Rows":[row...]}]}
//   row = {"ID":i,"GroupID":i,"Cells":[22 x s],"Children":[row...]}
//
// One line of UTF-8 ended by LF; texts are decoded from CP1251. RowCount is a
// list's number of top-level rows; a row's children follow it in "Children".
#pragma once

#include <array>
#include <string_view>

namespace vlftool::json_layout {

// The keys of each object, in the order the writer writes them; the reader
// requires every one, in any order.
inline constexpr std::array<std::string_view, 2> kFilmListKeys = {"Autor", "Lists"};
inline constexpr std::array<std::string_view, 5> kListKeys = {"Name", "RowCount", "MaxID",
                                                              "Columns", "Rows"};
inline constexpr std::array<std::string_view, 7> kColumnKeys = {
    "Name", "Width", "Type", "Pattern", "ExtraText", "NamesWithDot", "SecondNames"};
inline constexpr std::array<std::string_view, 4> kRowKeys = {"ID", "GroupID", "Cells",
                                                             "Children"};

// Each key by its place in the arrays above.
enum FilmListKey { kAutor, kLists };
enum ListKey { kListName, kRowCount, kMaxId, kColumns, kRows };
enum ColumnKey { kColumnName, kWidth, kType, kPattern, kExtraText, kNamesWithDot, kSecondNames };
enum RowKey { kId, kGroupId, kCells, kChildren };

}  // namespace vlftool::json_layout
