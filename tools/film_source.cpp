/*
 * Turns a path or standard input into a film list that is played row by row or taken whole.
 * Standard input is first copied into a temporary file; the format is then told from the first
 * bytes, and the source ends up holding either one stream or a loaded model. Play uses the stream
 * that is set and falls back to the model. A JSON file opened to be read once has a provisional
 * head that Play refuses until ReadWholeHead, or a PlayOnce that returned false, has made it
 * whole. TakeModel empties the source, so it comes last.
 */
#include "tools/film_source.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "filmfiles/film_format.h"
#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "platform/temp_files.h"
#include "platform/i18n.h"
#include "tools/json_reader.h"
#include "tools/progress.h"
#include "tools/sqlite_io.h"

namespace vlftool {

namespace {

constexpr std::string_view kStdinName = TrNoop("standard input");
constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Enough of a file's start for every format's mark: SQLite's header (16
// bytes), a byte-order mark and the binary signature with a long version.
constexpr size_t kHeadBytes = 24;

// A vertical tab or form feed is content here, unlike with isspace.
bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The error `e` about the file `from` told of `to` (standard input instead
// of the temporary file that stood for it).
VeskError Renamed(const VeskError& e, std::string_view from, std::string_view to) {
  // The message and the reason may each name the file, so both are rewritten. The file field
  // changes only when it is exactly `from`; an error about another file keeps its name.
  VeskError renamed(e.Kind(), Replaced(e.what(), from, to));
  renamed.About(e.File() == from ? to : std::string_view(e.File()), Replaced(e.Reason(), from, to));
  return renamed;
}

}  // namespace

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa". `from` must not be empty, as it would match at
  // every position.
  for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
    text.replace(p, from.size(), to);
  return text;
}

InputFormat DetectInputFormat(FileReader& in) {
  // A file shorter than kHeadBytes gives a head of its own length, so no padding zeros reach the
  // checks below.
  std::string head(static_cast<size_t>(std::min<uint64_t>(in.Size(), kHeadBytes)), '\0');
  if (!in.Read(head.data(), head.size())) head.clear();
  if (IsSqliteHead(head)) {
    in.Rewind();
    return InputFormat::kSqlite;
  }
  const size_t at = head.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  // Looks at the byte right after the mark, if there is one. This is what sends " x" to the JSON
  // reader while "vlf v2.1<" stays binary.
  const bool blank_first = at < head.size() && IsBlank(static_cast<unsigned char>(head[at]));
  int first = filmfiles::FirstSignificantByte(head);
  // Only blanks so far: the format shows where they end.
  for (unsigned char c; first < 0 && in.Read(&c, 1);)
    if (!IsBlank(c)) first = c;
  in.Rewind();
  // The blank rule comes before DetectFormat, so a leading blank decides even where zero bytes
  // follow it: " \0<\0" is JSON. With blanks alone `first` is still negative, which is JSON too.
  if (first == '{' || (blank_first && first != '<')) return InputFormat::kJson;
  // The test for '<' is needed beside DetectFormat, which sees only the head: after a long run of
  // blanks it is the loop above that found the '<'.
  if (first == '<' || filmfiles::DetectFormat(head) == filmfiles::FileFormat::kXml)
    return InputFormat::kXml;
  return InputFormat::kBinary;
}

// Defaulted here because the header only declares the stream classes, and a unique_ptr needs the
// complete type to destroy what it owns.
FilmListSource::FilmListSource() = default;
FilmListSource::FilmListSource(FilmListSource&&) noexcept = default;
FilmListSource& FilmListSource::operator=(FilmListSource&&) noexcept = default;
FilmListSource::~FilmListSource() = default;

FilmListHead FilmListHead::Of(const TVTLists& lists) {
  FilmListHead head;
  head.author = lists.Autor;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    head.names.push_back(list.Name);
    std::vector<std::string>& names = head.column_names.emplace_back();
    for (int32_t c = 0; c < list.ColumnCount(); ++c) names.push_back(list.Columns(c).Name);
    // A reference into a vector that grows with each list: the count has to be finished before the
    // next emplace_back.
    int64_t& rows = head.rows.emplace_back(0);
    ForEachRowPreOrder(list, [&](const TvtRow&, int32_t) { ++rows; });
  }
  return head;
}

int64_t FilmListHead::AllRows() const {
  int64_t all = 0;
  for (const int64_t r : rows) all += r;
  return all;
}

bool FilmListSource::PlayOnce(filmfiles::FilmListWriter& writer) {
  if (!json_stream_ || !json_stream_->ReadOnce()) {
    Play(writer);
    return true;
  }
  progress::SetTotal(0);  // not known before the end
  // After true the head is still the provisional one, so Play goes on refusing this source.
  if (json_stream_->PlayOnce(writer, &progress::Row)) return true;
  // The stream moves into Keep's parameter, which leaves the member null while it also serves as
  // the slot. If the rows are out of order it stays null, and Play finds the model instead.
  Keep(std::move(json_stream_), json_stream_);
  return false;
}

void FilmListSource::ReadWholeHead() {
  if (!json_stream_ || !json_stream_->ReadOnce()) return;
  // Has to come before Keep, which asks the stream for its row order and its counts.
  json_stream_->CheckAll();
  Keep(std::move(json_stream_), json_stream_);
}

bool FilmListSource::InputFailed() const {
  return json_stream_ != nullptr && json_stream_->InputFailed();
}

template <typename Stream>
void FilmListSource::Keep(std::unique_ptr<Stream> stream, std::unique_ptr<Stream>& slot) {
  if (!stream->Playable()) {
    model_ = stream->Load();
    head_ = FilmListHead::Of(*model_);
    return;
  }
  const TVTLists& lists = stream->Lists();
  // The new head has `whole` set by default, which lets Play accept it. Its row counts cover only
  // what `lists` holds in memory, so the stream's own counts replace them.
  head_ = FilmListHead::Of(lists);
  for (int32_t l = 0; l < lists.ListCount(); ++l)
    head_.rows[static_cast<size_t>(l)] = stream->AllRows(l);
  slot = std::move(stream);
}

void FilmListSource::Play(filmfiles::FilmListWriter& writer, bool count_rows) {
  if (!head_.whole) throw std::logic_error("Play of a film list whose head is not whole");
  if (count_rows) progress::SetTotal(head_.AllRows());
  void (*const each_row)() = count_rows ? &progress::Row : nullptr;
  if (stream_) return stream_->Play(writer, each_row);
  if (xml_stream_) return xml_stream_->Play(writer, each_row);
  if (sqlite_stream_) return sqlite_stream_->Play(writer, each_row);
  if (json_stream_) return json_stream_->Play(writer, each_row);
  // No stream is set here, so the model must be: it is after loading, and no longer after
  // TakeModel.
  filmfiles::WriteFilmList(writer, *model_, each_row);
}

// At most one stream is set, so at most one block runs, and none for a source loaded when opened.
// A second call would return null.
std::unique_ptr<TVTLists> FilmListSource::TakeModel() {
  if (stream_) {
    model_ = stream_->Load();
    stream_.reset();
  }
  if (xml_stream_) {
    model_ = xml_stream_->Load();
    xml_stream_.reset();
  }
  if (sqlite_stream_) {
    model_ = sqlite_stream_->Load();
    sqlite_stream_.reset();
  }
  if (json_stream_) {
    model_ = json_stream_->Load();
    json_stream_.reset();
  }
  return std::move(model_);
}

FilmListSource OpenFilmList(const std::string& path, Need need) {
  if (path != kStdStream) return FilmListSource::Open(path, need, false);
  // The readers take a file: standard input goes into one without a name
  // first, so memory holds only the film list whatever its format.
  const int fd = SpoolToTemporaryFile(STDIN_FILENO, Tr(kStdinName.data()));
  // Linux gives the nameless file a path through its descriptor, which must therefore stay open
  // until Open has returned.
  const std::string spooled = "/proc/self/fd/" + std::to_string(fd);
  try {
    // Loaded whole whatever `need` says, so nothing has to be read from the file after the close.
    FilmListSource source = FilmListSource::Open(spooled, Need::kModel, true);
    close(fd);
    return source;
  } catch (const VeskError& e) {
    close(fd);
    throw Renamed(e, spooled, Tr(kStdinName.data()));
  }
}

// Opens the file at `path` once: the format is told from its first bytes and
// its reader takes the open file. Standard input's stand-in (`is_stdin`) is
// read whole.
FilmListSource FilmListSource::Open(const std::string& path, Need need, bool is_stdin) {
  auto file = std::make_unique<FileReader>(path);
  FilmListSource source;
  source.format_ = DetectInputFormat(*file);
  switch (source.format_) {
    case InputFormat::kSqlite:
      // SQLite opens a database by its name, which the stand-in for
      // standard input has not: that one is read from memory.
      if (is_stdin) {
        std::string image(static_cast<size_t>(file->Size()), '\0');
        if (!file->Read(image.data(), image.size())) image.resize(0);
        source.model_ = ReadSqliteImage(image, Tr(kStdinName.data()));
      } else if (need == Need::kRowsUntilCommit) {
        // Closed before SQLite opens the path: under POSIX, closing any descriptor of a file drops
        // the locks the process holds on it, SQLite's included.
        file.reset();
        source.Keep(OpenSqliteStream(path), source.sqlite_stream_);
        return source;
      } else {
        // For Need::kRows a database is loaded too, so a row that does not fit is found before a
        // writer is called.
        file.reset();
        source.model_ = ReadSqliteFilmList(path);
      }
      break;
    case InputFormat::kJson: {
      // Standard input's document is read from its first significant byte:
      // the positions its errors name count from there.
      if (is_stdin) {
        uint64_t start = 0;
        std::string bom(std::min<uint64_t>(file->Size(), kBom.size()), '\0');
        if (file->Read(bom.data(), bom.size()) && bom == kBom) start = kBom.size();
        file->Rewind();
        file->Skip(start);
        // The byte that ends the loop is already consumed, hence the rewind and the skip to
        // `start`. A mark followed by "\r\n {" gives 3 + 3 = 6, the offset of '{'.
        for (unsigned char c; file->Read(&c, 1) && IsBlank(c);) ++start;
        file->Rewind();
        file->Skip(start);
      }
      if (need == Need::kModel) {
        source.model_ = ReadJsonFilmList(*file);
        break;
      }
      source.json_stream_ =
          std::make_unique<JsonFilmListStream>(std::move(file), need == Need::kRowsUntilCommit);
      if (source.json_stream_->ReadOnce()) {
        source.head_ = FilmListHead::Of(source.json_stream_->Lists());
        source.head_.whole = false;
        return source;
      }
      source.Keep(std::move(source.json_stream_), source.json_stream_);
      return source;
    }
    case InputFormat::kXml: {
      if (need == Need::kModel) {
        source.model_ = TFilmListXMLSerialiazerV2_1().LoadFilmListOnly(*file);
        break;
      }
      source.Keep(std::make_unique<xvlf::FilmListStream>(std::move(file)), source.xml_stream_);
      return source;
    }
    case InputFormat::kBinary: {
      char head[kHeadBytes];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(file->Size(), sizeof head));
      file->Read(head, n);
      file->Rewind();
      // Binary is what remains when no other format matches, so an empty file or a CSV text
      // arrives here and is refused before either reader starts.
      filmfiles::CheckBinarySignature(std::string_view(head, n), path);
      if (need == Need::kModel) {
        source.model_ = TFilmListSerialiazerV2_1().LoadFrom(*file);
        break;
      }
      source.stream_ = std::make_unique<vlf::FilmListStream>(std::move(file));
      // This stream gives summaries and not a TVTLists, so the head is filled here without Keep.
      source.head_.author = source.stream_->Author();
      for (const vlf::ListSummary& list : source.stream_->Lists()) {
        source.head_.names.push_back(list.name);
        source.head_.column_names.push_back(list.column_names);
        source.head_.rows.push_back(list.all_rows);
      }
      return source;
    }
  }
  // Only the cases that loaded a model get here; those with a stream have returned with their head
  // set.
  source.head_ = FilmListHead::Of(*source.model_);
  return source;
}

}  // namespace vlftool
