// Reads a film list back from the JSON that `vlftool dump` writes (the
// layout is in tools/json_layout.h, its writer in tools/json_writer.h), so that a list edited with jq or a
// script can be written as a film-list file again.
#pragma once

#include <istream>
#include <memory>

#include "model/vtlist.h"

namespace vlftool {

// Reads the whole JSON document from `in`, as a stream: rows go into the film
// list as they arrive, so the memory used beyond the film list itself stays
// small whatever the size of the document. Object keys may come in any order;
// every key of the layout is required, and unknown or repeated keys are
// refused (a misspelt key would otherwise lose data silently).
//
// Everything round-trips: IDs, GroupIDs, MaxID, all 22 columns and cells, so
// that dumping a film-list file and reading the dump back gives the same
// film list and the same file when saved in the format it came from.
//
// Throws VeskError "JsonError" with the JSON path of the fault first, e.g.
// "$.Lists[0].Rows[3].Cells[5]: ...", when the input is not JSON, a value
// has the wrong type, an integer is outside 32 bits (Type: outside 0 to
// 255), a text holds a character CP1251 cannot hold, there are not exactly
// 22 columns or cells, or a RowCount differs from the number of top-level
// rows. Nothing of a refused document escapes.
std::unique_ptr<TVTLists> ReadJsonFilmList(std::istream& in);

}  // namespace vlftool
