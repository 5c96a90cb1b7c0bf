/*
 * Prints a film list as text for `show`: the author and the number of lists, then each list's
 * counts, named columns and rows. Lines are built in CP1251 and go out through Line, which cuts
 * them and then encodes them. The calls must come as BeginList, Row for each row, EndList, and the
 * head passed to BeginList must live until EndList, since Row reads the column names through a
 * pointer to it.
 */
#include "tools/filmlist_view.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/one_line.h"

namespace vlftool {

// ------------------------------------------------------------------ show

std::string OneLine(std::string_view text) {
  // The leading :: reaches the platform's function; a plain OneLine would find this one.
  return ::OneLine(text, {.line_break = " / ", .cp1251 = true});
}

ShowWriter::~ShowWriter() = default;

// One line of CP1251 text; every CP1251 byte is one character on screen, so
// the cut counts bytes.
void ShowWriter::Line(std::string line) {
  // With a width of 10, a line of 12 bytes keeps 7 and gets "...". A width of 3 or less has no
  // room for text beside the dots, so the line is just cut; 0 means no limit.
  if (options_.width > 0 && line.size() > options_.width) {
    if (options_.width > 3) {
      line.resize(options_.width - 3);
      line += "...";
    } else {
      line.resize(options_.width);
    }
  }
  // Encoded after the cut, because in UTF-8 a Cyrillic letter takes two bytes and a cut could
  // split it.
  const std::string encoded = EncodeCp1251For(options_.encoding, line);
  out_.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
  out_.put('\n');
}

namespace {

// A translated label (UTF-8) with its values (CP1251 data or digits), as the
// CP1251 line the view is built of.
std::string Label(const char* pattern, std::initializer_list<std::string_view> cp1251_values) {
  // Only the pattern is converted; the values are CP1251 already and would be garbled by a second
  // conversion.
  return i18n::Fill(cp::Utf8ToCp1251(pattern), cp1251_values);
}

}  // namespace

ShowWriter::ShowWriter(const ShowOptions& options, std::ostream& out, const std::string& autor,
                       std::vector<int64_t> all_rows)
    : options_(options), out_(out), all_rows_(std::move(all_rows)) {
  Line(Label(Tr("Author: %s"), {OneLine(autor)}));
  Line(Label(Tr("Lists: %s"), {std::to_string(all_rows_.size())}));
}

void ShowWriter::BeginList(const TVTList& head, int32_t row_count) {
  // Until it is raised below, number_ is this list's index from 0; the title shows it from 1.
  if (static_cast<size_t>(number_) >= all_rows_.size())
    throw std::logic_error("ShowWriter: more lists than announced");
  const int64_t all_rows = all_rows_[static_cast<size_t>(number_)];
  head_ = &head;
  int named = 0;
  for (int32_t c = 0; c < head.ColumnCount(); ++c)
    if (!head.Columns(c).Name.empty()) ++named;
  Line(Label(Tr("List %s of %s: %s"),
             {std::to_string(number_ + 1), std::to_string(all_rows_.size()), OneLine(head.Name)}));
  ++number_;
  Line("  " + Label(Tr("Rows: %s at top level, %s in all; MaxID %s"),
                    {std::to_string(row_count), std::to_string(all_rows),
                     std::to_string(head.MaxID)}));
  Line("  " + Label(Tr("Columns: %s named of %s"),
                    {std::to_string(named), std::to_string(head.ColumnCount())}));
  for (int32_t c = 0; c < head.ColumnCount(); ++c) {
    const TvtColumn& column = head.Columns(c);
    if (!column.Name.empty()) Line("    " + std::to_string(c) + " " + OneLine(column.Name));
  }
  if (row_count > 0) Line("  " + Label(Tr("Rows:"), {}));
}

void ShowWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  // Four spaces at the top level and two more for each level, up to kMaxShownDepth. Deeper rows
  // share that indent and state their level, counted from 1.
  const std::string indent(static_cast<size_t>(4 + 2 * std::min(depth, kMaxShownDepth)), ' ');
  std::string head = indent + "- ID " + std::to_string(row.id);
  if (depth > kMaxShownDepth) head += Label(Tr(" (level %s)"), {std::to_string(depth + 1)});
  Line(std::move(head));
  for (int32_t c = 0; c < head_->ColumnCount(); ++c) {
    const std::string_view cell = row.cells[static_cast<size_t>(c)];
    const std::string& name = head_->Columns(c).Name;
    // A filled cell under a column without a name is left out, just as BeginList leaves out the
    // column.
    if (!cell.empty() && !name.empty()) Line(indent + "  " + OneLine(name) + ": " + OneLine(cell));
  }
}

void ShowWriter::EndList() { head_ = nullptr; }

void WriteShow(const TVTLists& lists, const ShowOptions& options, std::ostream& out) {
  // Counted in a pass of its own, because the constructor prints the number of lists and BeginList
  // the total before any row is seen.
  std::vector<int64_t> all_rows;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    int64_t& rows = all_rows.emplace_back(0);
    ForEachRowPreOrder(*lists.GetList(l), [&](const TvtRow&, int32_t) { ++rows; });
  }
  ShowWriter show(options, out, lists.Autor, std::move(all_rows));
  filmfiles::WriteFilmList(show, lists);
}

}  // namespace vlftool
