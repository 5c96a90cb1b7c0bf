// `vlftool stats`: how many rows and discs each list has, and how often each
// value of the columns a collector asks about occurs (disc type, kind,
// language, audio codec and layout, translator, company).
//
// A column is found by its name as the converter gives it ("Носитель",
// "Язык", ...); failing that, by the cell the converter fills when that
// column is unnamed there (kind, which the converter leaves unnamed, is cell
// 17). Every row counts, children too, since every row stands for a disc;
// `rows` counts the top-level rows. Lists of several values are split:
// languages and translators at commas, the audio remark ("DD/DTS, 5.1/2.0,
// дубляж") into its codecs (first part, at slashes) and its layouts (second
// part, at slashes). Blanks around values are dropped, empty values not
// counted.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "model/vtlist.h"

namespace vlftool {

struct ValueCount {
  std::string value;  // UTF-8
  int64_t count = 0;
};

struct FacetCounts {
  std::string name;                // "disc type", "kind", ...
  std::vector<ValueCount> values;  // largest count first, then by value
};

struct ListStats {
  std::string name;  // UTF-8
  int64_t rows = 0;  // top-level
  int64_t discs = 0;  // rows at any depth
  std::vector<FacetCounts> facets;  // always the same facets, in the same order
};

std::vector<ListStats> CountFilmList(const TVTLists& lists);

enum class StatsFormat { kText, kJson, kCsv };

// Writes the counts, at most `top` values per facet (0: all). Text: per list
// a line with its name and counts, then per facet its name and its values
// under it, counts right-aligned in one column. JSON: {"lists":[{"name",
// "rows","discs","counts":{facet:[{"value","count"}]}}]}, one line. CSV
// (RFC 4180, CR LF): list,facet,value,count; a list's rows and discs are
// the lines of facets "rows" and "discs" with an empty value.
void WriteStats(const std::vector<ListStats>& stats, StatsFormat format, size_t top,
                std::ostream& out);

}  // namespace vlftool
