// Where vlftool's film lists come from: a file of any format it reads, or
// standard input ("-"). The format is told here, once, from the first bytes,
// and the file is opened once: the reader of its format takes the same open
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

class FileReader;

namespace vlf {
class FilmListStream;
}
namespace xvlf {
class FilmListStream;
}

namespace vlftool {

class SqliteFilmListStream;
class JsonFilmListStream;

// The name that stands for standard input or output wherever a file is named.
inline constexpr std::string_view kStdStream = "-";

enum class InputFormat { kBinary, kXml, kJson, kSqlite };

// The format of an open file from its first bytes, leaving it at its start:
// an SQLite database by SQLite's header; JSON when the first byte that is not
// a blank (after an optional UTF-8 byte-order mark) is '{', or when the
// document starts with a blank and '<' does not follow the blanks (a binary
// film list starts with its header text, never with a blank, so its reader
// could only call such a document damaged, where the JSON reader says what
// is wrong with it); XML as filmfiles::DetectFormat tells it; binary
// otherwise. Reads past the first bytes only while they are blanks. Throws
// VeskError when the file cannot be read.
InputFormat DetectInputFormat(FileReader& in);

// What is known of a film list before its first row: what the writers that
// write something of every list first (csv, tsv, find, show, the page) take.
struct FilmListHead {
  std::string author;
  std::vector<std::string> names;                      // of each list, CP1251
  std::vector<std::vector<std::string>> column_names;  // of each list, CP1251
  std::vector<int64_t> rows;                           // of each list, at any depth
  // False for a JSON file opened to be read once (Need::kRowsUntilCommit):
  // the head is its first list's, taken as the only one, its rows not
  // counted (0) - see FilmListSource::PlayOnce.
  bool whole = true;

  static FilmListHead Of(const TVTLists& lists);
  int32_t ListCount() const { return static_cast<int32_t>(column_names.size()); }
  int64_t AllRows() const;
};

// What a command takes from a film list.
enum class Need {
  kRows,   // its rows in order: a binary, XML or JSON file is read as it is played
  // Its rows in order, for a writer whose output appears only when it
  // commits (a file replaced then): a database is read as it is played
  // too, and a row of it that does not fit throws while played
  // (FilmListSource::ReadingWhilePlayed); a JSON file as dump writes it is
  // read once, checked as it is played (FilmListSource::PlayOnce).
  kRowsUntilCommit,
  kModel,  // the whole film list in memory
};

// A film list opened for reading. A binary, XML or JSON file named by its
// path and opened for Need::kRows is checked whole when opened (a damaged
// file throws before any writer hears of it) and read again, through the
// same open file, as it is played: memory holds one row. Anything else is
// loaded when opened, and so is an XML or JSON file whose rows do not come
// in the order they are played in (see xvlf::FilmListStream and
// JsonFilmListStream).
class FilmListSource {
 public:
  FilmListSource(FilmListSource&&) noexcept;
  FilmListSource& operator=(FilmListSource&&) noexcept;
  ~FilmListSource();

  InputFormat Format() const { return format_; }
  const FilmListHead& Head() const { return head_; }

  // Hands every list to `writer` (BeginList, each row in depth-first
  // pre-order, EndList) and commits it; each row counts for the progress
  // shown on a terminal, out of Head().AllRows(), unless `count_rows` is
  // false (a caller that counts its own stages). Any number of times until
  // TakeModel: a binary file is read again through the same open file, so
  // a caller can read it once for what it needs to know of every row and
  // again for the few rows it keeps (diff).
  void Play(filmfiles::FilmListWriter& writer, bool count_rows = true);
  // The film list in memory (read now for a source opened for its rows).
  // Once only; the source plays nothing after it.
  std::unique_ptr<TVTLists> TakeModel();
  // True when Play reads the input as it writes (a database played as
  // read), so that its errors may be the input's.
  bool ReadingWhilePlayed() const { return sqlite_stream_ != nullptr; }

  // Play for a writer whose output appears only when it commits, made from
  // Head(). A head that is not whole (a JSON file read once) is taken to be
  // the film list's: the document is read once, checked as it is played,
  // and true returned once committed. When it turns out to be otherwise (more
  // lists; rows not in the order they are played in) nothing is committed,
  // Head() is whole now and false is returned: the writer is to be dropped
  // and a new one made from Head() played. An error of the document is
  // thrown before any error of the writer, as when it is checked first
  // (InputFailed() tells which). A whole head: Play, and true.
  bool PlayOnce(filmfiles::FilmListWriter& writer);
  // Makes Head() whole, reading the rest of a JSON file opened to be read
  // once (for a writer that needs every list's head, or a target that shows
  // what is written before it commits): it is then played as read twice.
  void ReadWholeHead();
  // Whether PlayOnce threw reading the input, not writing.
  bool InputFailed() const;

 private:
  friend FilmListSource OpenFilmList(const std::string& path, Need need);
  FilmListSource();
  static FilmListSource Open(const std::string& path, Need need, bool is_stdin);
  // Takes a stream checked whole as the one rows are played from, with the
  // head it found, into `slot`; or the model it loads, when its rows do not
  // come in the order they are played in.
  template <typename Stream>
  void Keep(std::unique_ptr<Stream> stream, std::unique_ptr<Stream>& slot);

  InputFormat format_ = InputFormat::kBinary;
  FilmListHead head_;
  std::unique_ptr<vlf::FilmListStream> stream_;  // a binary file played as read
  std::unique_ptr<xvlf::FilmListStream> xml_stream_;  // an XML file played as read
  std::unique_ptr<SqliteFilmListStream> sqlite_stream_;  // a database played as read
  std::unique_ptr<JsonFilmListStream> json_stream_;   // a JSON file played as read
  std::unique_ptr<TVTLists> model_;              // anything else
};

// `text` with every `from` replaced by `to`: an error about the file that
// stood for a stream, told of the stream.
std::string Replaced(std::string text, std::string_view from, std::string_view to);

// Opens a film list of any format vlftool reads (binary, XML, the JSON of
// `dump`, an SQLite database; DetectInputFormat), "-" for standard input,
// which is first copied into a temporary file without a name (in TMPDIR or
// /tmp), so that memory holds only the film list. Throws VeskError as the
// readers do, naming standard input as "standard input"; a file that is no
// film list of version 2 is an error ("not a film list", "unsupported
// film-list version"), never an empty film list that a conversion would then
// write.
FilmListSource OpenFilmList(const std::string& path, Need need);

}  // namespace vlftool
