// What vlftool does with a film list, apart from its command line: show it to
// a person, dump it as JSON. Reading and writing the files, in either format,
// goes through filmfiles/film_format.h.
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

// Writes the whole film list as one line of JSON (UTF-8, ended by LF):
//   {"Autor":s,"Lists":[{"Name":s,"RowCount":i,"MaxID":i,
//     "Columns":[22 x {"Name":s,"Width":i,"Type":i,"Pattern":s,"ExtraText":s,
//                      "NamesWithDot":b,"SecondNames":b}],
//     "Rows":[row...]}]}
//   row = {"ID":i,"GroupID":i,"Cells":[22 x s],"Children":[row...]}
// Texts are decoded from CP1251. Rows are written as a stream, without
// recursion and without building the document in memory, so any depth and
// size of film list can be dumped.
void WriteDump(const TVTLists& lists, std::ostream& out);

// The same JSON as a row-stream writer (a binary file's rows as it is read,
// or the model by WriteDump): memory holds a buffer, not the film list. The
// author goes out when it is made; Commit writes the rest.
class DumpWriter final : public filmfiles::FilmListWriter {
 public:
  DumpWriter(std::ostream& out, const std::string& autor);
  ~DumpWriter() override;
  void BeginList(const TVTList& head, int32_t row_count) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override;
  void Commit() override;

 private:
  static constexpr size_t kBufferSize = 1 << 17;
  void Put(std::string_view text);
  void Text(std::string_view cp1251);
  void Number(int64_t value);
  // Writes the buffer out when it is half full, or `always`.
  void Flush(bool always);

  std::ostream& out_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  int32_t lists_ = 0;
  int32_t open_ = 0;
};

}  // namespace vlftool
