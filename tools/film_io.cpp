#include "tools/film_io.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <streambuf>
#include <vector>

#include "filmfiles/film_format.h"
#include "filmfiles/filmlist_writer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/filestream.h"
#include "platform/i18n.h"
#include "tools/filmlist_view.h"
#include "tools/html_export.h"
#include "tools/json_reader.h"
#include "tools/progress.h"
#include "tools/sqlite_io.h"
#include "tools/tellico_export.h"

namespace vlftool {

namespace {

constexpr std::string_view kStdinName = TrNoop("standard input");
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (cp::AnsiLower(a[i]) != cp::AnsiLower(b[i])) return false;
  return true;
}

// A file descriptor closed on destruction.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void WriteAll(int fd, const char* data, size_t size, std::string_view name) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CannotWriteFile(name, errno);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size())
    text.replace(p, from.size(), to);
  return text;
}

// The error `e` about the file `from` told of `to` (standard input or
// output instead of the temporary file that stood for it).
VeskError Renamed(const VeskError& e, std::string_view from, std::string_view to) {
  VeskError renamed(e.Kind(), Replaced(e.what(), from, to));
  renamed.About(e.File() == from ? to : std::string_view(e.File()), Replaced(e.Reason(), from, to));
  return renamed;
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// JSON is told by '{' as the first byte that is not a blank; a document that
// starts with a blank (after an optional byte-order mark) is JSON too unless
// '<' follows the blanks: a binary film list starts with its header text,
// never with a blank, so its reader could only call such a document damaged,
// where the JSON reader says what is wrong with it.
bool IsJsonStart(bool blank_first, int first_significant) {
  return first_significant == '{' || (blank_first && first_significant != '<');
}

// The readers know files by path: standard input goes to a temporary file
// without a name first (`spill` when the blanks before the first
// significant byte already went there), `head` (already taken from the
// stream) in front of the rest. Errors name standard input, not the file.
std::unique_ptr<TVTLists> LoadBinaryOrXmlFromStdin(const std::string& head, int spill) {
  const std::string temp(kStdinName);
  Fd fd(spill >= 0 ? spill : UnnamedTemporaryFile());
  WriteAll(fd.get(), head.data(), head.size(), temp);
  std::vector<char> buf(1 << 16);
  std::streambuf* in = std::cin.rdbuf();
  for (std::streamsize n; (n = in->sgetn(buf.data(), static_cast<std::streamsize>(buf.size()))) > 0;)
    WriteAll(fd.get(), buf.data(), static_cast<size_t>(n), temp);
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  try {
    // SQLite opens a file by its real name, which a file without a name
    // has not: a database is read from memory.
    if (IsSqliteFile(path)) {
      std::ifstream db(path, std::ios::binary);
      const std::string image((std::istreambuf_iterator<char>(db)), std::istreambuf_iterator<char>());
      return ReadSqliteImage(image, Tr(kStdinName.data()));
    }
    return filmfiles::LoadFilmList(path);
  } catch (const VeskError& e) {
    throw Renamed(e, path, Tr(kStdinName.data()));
  }
}

std::unique_ptr<TVTLists> LoadFromStdin() {
  // The format shows at the first byte that is not a blank after an
  // optional byte-order mark; those bytes are taken from the stream, and
  // the first significant byte is only peeked at. The blanks are kept for
  // an XML reader, past a few kilobytes in a temporary file: memory does
  // not grow with them.
  constexpr size_t kHeldBlanks = 1 << 16;
  std::streambuf* in = std::cin.rdbuf();
  std::string head;
  while (head.size() < kBom.size() && in->sgetc() == static_cast<unsigned char>(kBom[head.size()]))
    head.push_back(static_cast<char>(in->sbumpc()));
  std::string probe = head;  // the first bytes, for DetectFormat
  bool blank_first = false;
  int spill = -1;
  if (head.empty() || head == kBom) {
    for (; IsBlank(in->sgetc()); blank_first = true) {
      head.push_back(static_cast<char>(in->sbumpc()));
      if (probe.size() < 4) probe.push_back(head.back());
      if (head.size() < kHeldBlanks) continue;
      if (spill < 0) spill = UnnamedTemporaryFile();
      WriteAll(spill, head.data(), head.size(), kStdinName);
      head.clear();
    }
  }
  const int first = in->sgetc();
  if (first != std::char_traits<char>::eof()) probe.push_back(static_cast<char>(first));
  if (!IsJsonStart(blank_first, filmfiles::FirstSignificantByte(probe)))
    return LoadBinaryOrXmlFromStdin(head, spill);
  if (spill >= 0) close(spill);
  // A JSON document may start with a byte-order mark and blanks: dropping
  // them changes nothing.
  return ReadJsonFilmList(std::cin);
}

// An output stream into an AtomicFileWriter. A write error is kept and
// thrown again by Finish(), since the stream itself would only set a flag.
class AtomicWriterBuf : public std::streambuf {
 public:
  explicit AtomicWriterBuf(AtomicFileWriter& out) : out_(out) {}

  void Finish() {
    if (error_) std::rethrow_exception(error_);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (error_) return 0;
    try {
      out_.Write(s, static_cast<size_t>(n));
    } catch (...) {
      error_ = std::current_exception();
      return 0;
    }
    return n;
  }

 private:
  AtomicFileWriter& out_;
  std::exception_ptr error_;
};

}  // namespace

namespace {

// IsJsonStart for a file.
bool IsJsonFile(const std::string& path) {
  std::string start(kBom.size() + 1, '\0');
  {
    FileReader in(path);
    start.resize(std::min<uint64_t>(start.size(), in.Size()));
    if (!in.Read(start.data(), start.size())) start.clear();
  }
  const size_t at = start.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  const bool blank_first = at < start.size() && IsBlank(static_cast<unsigned char>(start[at]));
  return IsJsonStart(blank_first, filmfiles::FirstSignificantFileByte(path));
}

}  // namespace

std::optional<OutputFormat> OutputFormatByName(std::string_view name) {
  for (const auto& f : kOutputFormats)
    if (EqualIgnoringCase(name, f.name)) return f.format;
  return std::nullopt;
}

std::optional<OutputFormat> OutputFormatOfName(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = path.substr(dot + 1);
  if (extension.find('/') != std::string_view::npos) return std::nullopt;
  return OutputFormatByName(extension);
}

std::unique_ptr<TVTLists> LoadFilmList(const std::string& path) {
  if (path == kStdStream) return LoadFromStdin();
  if (IsSqliteFile(path)) return ReadSqliteFilmList(path);
  if (!IsJsonFile(path)) return filmfiles::LoadFilmList(path);
  std::ifstream in;
  std::vector<char> buf(1 << 16);
  in.rdbuf()->pubsetbuf(buf.data(), static_cast<std::streamsize>(buf.size()));
  in.open(path, std::ios::binary);
  if (!in) throw CannotOpenFile(path, errno);
  return ReadJsonFilmList(in);
}

namespace {

// A binary film list named by its path: it can be read twice, so the
// writers that need no whole list are handed its rows as they are read.
// Throws for a file that does not start as a binary film list does.
bool StreamsFromFile(const std::string& path) {
  if (path == kStdStream || IsSqliteFile(path) || IsJsonFile(path) ||
      filmfiles::DetectFileFormat(path) != filmfiles::FileFormat::kBinary)
    return false;
  filmfiles::CheckBinarySignature(path);
  return true;
}

}  // namespace

std::unique_ptr<vlf::FilmListStream> OpenBinaryStream(const std::string& path) {
  if (!StreamsFromFile(path)) return nullptr;
  return std::make_unique<vlf::FilmListStream>(path);
}

void DumpFilmList(const std::string& path, std::ostream& out) {
  if (!StreamsFromFile(path)) return WriteDump(*LoadFilmList(path), out);
  DumpWriter dump(out);
  vlf::StreamFilmList(path, dump);
  dump.Finish();
}

namespace {

// The row-by-row writer of a format that has one (vlf, xvlf, sqlite, tc).
std::unique_ptr<filmfiles::FilmListWriter> OpenRowWriter(OutputFormat format,
                                                         const std::string& path,
                                                         const std::string& author,
                                                         int32_t list_count) {
  switch (format) {
    case OutputFormat::kSqlite: return OpenSqliteWriter(path, author, list_count);
    case OutputFormat::kTellico: return OpenTellicoWriter(path, author, list_count);
    case OutputFormat::kXvlf:
      return filmfiles::OpenFilmListWriter(filmfiles::FileFormat::kXml, path, author, list_count);
    default:
      return filmfiles::OpenFilmListWriter(filmfiles::FileFormat::kBinary, path, author,
                                           list_count);
  }
}

// Rows of a streamed binary file into a film-list writer.
using WriterOpener = std::function<std::unique_ptr<filmfiles::FilmListWriter>(
    const std::string& author, int32_t list_count)>;

class WriterSink final : public vlf::FilmListSink {
 public:
  explicit WriterSink(WriterOpener open) : open_(std::move(open)) {}
  void Author(const std::string& autor, int32_t list_count) override {
    writer_ = open_(autor, list_count);
  }
  void BeginList(const TVTList& head, int32_t row_count, int64_t all_rows) override {
    progress::SetTotal(all_rows);
    writer_->BeginList(head, row_count);
  }
  void Row(const TvtRow& row, int32_t depth) override {
    progress::Row();
    writer_->Row(filmfiles::RecordOf(row, cells_), depth);
  }
  void EndList() override { writer_->EndList(); }
  void Commit() { writer_->Commit(); }

 private:
  WriterOpener open_;
  std::unique_ptr<filmfiles::FilmListWriter> writer_;
  filmfiles::CellViews cells_;
};

}  // namespace

namespace {

// Each list's column names, as the sinks that need them before the first
// row take them, and the rows of all lists at any depth.
std::vector<std::vector<std::string>> ColumnNames(const vlf::FilmListStream& stream,
                                                  int64_t& all_rows) {
  std::vector<std::vector<std::string>> column_names;
  all_rows = 0;
  for (const vlf::ListSummary& list : stream.Lists()) {
    column_names.push_back(list.column_names);
    all_rows += list.all_rows;
  }
  return column_names;
}

}  // namespace

bool ConvertStreamed(const std::string& in_path, OutputFormat format, const std::string& out_path,
                     const std::function<void()>& input_checked, const TableOptions& options) {
  const bool json = format == OutputFormat::kJson;
  const bool table = format == OutputFormat::kCsv || format == OutputFormat::kTsv;
  const bool page = format == OutputFormat::kHtml;
  const bool serialized = format == OutputFormat::kVlf || format == OutputFormat::kXvlf ||
                          format == OutputFormat::kSqlite || format == OutputFormat::kTellico;
  if (!(json || table || page || (serialized && out_path != kStdStream)) ||
      !StreamsFromFile(in_path))
    return false;
  vlf::FilmListStream stream(in_path);
  input_checked();
  if (table) {
    // The header comes from every list's columns, which opening found.
    int64_t all_rows = 0;
    const auto column_names = ColumnNames(stream, all_rows);
    progress::SetTotal(all_rows);
    const TableFormat table_format =
        format == OutputFormat::kCsv ? TableFormat::kCsv : TableFormat::kTsv;
    if (out_path == kStdStream) {
      TableSink sink(column_names, table_format, options, std::cout);
      stream.Play(sink);
      return true;
    }
    AtomicFileWriter file(out_path);
    AtomicWriterBuf buf(file);
    std::ostream out(&buf);
    {
      TableSink sink(column_names, table_format, options, out);
      stream.Play(sink);
    }
    buf.Finish();
    file.Commit();
    return true;
  }
  if (page) {
    // The page's head tells of every list, which opening found.
    int64_t all_rows = 0;
    ColumnNames(stream, all_rows);
    progress::SetTotal(all_rows);
    const auto write = [&stream](std::ostream& out) {
      HtmlSink sink(stream.Lists(), out);
      stream.Play(sink);
      sink.Finish();
    };
    if (out_path == kStdStream) {
      write(std::cout);
      return true;
    }
    AtomicFileWriter file(out_path);
    AtomicWriterBuf buf(file);
    std::ostream out(&buf);
    write(out);
    buf.Finish();
    file.Commit();
    return true;
  }
  if (serialized) {
    WriterSink sink([&](const std::string& author, int32_t list_count) {
      return OpenRowWriter(format, out_path, author, list_count);
    });
    stream.Play(sink);
    sink.Commit();
    return true;
  }
  if (out_path == kStdStream) {
    DumpWriter dump(std::cout);
    stream.Play(dump);
    dump.Finish();
    return true;
  }
  AtomicFileWriter file(out_path);
  AtomicWriterBuf buf(file);
  std::ostream out(&buf);
  DumpWriter dump(out);
  stream.Play(dump);
  dump.Finish();
  buf.Finish();
  file.Commit();
  return true;
}

void ShowFilmList(const std::string& path, const ShowOptions& options, std::ostream& out) {
  if (!StreamsFromFile(path)) return WriteShow(*LoadFilmList(path), options, out);
  ShowWriter show(options, out);
  vlf::StreamFilmList(path, show);
}

int64_t FindInFilmList(const std::string& path, const FindOptions& options, std::ostream& out) {
  if (!StreamsFromFile(path)) {
    const auto lists = LoadFilmList(path);
    progress::SetTotal(progress::CountRows(*lists));
    return WriteMatches(*lists, options, out);
  }
  vlf::FilmListStream stream(path);
  int64_t all_rows = 0;
  const auto column_names = ColumnNames(stream, all_rows);
  MatchSink sink(column_names, options, out);
  progress::SetTotal(all_rows);
  stream.Play(sink);
  return sink.Matches();
}

bool WriteTextFormat(const TVTLists& lists, OutputFormat format, const TableOptions& options,
                     std::ostream& out) {
  switch (format) {
    case OutputFormat::kJson: WriteDump(lists, out); return true;
    case OutputFormat::kCsv: WriteTable(lists, TableFormat::kCsv, options, out); return true;
    case OutputFormat::kTsv: WriteTable(lists, TableFormat::kTsv, options, out); return true;
    case OutputFormat::kHtml: WriteHtml(lists, out); return true;
    case OutputFormat::kVlf:
    case OutputFormat::kXvlf:
    case OutputFormat::kSqlite:
    case OutputFormat::kTellico: return false;
  }
  return false;
}

void WriteFilmList(const TVTLists& lists, OutputFormat format, const TableOptions& options,
                   const std::string& path) {
  // A database and a zip are made in place of a name (vlftool's command
  // line refuses standard output for them).
  if (format == OutputFormat::kSqlite || format == OutputFormat::kTellico) {
    if (path == kStdStream) throw std::logic_error("a database or zip to standard output");
    return filmfiles::WriteFilmList(*OpenRowWriter(format, path, lists.Autor, lists.ListCount()),
                                    lists);
  }
  const bool serialized = format == OutputFormat::kVlf || format == OutputFormat::kXvlf;
  const filmfiles::FileFormat file_format =
      format == OutputFormat::kXvlf ? filmfiles::FileFormat::kXml : filmfiles::FileFormat::kBinary;
  if (path != kStdStream) {
    if (serialized) return filmfiles::MakeSerializer(file_format)->Save(path, lists);
    AtomicFileWriter file(path);
    AtomicWriterBuf buf(file);
    std::ostream out(&buf);
    WriteTextFormat(lists, format, options, out);
    buf.Finish();
    return file.Commit();
  }
  if (!serialized) {
    WriteTextFormat(lists, format, options, std::cout);
    return;
  }
  // Held until complete in a file without a name (AtomicFileWriter's
  // hold_direct), so that nothing is left behind whatever ends the run.
  try {
    filmfiles::WriteFilmList(
        *filmfiles::OpenFilmListWriter(file_format, path, lists.Autor, lists.ListCount(), true),
        lists);
  } catch (const VeskError& e) {
    // The writers name their target as given: "-" is standard output.
    const std::string shown = Tr("standard output");
    VeskError renamed(e.Kind(), Replaced(Replaced(e.what(), " -:", " " + shown + ":"), " - ",
                                         " " + shown + " "));
    renamed.About(e.File() == kStdStream ? std::string_view(shown) : std::string_view(e.File()),
                  e.Reason());
    throw renamed;
  }
}

}  // namespace vlftool
