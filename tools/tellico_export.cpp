#include "tools/tellico_export.h"

#include <fcntl.h>
#include <libxml/xmlwriter.h>
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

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
    const char* dir = std::getenv("TMPDIR");
    xml_path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vlftool-tc-XXXXXX";
    const int fd = mkostemp(xml_path_.data(), O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      xml_path_.clear();
      throw CannotCreateFile(path, err);
    }
    close(fd);
    writer_ = xmlNewTextWriterFilename(xml_path_.c_str(), 0);
    if (writer_ == nullptr) throw CannotCreateFile(xml_path_, errno);
    xmlTextWriterSetIndent(writer_, 1);
    xmlTextWriterSetIndentString(writer_, BAD_CAST " ");
    Check(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
    Check(xmlTextWriterWriteDTD(writer_, BAD_CAST "tellico",
                                BAD_CAST "-//Robby Stephenson/DTD Tellico V11.0//EN",
                                BAD_CAST "http://periapsis.org/tellico/dtd/v11/tellico.dtd",
                                nullptr));
    Check(xmlTextWriterStartElement(writer_, BAD_CAST "tellico"));
    Check(xmlTextWriterWriteAttribute(writer_, BAD_CAST "xmlns",
                                      BAD_CAST "http://periapsis.org/tellico/"));
    Check(xmlTextWriterWriteAttribute(writer_, BAD_CAST "syntaxVersion", BAD_CAST "11"));
  }

  ~TellicoWriter() override {
    if (writer_ != nullptr) xmlFreeTextWriter(writer_);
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
      for (size_t s = 0; s < kSourceCount; ++s)
        entry_[s] = cells_[s] < 0 ? std::string() : Utf8(row.cells[static_cast<size_t>(cells_[s])]);
      has_entry_ = true;
      discs_.clear();
      return;
    }
    if (!has_entry_) throw std::logic_error("TellicoWriter: a row without a parent");
    discs_.push_back({Cell(row, kSignature), Cell(row, kDiscType)});
  }

  void EndList() override { FlushEntry(); }

  void Commit() override {
    if (lists_left_ != 0) throw std::logic_error("TellicoWriter: fewer lists than announced");
    if (!collection_open_) OpenCollection("");
    FlushEntry();
    Check(xmlTextWriterEndDocument(writer_));  // closes every open element
    const int flushed = xmlTextWriterFlush(writer_);
    xmlFreeTextWriter(writer_);
    writer_ = nullptr;
    if (flushed < 0) throw CannotWriteFile(xml_path_, ENOSPC);
    Zip();
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw VeskError(ErrorKind::kFileWrite, why).About(path_, why);
  }
  void Check(int rc) const {
    if (rc < 0) Fail("cannot write the XML of the Tellico file");
  }

  // UTF-8 of a CP1251 text, control characters XML cannot carry as blanks.
  static std::string Utf8(std::string_view cp1251) {
    std::string text = cp::Cp1251ToUtf8(cp1251);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = ' ';
    return text;
  }
  std::string Cell(const filmfiles::RowRecord& row, Source s) const {
    return cells_[s] < 0 ? std::string() : Utf8(row.cells[static_cast<size_t>(cells_[s])]);
  }

  void Element(const char* name, std::string_view text) {
    if (text.empty()) return;
    Check(xmlTextWriterWriteElement(writer_, BAD_CAST name, BAD_CAST std::string(text).c_str()));
  }
  void Start(const char* name) { Check(xmlTextWriterStartElement(writer_, BAD_CAST name)); }
  void End() { Check(xmlTextWriterEndElement(writer_)); }
  void Attribute(const char* name, std::string_view value) {
    Check(xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST std::string(value).c_str()));
  }

  // A field of several values: the plural container and its elements.
  void Values(const char* plural, const char* single, const std::vector<std::string_view>& values) {
    if (values.empty()) return;
    Start(plural);
    for (const std::string_view v : values) Element(single, v);
    End();
  }

  void OpenCollection(const std::string& name) {
    collection_open_ = true;
    Start("collection");
    Attribute("title", Utf8(name));
    Attribute("type", "3");
    Start("fields");
    // The standard fields of a video collection (the form Tellico's own
    // importers write).
    Start("field");
    Attribute("name", "_default");
    End();
    for (const OwnField& f : kOwnFields) {
      Start("field");
      Attribute("name", f.name);
      Attribute("title", f.title);
      Attribute("category", std::string_view(f.type) == "8" ? "Диски" : "Каталог");
      Attribute("flags", f.flags);
      Attribute("format", "4");
      Attribute("type", f.type);
      if (std::string_view(f.type) == "8") {
        Start("prop");
        Attribute("name", "columns");
        Check(xmlTextWriterWriteString(writer_, BAD_CAST "2"));
        End();
        for (const auto& [prop, title] : {std::pair{"column1", "Сигнатура"},
                                         std::pair{"column2", "Тип диска"}}) {
          Start("prop");
          Attribute("name", prop);
          Check(xmlTextWriterWriteString(writer_, BAD_CAST title));
          End();
        }
      }
      End();
    }
    End();
  }

  void FlushEntry() {
    if (!has_entry_) return;
    has_entry_ = false;
    std::vector<std::string_view> values;
    const auto split = [&](std::string_view text, char separator) {
      values.clear();
      TcSplit(text, separator, [&](std::string_view v) { values.push_back(v); });
      return values;
    };
    Start("entry");
    Attribute("id", std::to_string(++entry_id_));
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
    if (!discs_.empty()) {
      Start("discs");
      for (const auto& [signature, type] : discs_) {
        Start("disc");
        // Tellico's table cells: a column element each, empty ones too.
        Check(xmlTextWriterWriteElement(writer_, BAD_CAST "column", BAD_CAST signature.c_str()));
        Check(xmlTextWriterWriteElement(writer_, BAD_CAST "column", BAD_CAST type.c_str()));
        End();
      }
      End();
    }
    End();
  }

  void Zip() {
    int error = 0;
    zip_t* archive = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
      zip_error_t e;
      zip_error_init_with_code(&e, error);
      const std::string why = zip_error_strerror(&e);
      zip_error_fini(&e);
      throw CannotCreateFile(path_).About(path_, why);
    }
    const auto fail = [&] {
      const std::string why = zip_strerror(archive);
      zip_discard(archive);  // the earlier file, if any, stays as it was
      Fail(why);
    };
    zip_source_t* source = zip_source_file(archive, xml_path_.c_str(), 0, -1);
    if (source == nullptr) fail();
    const zip_int64_t index = zip_file_add(archive, "tellico.xml", source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail();
    }
    // The fastest deflate: the XML shrinks most of the way at a fraction of
    // the time of the default level.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1) != 0)
      fail();
    if (zip_close(archive) != 0) fail();
  }

  std::string path_;
  std::string xml_path_;
  xmlTextWriterPtr writer_ = nullptr;
  int32_t lists_left_;
  bool collection_open_ = false;
  std::array<int, kSourceCount> cells_{};
  std::array<std::string, kSourceCount> entry_;
  bool has_entry_ = false;
  std::vector<std::pair<std::string, std::string>> discs_;
  int64_t entry_id_ = 0;
};

}  // namespace

std::unique_ptr<filmfiles::FilmListWriter> OpenTellicoWriter(const std::string& path,
                                                             const std::string& author,
                                                             int32_t list_count) {
  return std::make_unique<TellicoWriter>(path, author, list_count);
}

void WriteTellicoFile(const TVTLists& lists, const std::string& path) {
  const auto writer = OpenTellicoWriter(path, lists.Autor, lists.ListCount());
  filmfiles::WriteFilmList(*writer, lists);
}

}  // namespace vlftool
