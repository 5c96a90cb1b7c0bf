#include "tools/film_io.h"

#include <sys/stat.h>

#include <exception>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <utility>

#include "filmfiles/film_format.h"
#include "platform/atomic_file_writer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "platform/i18n.h"
#include "tools/html_export.h"
#include "tools/progress.h"
#include "tools/sqlite_io.h"
#include "tools/tellico_export.h"

namespace vlftool {

namespace {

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

// A text written to a file as a whole or not at all, or to standard output.
class TextTarget {
 public:
  explicit TextTarget(const std::string& path) {
    if (path == kStdStream) return;
    file_ = std::make_unique<AtomicFileWriter>(path);
    buf_ = std::make_unique<AtomicWriterBuf>(*file_);
    stream_ = std::make_unique<std::ostream>(buf_.get());
  }
  std::ostream& Stream() { return stream_ ? *stream_ : std::cout; }
  void Commit() {
    if (!file_) return;
    stream_->flush();
    buf_->Finish();
    file_->Commit();
  }

 private:
  std::unique_ptr<AtomicFileWriter> file_;
  std::unique_ptr<AtomicWriterBuf> buf_;
  std::unique_ptr<std::ostream> stream_;
};

// A text format's row writer with the target it writes into: committing
// ends the text, then replaces the file.
template <typename Writer>
class TextFileWriter final : public filmfiles::FilmListWriter {
 public:
  template <typename... Args>
  explicit TextFileWriter(const std::string& path, Args&&... args)
      : target_(path), writer_(std::forward<Args>(args)..., target_.Stream()) {}
  void BeginList(const TVTList& head, int32_t rows) override { writer_.BeginList(head, rows); }
  void Row(const filmfiles::RowRecord& row, int32_t depth) override { writer_.Row(row, depth); }
  void EndList() override { writer_.EndList(); }
  void Commit() override {
    writer_.Commit();
    target_.Commit();
  }

 private:
  TextTarget target_;
  Writer writer_;
};

// The JSON of `dump`, whose writer takes the stream first.
class JsonWriter final : public filmfiles::FilmListWriter {
 public:
  JsonWriter(const std::string& author, std::ostream& out) : dump_(out, author) {}
  void BeginList(const TVTList& head, int32_t rows) override { dump_.BeginList(head, rows); }
  void Row(const filmfiles::RowRecord& row, int32_t depth) override { dump_.Row(row, depth); }
  void EndList() override { dump_.EndList(); }
  void Commit() override { dump_.Commit(); }

 private:
  DumpWriter dump_;
};

// A writer to standard output whose errors name it instead of "-", as the
// file writers name their target as given.
VeskError OnStandardOutput(const VeskError& e) {
  const std::string shown = Tr("standard output");
  VeskError renamed(e.Kind(), Replaced(Replaced(e.what(), " -:", " " + shown + ":"), " - ",
                                       " " + shown + " "));
  renamed.About(e.File() == kStdStream ? std::string_view(shown) : std::string_view(e.File()),
                e.Reason());
  return renamed;
}

template <typename F>
auto NamingStandardOutput(bool on_stdout, F&& f) {
  if (!on_stdout) return f();
  try {
    return f();
  } catch (const VeskError& e) {
    throw OnStandardOutput(e);
  }
}

// Whether `path` names a target written as the bytes come (a device, a
// FIFO, a socket) rather than a file replaced when complete.
bool WrittenDirectly(const std::string& path) {
  struct stat st {};
  return path == kStdStream || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                                !S_ISDIR(st.st_mode));
}

}  // namespace

std::optional<OutputFormat> OutputFormatByName(std::string_view name) {
  for (const auto& f : kOutputFormats)
    if (cp::EqualIgnoringCase(name, f.name)) return f.format;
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
  return OpenFilmList(path, Need::kModel).TakeModel();
}

void DumpFilmList(const std::string& path, std::ostream& out) {
  FilmListSource source = OpenFilmList(path, Need::kRows);
  DumpWriter dump(out, source.Head().author);
  source.Play(dump);
}

void ShowFilmList(const std::string& path, const ShowOptions& options, std::ostream& out) {
  FilmListSource source = OpenFilmList(path, Need::kRows);
  ShowWriter show(options, out, source.Head().author, source.Head().rows);
  source.Play(show);
}

int64_t FindInFilmList(const std::string& path, const FindOptions& options, std::ostream& out) {
  FilmListSource source = OpenFilmList(path, Need::kRows);
  MatchSink sink(source.Head().column_names, options, out);
  source.Play(sink);
  return sink.Matches();
}

std::unique_ptr<filmfiles::FilmListWriter> OpenRowWriter(OutputFormat format,
                                                         const std::string& path,
                                                         const FilmListHead& head,
                                                         const TableOptions& options) {
  const bool on_stdout = path == kStdStream;
  switch (format) {
    case OutputFormat::kVlf:
    case OutputFormat::kXvlf:
      // Standard output gets the file once it is complete (AtomicFileWriter's
      // hold_direct), so that nothing is left behind whatever ends the run.
      return NamingStandardOutput(on_stdout, [&] {
        return filmfiles::OpenFilmListWriter(format == OutputFormat::kXvlf
                                                 ? filmfiles::FileFormat::kXml
                                                 : filmfiles::FileFormat::kBinary,
                                             path, head.author, head.ListCount(), on_stdout);
      });
    case OutputFormat::kJson:
      return std::make_unique<TextFileWriter<JsonWriter>>(path, head.author);
    case OutputFormat::kCsv:
    case OutputFormat::kTsv:
      return std::make_unique<TextFileWriter<TableSink>>(
          path, head.column_names, format == OutputFormat::kCsv ? TableFormat::kCsv : TableFormat::kTsv,
          options);
    // A database and a zip are made in place of a name (vlftool's command
    // line refuses standard output for them).
    case OutputFormat::kSqlite:
      if (on_stdout) throw std::logic_error("a database to standard output");
      return OpenSqliteWriter(path, head.author, head.ListCount());
    case OutputFormat::kTellico:
      if (on_stdout) throw std::logic_error("a zip to standard output");
      return OpenTellicoWriter(path, head.author, head.ListCount());
    // The page's head tells of every list, which the head holds.
    case OutputFormat::kHtml: return std::make_unique<TextFileWriter<PageWriter>>(path, head);
  }
  return nullptr;
}

void ConvertFilmList(const std::string& in_path, OutputFormat format, const std::string& out_path,
                     const std::function<void()>& input_read, const TableOptions& options,
                     const std::function<void()>& input_failed) {
  // A file is replaced only once complete: what is read as it is written
  // may still turn out wrong on the way.
  FilmListSource source =
      OpenFilmList(in_path, out_path == kStdStream ? Need::kRows : Need::kRowsUntilCommit);
  // The page tells of every list in its head; a device or FIFO shows what
  // is written before the commit.
  if (!source.Head().whole && (format == OutputFormat::kHtml || WrittenDirectly(out_path)))
    source.ReadWholeHead();
  input_read();
  auto writer = OpenRowWriter(format, out_path, source.Head(), options);
  try {
    NamingStandardOutput(out_path == kStdStream, [&] {
      if (source.PlayOnce(*writer)) return;
      // The head taken before the rows did not hold: the film list is known
      // whole now, and a writer made for it gets it.
      writer.reset();
      writer = OpenRowWriter(format, out_path, source.Head(), options);
      source.Play(*writer);
    });
  } catch (const VeskError& e) {
    if (((source.ReadingWhilePlayed() && e.File() == in_path) || source.InputFailed()) &&
        input_failed)
      input_failed();
    throw;
  } catch (...) {
    if (source.InputFailed() && input_failed) input_failed();
    throw;
  }
}

void WriteFilmList(const TVTLists& lists, OutputFormat format, const TableOptions& options,
                   const std::string& path) {
  const auto writer = OpenRowWriter(format, path, FilmListHead::Of(lists), options);
  NamingStandardOutput(path == kStdStream, [&] { filmfiles::WriteFilmList(*writer, lists); });
}

}  // namespace vlftool
