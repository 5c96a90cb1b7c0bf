// `vlftool show`: a film list laid out for a person to read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"
#include "platform/console.h"

namespace vlftool {

// A CP1251 text made fit for one line of a terminal: line breaks (CR LF, CR,
// LF) become " / ", other control characters a blank.
std::string OneLine(std::string_view text);

// How `show` lays out its text.
struct ShowOptions {
  Console::Encoding encoding = Console::Encoding::kUtf8;
  // Greatest number of characters per line; 0 shows every line whole. Lines
  // that are longer end in "..." within the limit.
  size_t width = 0;
};

// Writes the person's view of the film list, lines ended by LF, in the
// options' encoding: the author; per list its name and counts, its named
// columns, and its rows as a tree, each row's ID followed by its non-empty
// cells of named columns ("<column name>: <text>") and then its children,
// indented one step further (`dump` shows every cell). Line breaks and other control
// characters inside texts are shown as " / " and blanks, so that every text
// stays on its line and none reaches the terminal as a control sequence.
// Indentation stops growing at kMaxShownDepth; deeper rows name their level.
// Rows are walked without recursion.
void WriteShow(const TVTLists& lists, const ShowOptions& options, std::ostream& out);
inline constexpr int kMaxShownDepth = 16;

// The same view as a row-stream writer, for a film list by `autor` whose
// lists have `all_rows` rows at any depth each (the view names both before
// a list's rows); the author's lines are written when it is made.
class ShowWriter final : public filmfiles::FilmListWriter {
 public:
  ShowWriter(const ShowOptions& options, std::ostream& out, const std::string& autor,
             std::vector<int64_t> all_rows);
  ~ShowWriter() override;
  void BeginList(const TVTList& head, int32_t row_count) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override;
  void Commit() override {}

 private:
  void Line(std::string line);

  const ShowOptions& options_;
  std::ostream& out_;
  const TVTList* head_ = nullptr;  // of the list being shown
  std::vector<int64_t> all_rows_;  // of each list
  int32_t number_ = 0;
};

}  // namespace vlftool
