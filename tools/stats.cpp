/*
 * Counts how often each value of a few facets (language, translator, audio codec and so on) occurs
 * in each film list, and prints the counts as a text table, JSON or CSV. CountFilmList first
 * settles which cell holds each facet in a list, then walks the rows, splits those cells into
 * values and tallies them. Tallying works on CP1251 text and the results are UTF-8. WriteStats
 * only formats those results, so its `top` limit shortens the output without changing a count.
 */
#include "tools/stats.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/codepage.h"
#include "platform/i18n.h"

namespace vlftool {

namespace {

// How a cell breaks into values. An audio cell holds codecs, a comma, then layouts, with slashes
// inside each part: "AC3/DTS, 5.1/2.0" gives the codecs AC3 and DTS and the layouts 5.1 and 2.0.
enum class Split { kWhole, kCommas, kAudioCodecs, kAudioLayouts };

struct Facet {
  const char* name;
  const char* column;  // as the converter names it (UTF-8)
  // Read only when no column has the name above and this one has no name.
  int cell;            // the converter's cell
  Split split;
};

// The order here is the order of the facets in every output format.
constexpr Facet kFacets[] = {
    // The names are the keys of json and csv; the text table translates them.
    {TrNoop("disc type"), "Носитель", 10, Split::kWhole},
    {TrNoop("kind"), "Вид", 17, Split::kWhole},
    {TrNoop("language"), "Язык", 8, Split::kCommas},
    {TrNoop("audio codec"), "Аудио", 6, Split::kAudioCodecs},
    {TrNoop("audio layout"), "Аудио", 6, Split::kAudioLayouts},
    {TrNoop("translator"), "Переводчик", 9, Split::kCommas},
    {TrNoop("company"), "Фирма", 18, Split::kWhole},
};
constexpr size_t kFacetCount = std::size(kFacets);

std::string_view Trimmed(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  // Blank text has no first character to keep, and the substr below must not start at npos.
  if (start == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

// Calls take(value) for each part of `text` between separators.
template <typename Take>
void EachPart(std::string_view text, char separator, Take&& take) {
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    take(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // The part after the last separator is handed on before stopping, so "a," gives "a" and an
    // empty part, and empty text gives one empty part.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The n-th comma-separated part (from 0), or empty.
std::string_view Part(std::string_view text, size_t n) {
  size_t i = 0;
  std::string_view found;
  EachPart(text, ',', [&](std::string_view part) {
    if (i++ == n) found = part;
  });
  return found;
}

// Blank parts are dropped, but repeats are not merged: "a, ,a" calls take("a") twice, so the
// counts are of occurrences, not of rows. The views passed on point into `cell`.
template <typename Take>
void EachValue(std::string_view cell, Split split, Take&& take) {
  const auto put = [&](std::string_view v) {
    v = Trimmed(v);
    if (!v.empty()) take(v);
  };
  switch (split) {
    case Split::kWhole: put(cell); break;
    case Split::kCommas: EachPart(cell, ',', put); break;
    case Split::kAudioCodecs: EachPart(Part(cell, 0), '/', put); break;
    case Split::kAudioLayouts: EachPart(Part(cell, 1), '/', put); break;
  }
}

// The cell each facet reads in `list`, or -1.
std::array<int, kFacetCount> FacetCells(const TVTList& list) {
  std::array<int, kFacetCount> cells;
  for (size_t f = 0; f < kFacetCount; ++f) {
    // Column names are stored in CP1251, so the UTF-8 name is converted before comparing.
    const std::string name = cp::Text(kFacets[f].column);
    int found = -1;
    // Stops at the first match, so of two columns with the same name the lower one is used.
    for (int32_t c = 0; c < list.ColumnCount() && found < 0; ++c)
      if (list.Columns(c).Name == name) found = c;
    // A column with some other name is not used as the fallback, since its cells would be counted
    // under the wrong facet.
    if (found < 0 && list.Columns(kFacets[f].cell).Name.empty()) found = kFacets[f].cell;
    cells[f] = found;
  }
  return cells;
}

}  // namespace

std::vector<ListStats> CountFilmList(const TVTLists& lists) {
  std::vector<ListStats> result;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    ListStats stats;
    stats.name = cp::Cp1251ToUtf8(list.Name);
    // Top-level rows only; `discs` below counts the rows at every depth.
    stats.rows = list.RowCount();
    const auto cells = FacetCells(list);
    // Counted by the CP1251 text; converted once per distinct value.
    std::array<std::map<std::string, int64_t, std::less<>>, kFacetCount> counts;
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t) {
      ++stats.discs;
      for (size_t f = 0; f < kFacetCount; ++f) {
        // The facet still appears in the result, with no values.
        if (cells[f] < 0) continue;
        EachValue(row.Cells[static_cast<size_t>(cells[f])], kFacets[f].split,
                  [&](std::string_view v) {
                    // The map's std::less<> lets find() take the view as it is; a string is made
                    // only for a value not met before.
                    auto& m = counts[f];
                    if (auto it = m.find(v); it != m.end()) ++it->second;
                    else m.emplace(std::string(v), 1);
                  });
      }
    });
    for (size_t f = 0; f < kFacetCount; ++f) {
      FacetCounts facet;
      facet.name = kFacets[f].name;
      for (const auto& [value, n] : counts[f]) facet.values.push_back({cp::Cp1251ToUtf8(value), n});
      // Most frequent first. Being stable, the sort leaves equal counts in the map's byte order: a
      // 3, b 5, c 3 becomes b, a, c.
      std::stable_sort(facet.values.begin(), facet.values.end(),
                       [](const ValueCount& a, const ValueCount& b) { return a.count > b.count; });
      stats.facets.push_back(std::move(facet));
    }
    result.push_back(std::move(stats));
  }
  return result;
}

namespace {

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so "Вид" is 3 although it
// takes 6 bytes.
size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string CsvField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string q = "\"";
  for (const char c : field) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// A value on one line of the text table: control characters become blanks.
std::string OneLineValue(std::string_view value) {
  std::string line(value);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

}  // namespace

void WriteStats(const std::vector<ListStats>& stats, StatsFormat format, size_t top,
                std::ostream& out) {
  const auto shown = [top](const FacetCounts& facet) {
    // A `top` of 0 means every value.
    return top == 0 ? facet.values.size() : std::min(top, facet.values.size());
  };
  switch (format) {
    case StatsFormat::kText: {
      for (size_t l = 0; l < stats.size(); ++l) {
        const ListStats& s = stats[l];
        if (l > 0) out << '\n';
        out << i18n::Fill(Tr("List %s of %s: %s"),
                          {std::to_string(l + 1), std::to_string(stats.size()), OneLineValue(s.name)})
            << '\n'
            << "  "
            << i18n::Fill(Tr("rows %s, discs %s"), {std::to_string(s.rows), std::to_string(s.discs)})
            << '\n';
        // One column of counts for the whole list.
        size_t width = 0;
        size_t count_width = 1;
        for (const FacetCounts& f : s.facets)
          for (size_t i = 0; i < shown(f); ++i) {
            // Measured over the same values, in the same one-line form, as are printed below;
            // otherwise the unsigned subtractions in the padding could wrap around.
            width = std::max(width, Characters(OneLineValue(f.values[i].value)));
            count_width = std::max(count_width, std::to_string(f.values[i].count).size());
          }
        for (const FacetCounts& f : s.facets) {
          out << Tr(f.name.c_str()) << (f.values.empty() ? Tr(" (none)") : "") << '\n';
          for (size_t i = 0; i < shown(f); ++i) {
            const std::string value = OneLineValue(f.values[i].value);
            const std::string count = std::to_string(f.values[i].count);
            // The widest value is followed by two blanks, and counts are aligned right: with a
            // width of 10, a value of 3 characters gets 9 blanks.
            out << "  " << value << std::string(width - Characters(value) + 2, ' ')
                << std::string(count_width - count.size(), ' ') << count << '\n';
          }
          if (shown(f) < f.values.size())
            out << "  " << i18n::Fill(Tr("(%s more)"), {std::to_string(f.values.size() - shown(f))})
                << '\n';
        }
      }
      break;
    }
    case StatsFormat::kJson: {
      nlohmann::ordered_json doc;
      doc["lists"] = nlohmann::ordered_json::array();
      for (const ListStats& s : stats) {
        nlohmann::ordered_json list;
        list["name"] = s.name;
        list["rows"] = s.rows;
        list["discs"] = s.discs;
        list["counts"] = nlohmann::ordered_json::object();
        for (const FacetCounts& f : s.facets) {
          // Assigned before the loop, so a facet without values is written as an empty array
          // rather than null.
          auto& values = list["counts"][f.name] = nlohmann::ordered_json::array();
          for (size_t i = 0; i < shown(f); ++i)
            values.push_back({{"value", f.values[i].value}, {"count", f.values[i].count}});
        }
        doc["lists"].push_back(std::move(list));
      }
      // Written compactly on one line; bytes that are not valid UTF-8 are replaced, where the
      // default handler would throw.
      out << doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
      break;
    }
    case StatsFormat::kCsv: {
      out << "list,facet,value,count\r\n";
      for (const ListStats& s : stats) {
        const std::string name = CsvField(s.name);
        // The totals go out as facets with an empty value, which keeps four fields in each record.
        out << name << ",rows,," << s.rows << "\r\n" << name << ",discs,," << s.discs << "\r\n";
        for (const FacetCounts& f : s.facets)
          for (size_t i = 0; i < shown(f); ++i)
            out << name << ',' << CsvField(f.name) << ',' << CsvField(f.values[i].value) << ','
                << f.values[i].count << "\r\n";
      }
      break;
    }
  }
}

}  // namespace vlftool
