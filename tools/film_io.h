// What vlftool does with an opened film list (tools/film_source.h): show it,
// dump it, search it, and write it in every format it writes, to a file or
// to standard output, named "-".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"
#include "tools/film_source.h"
#include "tools/filmlist_view.h"
#include "tools/find.h"
#include "tools/json_writer.h"
#include "tools/table_export.h"

namespace vlftool {

// What `convert` writes.
enum class OutputFormat { kVlf, kXvlf, kJson, kCsv, kTsv, kHtml, kSqlite, kTellico };

// A format's name, for -t and as a file extension (".csv"), in lower case.
// Adding a format takes one entry here and one case in OpenRowWriter.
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

// The film list at `path` (OpenFilmList), whole in memory.
std::unique_ptr<TVTLists> LoadFilmList(const std::string& path);

// Writes the JSON of `dump` (WriteDump) for the film list at `path`. A
// binary file named by its path is streamed from the file (memory holds a
// row, not the film list); other inputs are loaded whole first. Throws as
// OpenFilmList does, before anything is written for a damaged binary file.
void DumpFilmList(const std::string& path, std::ostream& out);
// The same for the view of `show` (WriteShow).
void ShowFilmList(const std::string& path, const ShowOptions& options, std::ostream& out);
// The same for the lines of `find` (WriteMatches); returns the number of
// matching rows. A column no list has is refused before any line.
int64_t FindInFilmList(const std::string& path, const FindOptions& options, std::ostream& out);

// The row writer of `format` at `path` ("-": standard output, for the text
// formats and, held until complete, vlf and xvlf), for a film list of that
// head; `options` for csv and tsv. A file is replaced only when the writer
// commits.
std::unique_ptr<filmfiles::FilmListWriter> OpenRowWriter(OutputFormat format,
                                                         const std::string& path,
                                                         const FilmListHead& head,
                                                         const TableOptions& options = {});

// `convert`: reads the film list at `in_path` and writes it in `format` to
// `out_path`, or to standard output for "-". A binary input named by its
// path goes row by row from one file to the other, checked whole first (a
// damaged file writes nothing). `input_read` is called once the input is
// read or checked, before anything is written. A file is replaced only when
// complete; standard output gets nothing from a film list that cannot be
// written (binary and XML wait in a temporary file without a name until
// complete). A database converted into a file is read as it is written, and
// so is a JSON file (checked as it is written), so that it may be found not
// to fit after `input_read`: `input_failed` is called then, before the
// error is thrown. Throws VeskError.
void ConvertFilmList(const std::string& in_path, OutputFormat format, const std::string& out_path,
                     const std::function<void()>& input_read, const TableOptions& options = {},
                     const std::function<void()>& input_failed = {});

// Writes the film list in `format` to `path`, or to standard output for "-",
// as ConvertFilmList does.
void WriteFilmList(const TVTLists& lists, OutputFormat format, const TableOptions& options,
                   const std::string& path);

}  // namespace vlftool
