#include "filmfiles/film_format.h"

#include <algorithm>
#include <cctype>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_reader.h"

namespace filmfiles {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

FileFormat FormatOfFirstSignificant(int c) {
  return c == '<' ? FileFormat::kXml : FileFormat::kBinary;
}

// UTF-16, with a byte-order mark (FF FE, FE FF) or starting with '<' in
// either byte order: the XML reader takes it, and a binary file starts
// with its header text "vlf v2.1" instead.
bool Utf16Xml(std::string_view head) {
  const std::string_view two = head.substr(0, 2);
  return two == "\xFF\xFE" || two == "\xFE\xFF" || two == std::string_view("<\0", 2) ||
         two == std::string_view("\0<", 2);
}

}  // namespace

int FirstSignificantByte(std::string_view head) {
  if (head.substr(0, kBom.size()) == kBom) head.remove_prefix(kBom.size());
  for (const char c : head)
    if (!IsBlank(static_cast<unsigned char>(c))) return static_cast<unsigned char>(c);
  return -1;
}

int FirstSignificantFileByte(const std::string& path) {
  FileReader in(path);
  // The first three bytes may be a byte-order mark; after them only the
  // first byte that is not a blank matters, so nothing more is kept.
  std::string start;
  unsigned char c;
  while (start.size() < kBom.size() && in.Read(&c, 1)) start.push_back(static_cast<char>(c));
  if (start != kBom) {
    for (const char s : start)
      if (!IsBlank(static_cast<unsigned char>(s))) return static_cast<unsigned char>(s);
  }
  while (in.Read(&c, 1))
    if (!IsBlank(c)) return c;
  return -1;
}

FileFormat DetectFormat(std::string_view head) {
  if (Utf16Xml(head)) return FileFormat::kXml;
  return FormatOfFirstSignificant(FirstSignificantByte(head));
}

FileFormat DetectFileFormat(const std::string& path) {
  {
    FileReader in(path);
    char two[2];
    if (in.Read(two, 2) && Utf16Xml(std::string_view(two, 2))) return FileFormat::kXml;
  }
  return FormatOfFirstSignificant(FirstSignificantFileByte(path));
}

std::string_view Extension(FileFormat format) {
  return format == FileFormat::kXml ? ".xvlf" : ".vlf";
}

FileFormat FormatForOutputName(std::string_view path) {
  const std::string_view xml_extension = Extension(FileFormat::kXml);
  if (path.size() < xml_extension.size()) return FileFormat::kBinary;
  const std::string_view tail = path.substr(path.size() - xml_extension.size());
  return cp::EqualIgnoringCase(tail, xml_extension) ? FileFormat::kXml : FileFormat::kBinary;
}

std::unique_ptr<TFilmListSerialiazer> MakeSerializer(FileFormat format) {
  if (format == FileFormat::kXml) return std::make_unique<TFilmListXMLSerialiazerV2_1>();
  return std::make_unique<TFilmListSerialiazerV2_1>();
}

std::unique_ptr<FilmListWriter> OpenFilmListWriter(FileFormat format, const std::string& path,
                                                   const std::string& author, int32_t list_count,
                                                   bool hold_direct) {
  if (format == FileFormat::kXml)
    return std::make_unique<xvlf::StreamWriter>(path, author, list_count, hold_direct);
  return std::make_unique<vlf::StreamWriter>(path, author, list_count, hold_direct);
}

void CheckBinarySignature(std::string_view head, const std::string& path) {
  const std::string_view magic = vlf::kMagic;
  if (head.substr(0, magic.size()) == magic) return;
  if (!head.empty() && head.size() < magic.size() && magic.substr(0, head.size()) == head) return;
  // "vlf v" and a version: the digits and dots that follow.
  constexpr std::string_view kVersioned = "vlf v";
  if (head.substr(0, kVersioned.size()) == kVersioned) {
    size_t end = kVersioned.size();
    while (end < head.size() && (std::isdigit(static_cast<unsigned char>(head[end])) || head[end] == '.'))
      ++end;
    if (end > kVersioned.size())
      throw UnsupportedVersion(path, head.substr(kVersioned.size(), end - kVersioned.size()));
  }
  throw NotAFilmList(path);
}

void CheckBinarySignature(const std::string& path) {
  FileReader in(path);
  // Room for a longer version than "2.1", so that it is named whole.
  char head[24];
  const size_t n = static_cast<size_t>(std::min<uint64_t>(in.Size(), sizeof head));
  in.Read(head, n);
  CheckBinarySignature(std::string_view(head, n), path);
}

std::unique_ptr<TVTLists> LoadFilmList(const std::string& path) {
  if (DetectFileFormat(path) == FileFormat::kXml)
    return TFilmListXMLSerialiazerV2_1().LoadFilmListOnly(path);
  CheckBinarySignature(path);
  return TFilmListSerialiazerV2_1().Load(path);
}

}  // namespace filmfiles
