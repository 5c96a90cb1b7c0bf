#include "tools/find.h"

#include <algorithm>
#include <string_view>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/errors.h"
#include "tools/filmlist_view.h"
#include "tools/progress.h"

namespace vlftool {

namespace {

// The columns shown first when a list has them: title, signature, disc,
// language (the converter's names).
const std::vector<std::string>& PreferredColumns() {
  static const std::vector<std::string> names = {cp::Text("Название"), cp::Text("Сигнатура"),
                                                 cp::Text("Носитель"), cp::Text("Язык")};
  return names;
}

// UTF-8 -> CP1251, or nullopt when a character has no CP1251 byte.
std::optional<std::string> StrictCp1251(std::string_view utf8) {
  std::string out;
  for (size_t pos = 0; pos < utf8.size();) {
    const int byte = cp::FromUnicode(cp::DecodeUtf8(utf8, pos));
    if (byte < 0) return std::nullopt;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

}  // namespace

std::vector<int32_t> ShownColumns(const TVTList& list) {
  std::vector<int32_t> shown;
  for (const std::string& name : PreferredColumns())
    for (int32_t c = 0; c < list.ColumnCount(); ++c)
      if (list.Columns(c).Name == name) {
        shown.push_back(c);
        break;
      }
  for (int32_t c = 0; c < list.ColumnCount(); ++c)
    if (!list.Columns(c).Name.empty() && std::find(shown.begin(), shown.end(), c) == shown.end())
      shown.push_back(c);
  return shown;
}

std::optional<int32_t> ColumnOf(const TVTList& list, const std::string& name_or_number) {
  if (!name_or_number.empty() && name_or_number.size() <= 2 &&
      std::all_of(name_or_number.begin(), name_or_number.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const int32_t number = std::stoi(name_or_number);
    if (number < list.ColumnCount()) return number;
    return std::nullopt;
  }
  const auto name = StrictCp1251(name_or_number);
  if (!name) return std::nullopt;
  const std::string wanted = cp::AnsiLowerCase(*name);
  for (int32_t c = 0; c < list.ColumnCount(); ++c)
    if (!list.Columns(c).Name.empty() && cp::AnsiLowerCase(list.Columns(c).Name) == wanted)
      return c;
  return std::nullopt;
}

int64_t WriteMatches(const TVTLists& lists, const FindOptions& options, std::ostream& out) {
  // Every list must know every column asked for, or the search would
  // quietly look elsewhere.
  for (const std::string& column : options.columns) {
    bool known = false;
    for (int32_t l = 0; l < lists.ListCount(); ++l)
      known = known || ColumnOf(*lists.GetList(l), column).has_value();
    if (!known) throw VeskError(ErrorKind::kUsage,
                                i18n::Fill(Tr("no column '%s' in the film list"), {column}));
  }
  std::vector<std::string> texts;
  for (const std::string& text : options.texts) {
    const auto cp1251 = StrictCp1251(text);
    if (!cp1251) return 0;  // no cell can hold it
    texts.push_back(cp::AnsiLowerCase(*cp1251));
  }

  int64_t matches = 0;
  std::string lowered;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    std::vector<int32_t> searched;
    for (const std::string& column : options.columns)
      if (const auto c = ColumnOf(list, column)) searched.push_back(*c);
    const std::vector<int32_t> shown = ShownColumns(list);
    // By default what a line shows is what is searched: a match in a hidden
    // cell would leave the reader wondering why the row is there.
    if (options.columns.empty()) searched = shown;
    if (searched.empty() && !texts.empty()) continue;
    const std::string list_prefix = lists.ListCount() > 1 ? OneLine(list.Name) + " | " : "";

    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t) {
      progress::Row();
      // The searched cells as one text, separated by a byte no text of the
      // command line holds, so that a match cannot span two cells.
      lowered.clear();
      for (const int32_t c : searched) {
        lowered += cp::AnsiLowerCase(row.Cells[static_cast<size_t>(c)]);
        lowered += '\0';
      }
      for (const std::string& text : texts)
        if (lowered.find(text) == std::string::npos) return;
      ++matches;
      std::string line = list_prefix + std::to_string(row.ID);
      for (const int32_t c : shown) line += " | " + OneLine(row.Cells[static_cast<size_t>(c)]);
      if (options.width > 0 && line.size() > options.width) {
        line.resize(options.width > 3 ? options.width - 3 : options.width);
        if (options.width > 3) line += "...";
      }
      const std::string encoded = options.encoding == Console::Encoding::kUtf8
                                      ? cp::Cp1251ToUtf8(line)
                                      : cp::Cp1251ToCp866(line);
      out << encoded << '\n';
    });
  }
  return matches;
}

}  // namespace vlftool
