#include "tools/find.h"

#include <algorithm>
#include <string_view>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/errors.h"
#include "tools/filmlist_view.h"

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

namespace {

// ColumnOf for a list of `count` columns named by `name_of`.
template <typename NameOf>
std::optional<int32_t> ColumnIn(int32_t count, const NameOf& name_of,
                                const std::string& name_or_number) {
  if (!name_or_number.empty() && name_or_number.size() <= 2 &&
      std::all_of(name_or_number.begin(), name_or_number.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    const int32_t number = std::stoi(name_or_number);
    if (number < count) return number;
    return std::nullopt;
  }
  const auto name = StrictCp1251(name_or_number);
  if (!name) return std::nullopt;
  const std::string wanted = cp::AnsiLowerCase(*name);
  for (int32_t c = 0; c < count; ++c) {
    const std::string& column = name_of(c);
    if (!column.empty() && cp::AnsiLowerCase(column) == wanted) return c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int32_t> ColumnOf(const TVTList& list, const std::string& name_or_number) {
  return ColumnIn(
      list.ColumnCount(), [&](int32_t c) -> const std::string& { return list.Columns(c).Name; },
      name_or_number);
}

MatchSink::MatchSink(const std::vector<std::vector<std::string>>& column_names,
                     const FindOptions& options, std::ostream& out)
    : options_(options), out_(out), named_lists_(column_names.size() > 1) {
  // Every list must know every column asked for, or the search would
  // quietly look elsewhere.
  for (const std::string& column : options.columns) {
    bool known = false;
    for (const std::vector<std::string>& names : column_names)
      known = known ||
              ColumnIn(
                  static_cast<int32_t>(names.size()),
                  [&](int32_t c) -> const std::string& { return names[static_cast<size_t>(c)]; },
                  column)
                  .has_value();
    if (!known) throw VeskError(ErrorKind::kUsage,
                                i18n::Fill(Tr("no column '%s' in the film list"), {column}));
  }
  for (const std::string& text : options.texts) {
    const auto cp1251 = StrictCp1251(text);
    if (!cp1251) impossible_ = true;  // no cell can hold it
    else texts_.push_back(cp::AnsiLowerCase(*cp1251));
  }
}

void MatchSink::BeginList(const TVTList& list, int32_t) {
  searched_.clear();
  for (const std::string& column : options_.columns)
    if (const auto c = ColumnOf(list, column)) searched_.push_back(*c);
  shown_ = ShownColumns(list);
  // By default what a line shows is what is searched: a match in a hidden
  // cell would leave the reader wondering why the row is there.
  if (options_.columns.empty()) searched_ = shown_;
  skipped_ = impossible_ || (searched_.empty() && !texts_.empty());
  list_prefix_ = named_lists_ ? OneLine(list.Name) + " | " : "";
}

void MatchSink::Row(const filmfiles::RowRecord& row, int32_t) {
  if (skipped_) return;
  // The searched cells as one text, separated by a byte no text of the
  // command line holds, so that a match cannot span two cells.
  lowered_.clear();
  for (const int32_t c : searched_) {
    lowered_ += cp::AnsiLowerCase(row.cells[static_cast<size_t>(c)]);
    lowered_ += '\0';
  }
  for (const std::string& text : texts_)
    if (lowered_.find(text) == std::string::npos) return;
  ++matches_;
  std::string line = list_prefix_ + std::to_string(row.id);
  for (const int32_t c : shown_) line += " | " + OneLine(row.cells[static_cast<size_t>(c)]);
  if (options_.width > 0 && line.size() > options_.width) {
    line.resize(options_.width > 3 ? options_.width - 3 : options_.width);
    if (options_.width > 3) line += "...";
  }
  const std::string encoded = options_.encoding == Console::Encoding::kUtf8
                                  ? cp::Cp1251ToUtf8(line)
                                  : cp::Cp1251ToCp866(line);
  out_ << encoded << '\n';
}

int64_t WriteMatches(const TVTLists& lists, const FindOptions& options, std::ostream& out) {
  std::vector<std::vector<std::string>> column_names;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    std::vector<std::string>& names = column_names.emplace_back();
    for (int32_t c = 0; c < list.ColumnCount(); ++c) names.push_back(list.Columns(c).Name);
  }
  MatchSink sink(column_names, options, out);
  filmfiles::WriteFilmList(sink, lists);
  return sink.Matches();
}

}  // namespace vlftool
