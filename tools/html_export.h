// The film list as one browsable HTML page: a table of the named columns of
// each list, with a search box that filters as one types, columns sorted by
// a click and each release's further discs folded under its first disc.
//
// The page is self-contained (no external script, style, font or request;
// its content security policy forbids them) and works from file:// offline.
// The rows travel compressed inside <script> data elements, which the
// browser inflates, and the page's script renders only the rows on screen, so
// that a list of 200,000 rows stays quick. The script puts every text into
// the page as text, never as markup; the rows are base64 and the JSON
// escapes '<', '>' and '&', so no cell can end a data element or inject
// markup or script.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"
#include "tools/film_source.h"

namespace vlftool {

// Writes the page (UTF-8). Its <html> element has the attribute
// lang="<PageLanguage(lists)>", none when that is empty. Its data: first, in the element
// <script id="film-list" type="application/json">,
//   {"Autor":s,"Lists":[{"Name":s,"Columns":[s...],"Rows":n}...]}
// with the names of each list's named columns (a name that is not empty) in
// column order and its number of rows; then the rows of list L (none for a
// list without rows) as one zlib stream in base64, split among elements
// <script type="application/zlib" data-list="L"> of at most 128 KB, each of
// whole base64 groups. Inflated, the stream is UTF-8 text of one line per
// row, the JSON array [ID,depth,s...] holding the row's ID, its depth (0 for
// a top-level row) and its cells of the named columns. Rows are in
// depth-first pre-order, so a top-level row is followed by its descendants.
// Texts are decoded from CP1251. Rows are compressed and written as a stream,
// without recursion, in bounded memory; the compression (ParallelDeflate)
// runs on every core.
void WriteHtml(const TVTLists& lists, std::ostream& out);

// The page as a film-list writer, which gives the bytes of WriteHtml: the
// constructor writes everything before the rows, from what is known of the
// lists before their first row (their names, columns and rows at any
// depth); then it takes each list's rows (the heads BeginList gets are not
// looked at), and Commit writes the page's end. Memory holds the rows being
// compressed, not the page.
class PageWriter final : public filmfiles::FilmListWriter {
 public:
  PageWriter(const FilmListHead& head, std::ostream& out);
  ~PageWriter() override;
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  void BeginList(const TVTList& head, int32_t rows) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override;
  void Commit() override;

 private:
  class Rows;
  std::ostream& out_;
  std::vector<std::vector<int32_t>> named_;  // each list's named columns
  int32_t list_ = -1;
  std::unique_ptr<Rows> rows_;  // of the list, from its first row to its end
};

// The language of the film list's names, which the page's controls follow:
// "ru" when the column names hold a Cyrillic letter, "en" when they hold a
// Latin letter and no Cyrillic one; when they hold no letter, the same test
// on the list names and then on the author; "" when none holds a letter (the
// page then follows the browser's language).
std::string_view PageLanguage(const TVTLists& lists);

// Writes the page into the file `path` as a whole or not at all (see
// AtomicFileWriter); throws VeskError when it cannot be written.
void SaveHtml(const TVTLists& lists, const std::string& path);

// True when an output file of this name is a page: it ends in ".html" or
// ".htm" in any letter case.
bool IsHtmlOutputName(std::string_view path);

// Appends `cp1251` as a JSON string literal (quotes included) in UTF-8 that
// is safe inside an HTML <script> element: '<', '>', '&', U+2028 and U+2029
// are written as \u escapes besides what JSON itself requires.
void AppendScriptJsonString(std::string& out, std::string_view cp1251);

}  // namespace vlftool
