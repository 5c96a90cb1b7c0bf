// Where vlftool's film lists come from and go to: files of every format it
// reads and writes, and standard input and output, named "-".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "filmfiles/vlf_serializer.h"
#include "model/vtlist.h"
#include "tools/filmlist_view.h"
#include "tools/find.h"
#include "tools/table_export.h"

namespace vlftool {

// The name that stands for standard input or output wherever a file is named.
inline constexpr std::string_view kStdStream = "-";

// What `convert` writes.
enum class OutputFormat { kVlf, kXvlf, kJson, kCsv, kTsv, kHtml, kSqlite, kTellico };

// A format's name, for -t and as a file extension (".csv"), in lower case.
// Adding a format takes one entry here and one case in WriteFilmList.
struct OutputFormatName {
  std::string_view name;
  OutputFormat format;
};
inline constexpr OutputFormatName kOutputFormats[] = {
    {"vlf", OutputFormat::kVlf}, {"xvlf", OutputFormat::kXvlf}, {"json", OutputFormat::kJson},
    {"csv", OutputFormat::kCsv}, {"tsv", OutputFormat::kTsv}, {"html", OutputFormat::kHtml},
    {"htm", OutputFormat::kHtml}, {"sqlite", OutputFormat::kSqlite}, {"db", OutputFormat::kSqlite},
    {"tc", OutputFormat::kTellico}, {"tellico", OutputFormat::kTellico},
};

// The format of a name given to -t, in any letter case; nullopt when unknown.
std::optional<OutputFormat> OutputFormatByName(std::string_view name);

// The format an output file gets from the extension of its name, in any
// letter case; nullopt for an unknown or missing extension and for "-".
std::optional<OutputFormat> OutputFormatOfName(std::string_view path);

// Reads a film list of any format vlftool reads (binary, XML, the JSON of
// `dump`, an SQLite database), recognised from its content (JSON starts with
// '{', see filmfiles::FirstSignificantByte; a document that starts with a
// blank is JSON too unless '<' follows the blanks; a database with SQLite's
// header); "-" reads standard input. Binary and XML on standard input are
// first copied to a temporary file without a name (in TMPDIR or /tmp), so
// memory holds only the film list. Throws VeskError as the readers do,
// naming standard input as "standard input".
std::unique_ptr<TVTLists> LoadFilmList(const std::string& path);

// A binary film list named by its path, opened to be read row by row, as
// many times as needed (checked whole first: throws as LoadFilmList does);
// nullptr, having read nothing, for any other input.
std::unique_ptr<vlf::FilmListStream> OpenBinaryStream(const std::string& path);

// Writes the JSON of `dump` (WriteDump) for the film list at `path`. A
// binary file named by its path is streamed from the file (memory holds a
// row, not the film list); other inputs are loaded whole first. Throws as
// LoadFilmList does, before anything is written for a damaged binary file.
void DumpFilmList(const std::string& path, std::ostream& out);
// The same for the view of `show` (WriteShow).
void ShowFilmList(const std::string& path, const ShowOptions& options, std::ostream& out);
// The same for the lines of `find` (WriteMatches); returns the number of
// matching rows. A column no list has is refused before any line.
int64_t FindInFilmList(const std::string& path, const FindOptions& options, std::ostream& out);

// `convert` without building the film list where that is possible: a binary
// file named by its path, written as vlf, xvlf, sqlite or tc to a file, or as
// json, csv, tsv (with `options`) or html. Then the input is checked whole
// first (a damaged file writes nothing), after which `input_checked` is
// called, and the rows go from one file to the other; the result equals WriteFilmList of
// the loaded list. Returns false, having read nothing, where it is not
// possible.
bool ConvertStreamed(const std::string& in_path, OutputFormat format, const std::string& out_path,
                     const std::function<void()>& input_checked,
                     const TableOptions& options = {});

// Writes the film list in `format` to `path`, or to standard output for "-".
// A file is replaced only when complete; standard output gets nothing from
// a film list that cannot be written (binary and XML wait in a temporary
// file without a name until complete). Throws VeskError.
void WriteFilmList(const TVTLists& lists, OutputFormat format, const TableOptions& options,
                   const std::string& path);

// The text formats to a stream (json, csv, tsv, html). Returns false for a format
// written only to a file (vlf, xvlf, sqlite, tc).
bool WriteTextFormat(const TVTLists& lists, OutputFormat format, const TableOptions& options,
                     std::ostream& out);

}  // namespace vlftool
