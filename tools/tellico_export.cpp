#include "tools/tellico_export.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "filmfiles/xml_io.h"
#include "platform/atomic_file_writer.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace vlftool {

namespace {

// What an entry takes from a row: the converter's columns.
enum Source : size_t { kTitle, kOrigTitle, kVideo, kAudio, kSignature, kLanguage, kTranslator,
                       kDiscType, kDescription, kKind, kCompany, kSourceCount };

struct SourceColumn {
  const char* name;  // as the converter names it (UTF-8)
  int cell;          // the converter's cell
};
constexpr SourceColumn kSources[kSourceCount] = {
    {"Название", 1},  {"Оригинальное название", 2}, {"Видео", 5},     {"Аудио", 6},
    {"Сигнатура", 7}, {"Язык", 8},                  {"Переводчик", 9}, {"Носитель", 10},
    {"Описание", 14}, {"Вид", 17},                  {"Фирма", 18},
};

// The collection's own fields: Tellico writes each as an element of its
// name, a field of several values (flag 1) or a table (type 8) as a plural
// container ("<name>s") of such elements.
struct OwnField {
  const char* name;
  const char* title;  // UTF-8
  const char* type;   // 1 line, 8 table
  const char* flags;  // 1 several values, 2 grouped, 4 completion
};
constexpr OwnField kOwnFields[] = {
    {"origtitle", "Оригинальное название", "1", "0"},
    {"signature", "Сигнатура", "1", "0"},
    {"disc-type", "Тип диска", "1", "6"},
    {"translator", "Переводчик", "1", "7"},
    {"kind", "Вид", "1", "6"},
    {"disc", "Диски", "8", "0"},
};

std::string_view TcTrim(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

template <typename Take>
void TcSplit(std::string_view text, char separator, Take&& take) {
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    const std::string_view part = TcTrim(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!part.empty()) take(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

bool TcIsDigit(char c) { return c >= '0' && c <= '9'; }

// "16:9", "2.35:1": the first such ratio in a video remark.
std::string_view AspectRatio(std::string_view video) {
  for (size_t colon = video.find(':'); colon != std::string_view::npos;
       colon = video.find(':', colon + 1)) {
    size_t start = colon;
    while (start > 0 && (TcIsDigit(video[start - 1]) || video[start - 1] == '.')) --start;
    size_t end = colon + 1;
    while (end < video.size() && (TcIsDigit(video[end]) || video[end] == '.')) ++end;
    if (start < colon && end > colon + 1 && TcIsDigit(video[start]))
      return video.substr(start, end - start);
  }
  return {};
}

std::string_view TvSystem(std::string_view video) {
  for (const std::string_view system : {"PAL", "NTSC", "SECAM"})
    if (video.find(system) != std::string_view::npos) return system;
  return {};
}

class TellicoWriter final : public filmfiles::FilmListWriter {
 public:
  TellicoWriter(const std::string& path, const std::string&, int32_t list_count)
      : path_(path), lists_left_(list_count) {
    // The XML streams into the archive: libzip's zip_close() runs on a thread
    // of its own and reads the entry from a pipe this one writes, so neither
    // memory nor the disk holds the document twice. Where no pipe or thread
    // can be had, the XML goes to a temporary file first, which the archive
    // takes in at Commit().
    if (!StartStream()) StartSpool();
    xml_ = std::make_unique<xmlio::Writer>(*file_);
    xml_->Markup(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE tellico PUBLIC \"-//Robby Stephenson/DTD Tellico V11.0//EN\" "
        "\"http://periapsis.org/tellico/dtd/v11/tellico.dtd\">\n"
        "<tellico xmlns=\"http://periapsis.org/tellico/\" syntaxVersion=\"11\">\n");
  }

  ~TellicoWriter() override {
    xml_.reset();
    file_.reset();  // the end of the pipe: the entry is refused, no file appears
    if (stream_) stream_->Decide(false);
    stream_.reset();
    if (!xml_path_.empty()) unlink(xml_path_.c_str());
  }

  void BeginList(const TVTList& head, int32_t) override {
    if (lists_left_-- <= 0) throw std::logic_error("TellicoWriter: more lists than announced");
    for (size_t s = 0; s < kSourceCount; ++s) {
      const std::string name = cp::Text(kSources[s].name);
      int found = -1;
      for (int32_t c = 0; c < head.ColumnCount() && found < 0; ++c)
        if (head.Columns(c).Name == name) found = c;
      if (found < 0 && head.Columns(kSources[s].cell).Name.empty()) found = kSources[s].cell;
      cells_[s] = found;
    }
    if (!collection_open_) OpenCollection(head.Name);
  }

  void Row(const filmfiles::RowRecord& row, int32_t depth) override {
    if (depth == 0) {
      FlushEntry();
      for (size_t s = 0; s < kSourceCount; ++s) Utf8Into(entry_[s], row, static_cast<Source>(s));
      has_entry_ = true;
      discs_used_ = 0;
      return;
    }
    if (!has_entry_) throw std::logic_error("TellicoWriter: a row without a parent");
    if (discs_used_ == discs_.size()) discs_.emplace_back();
    auto& disc = discs_[discs_used_++];
    Utf8Into(disc.first, row, kSignature);
    Utf8Into(disc.second, row, kDiscType);
  }

  void EndList() override { FlushEntry(); }

  void Commit() override {
    if (lists_left_ != 0) throw std::logic_error("TellicoWriter: fewer lists than announced");
    if (!collection_open_) OpenCollection("");
    FlushEntry();
    xml_->Markup(" </collection>\n</tellico>\n");
    xml_.reset();
    if (stream_) {
      // The archive is renamed over the target only once every byte has
      // gone down the pipe.
      bool written = false;
      try {
        file_->Commit();
        written = true;
      } catch (...) {
        file_.reset();
        stream_->Decide(false);
        throw;
      }
      file_.reset();
      stream_->Decide(written);
      const std::string why = stream_->Finish();
      stream_.reset();
      if (!why.empty()) FailArchive(why);
      return;
    }
    file_->Commit();
    file_.reset();
    Zip();
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw VeskError(ErrorKind::kFileWrite, why).About(path_, why);
  }

  // The UTF-8 of a cell (empty when the list has no such column), control
  // characters XML cannot carry as blanks; `out`'s room is reused.
  void Utf8Into(std::string& out, const filmfiles::RowRecord& row, Source s) const {
    out.clear();
    if (cells_[s] >= 0) AppendUtf8Text(out, row.cells[static_cast<size_t>(cells_[s])]);
  }
  static void AppendUtf8Text(std::string& out, std::string_view cp1251) {
    // The UTF-8 of each byte, taken once from the code page's table; the
    // control characters XML cannot carry as a blank.
    struct Table {
      std::array<std::array<char, 4>, 256> bytes{};
      std::array<uint8_t, 256> size{};
      Table() {
        for (int b = 0; b < 256; ++b) {
          std::string utf8;
          if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') utf8 = " ";
          else cp::AppendUtf8(utf8, cp::ToUnicode(static_cast<unsigned char>(b)));
          std::copy(utf8.begin(), utf8.end(), bytes[static_cast<size_t>(b)].begin());
          size[static_cast<size_t>(b)] = static_cast<uint8_t>(utf8.size());
        }
      }
    };
    static const Table table;
    size_t at = out.size();
    out.resize(at + cp1251.size() * 3 + 1);  // each byte copies 4
    for (const char c : cp1251) {
      const auto b = static_cast<unsigned char>(c);
      std::memcpy(out.data() + at, table.bytes[b].data(), 4);
      at += table.size[b];
    }
    out.resize(at);
  }

  // Character data: through the escaping writer when it holds a character
  // to escape, else as it is (what the writer does too, found faster here).
  void Text(std::string_view utf8) {
    for (const char c : utf8)
      if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\r') return xml_->Text(utf8);
    xml_->Markup(utf8);
  }

  void Element(std::string_view name, std::string_view text) {
    if (text.empty()) return;
    Open(name);
    Text(text);
    Close(name);
  }
  void Open(std::string_view name) {
    xml_->Markup("<");
    xml_->Markup(name);
    xml_->Markup(">");
  }
  void Close(std::string_view name) {
    xml_->Markup("</");
    xml_->Markup(name);
    xml_->Markup(">");
  }

  // A field of several values: the plural container and its elements.
  void Values(std::string_view plural, std::string_view single,
              const std::vector<std::string_view>& values) {
    if (values.empty()) return;
    Open(plural);
    for (const std::string_view v : values) Element(single, v);
    Close(plural);
  }

  void OpenCollection(const std::string& name) {
    collection_open_ = true;
    std::string title;
    AppendUtf8Text(title, name);
    xml_->Markup(" <collection");
    xml_->Attribute("title", title);
    xml_->Markup(" type=\"3\">\n  <fields>\n");
    // The standard fields of a video collection (the form Tellico's own
    // importers write).
    xml_->Markup("   <field name=\"_default\"/>\n");
    for (const OwnField& f : kOwnFields) {
      const bool table = std::string_view(f.type) == "8";
      xml_->Markup("   <field");
      xml_->Attribute("name", f.name);
      xml_->Attribute("title", f.title);
      xml_->Attribute("category", table ? "Диски" : "Каталог");
      xml_->Attribute("flags", f.flags);
      xml_->Attribute("format", "4");
      xml_->Attribute("type", f.type);
      if (!table) {
        xml_->Markup("/>\n");
        continue;
      }
      xml_->Markup("><prop name=\"columns\">2</prop><prop name=\"column1\">");
      xml_->Text("Сигнатура");
      xml_->Markup("</prop><prop name=\"column2\">");
      xml_->Text("Тип диска");
      xml_->Markup("</prop></field>\n");
    }
    xml_->Markup("  </fields>\n");
  }

  void FlushEntry() {
    if (!has_entry_) return;
    has_entry_ = false;
    const auto split = [&](std::string_view text,
                           char separator) -> const std::vector<std::string_view>& {
      values_.clear();
      TcSplit(text, separator, [&](std::string_view v) { values_.push_back(v); });
      return values_;
    };
    xml_->Markup("  <entry");
    xml_->Attribute("id", ++entry_id_);
    xml_->Markup(">");
    Element("title", entry_[kTitle]);
    Element("medium", "DVD");
    Values("studios", "studio", split(entry_[kCompany], '\0'));
    Values("languages", "language", split(entry_[kLanguage], ','));
    {
      const std::string_view audio = entry_[kAudio];
      std::vector<std::string_view> codecs;
      TcSplit(audio.substr(0, audio.find(',')), '/', [&](std::string_view v) {
        codecs.push_back(v == "DD" ? std::string_view("Dolby Digital") : v);
      });
      Values("audio-tracks", "audio-track", codecs);
    }
    const std::string_view ratio = AspectRatio(entry_[kVideo]);
    if (!ratio.empty()) Values("aspect-ratios", "aspect-ratio", {ratio});
    Element("format", TvSystem(entry_[kVideo]));
    Element("plot", entry_[kDescription]);
    // The collection's own fields.
    Element("origtitle", entry_[kOrigTitle]);
    Element("signature", entry_[kSignature]);
    Element("disc-type", entry_[kDiscType]);
    Values("translators", "translator", split(entry_[kTranslator], ','));
    Element("kind", entry_[kKind]);
    if (discs_used_ > 0) {
      Open("discs");
      for (size_t i = 0; i < discs_used_; ++i) {
        // Tellico's table cells: a column element each, empty ones too.
        xml_->Markup("<disc><column>");
        Text(discs_[i].first);
        xml_->Markup("</column><column>");
        Text(discs_[i].second);
        xml_->Markup("</column></disc>");
      }
      Close("discs");
    }
    xml_->Markup("</entry>\n");
  }

  // The archive's own file, which libzip writes through this source into an
  // AtomicFileWriter: an unnamed temporary file beside the target (nothing
  // left behind, whatever ends the process), synced and renamed over the
  // target at commit, like every other output. libzip goes back to patch an
  // entry's header once the entry is written.
  class ArchiveFile {
   public:
    explicit ArchiveFile(std::string path) : path_(std::move(path)) { zip_error_init(&error_); }
    ~ArchiveFile() { zip_error_fini(&error_); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    zip_source_t* Source(zip_error_t* error) {
      return zip_source_function_create(&ArchiveFile::Callback, this, error);
    }
    // What failed writing the file (our message naming it), if anything.
    std::exception_ptr Failure() const { return failure_; }

   private:
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
      auto& file = *static_cast<ArchiveFile*>(self);
      try {
        return file.On(data, length, command);
      } catch (...) {  // never through libzip's C
        file.failure_ = std::current_exception();
        file.out_.reset();
        zip_error_set(&file.error_, ZIP_ER_WRITE, 0);
        return -1;
      }
    }
    zip_int64_t On(void* data, zip_uint64_t length, zip_source_cmd_t command) {
      const bool writing = command == ZIP_SOURCE_WRITE || command == ZIP_SOURCE_SEEK_WRITE ||
                           command == ZIP_SOURCE_TELL_WRITE || command == ZIP_SOURCE_COMMIT_WRITE;
      if (writing && !out_) {  // no file begun, or it failed already
        zip_error_set(&error_, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      switch (command) {
        case ZIP_SOURCE_STAT:  // no archive to read: libzip makes a new one
          zip_error_set(&error_, ZIP_ER_READ, ENOENT);
          return -1;
        case ZIP_SOURCE_BEGIN_WRITE:
          out_ = std::make_unique<AtomicFileWriter>(path_, true);
          at_ = 0;
          return 0;
        case ZIP_SOURCE_WRITE: {
          const auto* bytes = static_cast<const char*>(data);
          const uint64_t end = out_->Position();
          const uint64_t patched = std::min<uint64_t>(length, end - at_);
          if (patched > 0) out_->Patch(at_, std::string_view(bytes, patched));
          out_->Write(bytes + patched, length - patched);
          at_ += length;
          return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
          const auto* seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
          if (seek == nullptr) return -1;
          const uint64_t end = out_->Position();
          const int64_t base = seek->whence == SEEK_SET   ? 0
                               : seek->whence == SEEK_CUR ? static_cast<int64_t>(at_)
                                                          : static_cast<int64_t>(end);
          const int64_t to = base + seek->offset;
          if (seek->whence > SEEK_END || to < 0 || static_cast<uint64_t>(to) > end) {
            zip_error_set(&error_, ZIP_ER_INVAL, 0);
            return -1;
          }
          at_ = static_cast<uint64_t>(to);
          return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
          return static_cast<zip_int64_t>(at_);
        case ZIP_SOURCE_COMMIT_WRITE:
          out_->Commit();
          out_.reset();
          return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
          out_.reset();  // the earlier file stays, the temporary one goes
          return 0;
        case ZIP_SOURCE_REMOVE:  // an archive without entries, which this never is
        case ZIP_SOURCE_FREE:
          return 0;
        case ZIP_SOURCE_ERROR:
          return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SUPPORTS:
          return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:  // the archive is only written, never read
          zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
          return -1;
      }
    }

    std::string path_;
    zip_error_t error_;
    std::unique_ptr<AtomicFileWriter> out_;
    uint64_t at_ = 0;  // where the next write goes
    std::exception_ptr failure_;
  };

  // The archive at path_, empty; throws when it cannot be made.
  zip_t* OpenArchive() {
    archive_file_ = std::make_unique<ArchiveFile>(path_);
    zip_error_t error;
    zip_error_init(&error);
    zip_t* archive = nullptr;
    if (zip_source_t* source = archive_file_->Source(&error)) {
      archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
      if (archive == nullptr) zip_source_free(source);
    }
    if (archive == nullptr) {
      const std::string why = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw CannotCreateFile(path_).About(path_, why);
    }
    zip_error_fini(&error);
    return archive;
  }

  // Throws what failed: the archive's own file (the message of its writer),
  // else libzip's `why`.
  [[noreturn]] void FailArchive(const std::string& why) const {
    if (archive_file_ && archive_file_->Failure()) std::rethrow_exception(archive_file_->Failure());
    Fail(why);
  }

  // tellico.xml, stored (Tellico reads both, and deflating, even at the
  // fastest level, took four times as long as writing the XML). False with
  // the archive's error when it cannot be added (`source` is freed).
  static bool AddEntry(zip_t* archive, zip_source_t* source) {
    const zip_int64_t index = zip_file_add(archive, "tellico.xml", source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return false;
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // rw-r--r--, what an unzip of it should give (libzip's default is 0666).
    return zip_set_file_compression(archive, entry, ZIP_CM_STORE, 0) == 0 &&
           zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX,
                                            zip_uint32_t{0100644} << 16) == 0;
  }

  // The archive being written from a pipe: zip_close() on a thread of its
  // own, its entry read from `in_`. At the end of the pipe the entry waits
  // for Decide(): a document cut short (an error on the writing side) fails
  // the entry, and libzip then removes its temporary file and leaves the
  // target as it was.
  class Stream {
   public:
    Stream(zip_t* archive, int in) : archive_(archive), in_(in) { zip_error_init(&source_error_); }
    ~Stream() {
      Decide(false);
      if (thread_.joinable()) thread_.join();
      close(in_);
      zip_error_fini(&source_error_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // libzip's source of the entry.
    zip_source_t* Source() { return zip_source_function(archive_, &Stream::Callback, this); }
    // zip_close() on the thread; throws std::system_error when no thread can
    // be started (the archive is then the caller's again).
    void Start() {
      thread_ = std::thread([this] {
        if (zip_close(archive_) == 0) return;
        error_ = zip_strerror(archive_);
        zip_discard(archive_);
        // The writer goes on to its end: it is never left blocked on a full
        // pipe, and learns of the failure at Finish().
        char sink[kChunk];
        for (;;) {
          const ssize_t n = read(in_, sink, sizeof sink);
          if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
      });
    }
    void Decide(bool whole) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (decided_) return;
      decided_ = true;
      whole_ = whole;
      decision_.notify_all();
    }
    // The archive's error, empty once it replaced the target.
    std::string Finish() {
      thread_.join();
      return error_;
    }

   private:
    static constexpr size_t kChunk = 1 << 16;
    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
      return static_cast<Stream*>(self)->On(data, length, command);
    }
    zip_int64_t On(void* data, zip_uint64_t length, zip_source_cmd_t command) {
      switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
          return 0;
        case ZIP_SOURCE_READ:
          return Read(static_cast<char*>(data), length);
        case ZIP_SOURCE_STAT: {
          auto* st = static_cast<zip_stat_t*>(data);
          zip_stat_init(st);
          st->mtime = time(nullptr);
          st->valid |= ZIP_STAT_MTIME;
          return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
          return zip_error_to_data(&source_error_, data, length);
        case ZIP_SOURCE_SUPPORTS:
          return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
          zip_error_set(&source_error_, ZIP_ER_OPNOTSUPP, 0);
          return -1;
      }
    }
    zip_int64_t Read(char* data, zip_uint64_t length) {
      for (;;) {
        const ssize_t n = read(in_, data, std::min<zip_uint64_t>(length, kChunk * 16));
        if (n > 0) return n;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          zip_error_set(&source_error_, ZIP_ER_READ, errno);
          return -1;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        decision_.wait(lock, [this] { return decided_; });
        if (whole_) return 0;
        zip_error_set(&source_error_, ZIP_ER_CANCELLED, 0);
        return -1;
      }
    }

    zip_t* archive_;
    int in_;
    zip_error_t source_error_;
    std::mutex mutex_;
    std::condition_variable decision_;
    bool decided_ = false;
    bool whole_ = false;
    std::string error_;
    std::thread thread_;  // last: starts once the rest is made
  };

  bool StartStream() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Fewer turns between the threads; the pipe's default where refused.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    std::unique_ptr<AtomicFileWriter> out;
    try {
      // The pipe is written as any FIFO is: directly, in order.
      out = std::make_unique<AtomicFileWriter>("/dev/fd/" + std::to_string(fds[1]));
    } catch (const VeskError&) {
      out.reset();  // no /dev/fd (no /proc): the temporary file
    }
    close(fds[1]);
    if (!out || out->GetMode() != AtomicFileWriter::Mode::kDirect) {
      close(fds[0]);
      return false;
    }
    zip_t* archive = nullptr;
    try {
      archive = OpenArchive();
    } catch (...) {
      close(fds[0]);
      throw;
    }
    auto stream = std::make_unique<Stream>(archive, fds[0]);
    zip_source_t* source = stream->Source();
    if (source == nullptr || !AddEntry(archive, source)) {
      const std::string why = zip_strerror(archive);
      zip_discard(archive);
      Fail(why);
    }
    try {
      stream->Start();
    } catch (const std::system_error&) {
      zip_discard(archive);  // one thread is enough: the temporary file
      return false;
    }
    file_ = std::move(out);
    stream_ = std::move(stream);
    return true;
  }

  void StartSpool() {
    const char* dir = std::getenv("TMPDIR");
    xml_path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vlftool-tc-XXXXXX";
    const int fd = mkostemp(xml_path_.data(), O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      xml_path_.clear();
      throw CannotCreateFile(path_, err);
    }
    close(fd);
    file_ = std::make_unique<AtomicFileWriter>(xml_path_);
  }

  void Zip() {
    zip_t* archive = OpenArchive();
    const auto fail = [&] {
      const std::string why = zip_strerror(archive);
      zip_discard(archive);  // the earlier file, if any, stays as it was
      FailArchive(why);
    };
    zip_source_t* source = zip_source_file(archive, xml_path_.c_str(), 0, -1);
    if (source == nullptr || !AddEntry(archive, source)) fail();
    if (zip_close(archive) != 0) fail();
  }

  std::string path_;
  std::string xml_path_;
  std::unique_ptr<ArchiveFile> archive_file_;  // outlives the archive that writes it
  std::unique_ptr<Stream> stream_;  // before file_: the pipe's end comes first
  std::unique_ptr<AtomicFileWriter> file_;
  std::unique_ptr<xmlio::Writer> xml_;
  int32_t lists_left_;
  bool collection_open_ = false;
  std::array<int, kSourceCount> cells_{};
  std::array<std::string, kSourceCount> entry_;
  bool has_entry_ = false;
  // The further discs of the entry: the first `discs_used_`, their room reused.
  std::vector<std::pair<std::string, std::string>> discs_;
  size_t discs_used_ = 0;
  std::vector<std::string_view> values_;
  int64_t entry_id_ = 0;
};

}  // namespace

std::unique_ptr<filmfiles::FilmListWriter> OpenTellicoWriter(const std::string& path,
                                                             const std::string& author,
                                                             int32_t list_count) {
  return std::make_unique<TellicoWriter>(path, author, list_count);
}

}  // namespace vlftool
