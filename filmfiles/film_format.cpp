#include "filmfiles/film_format.h"

#include <algorithm>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/codepage.h"
#include "platform/filestream.h"

namespace filmfiles {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

FileFormat FormatOfFirstSignificant(int c) {
  return c == '<' ? FileFormat::kXml : FileFormat::kBinary;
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
  return FormatOfFirstSignificant(FirstSignificantByte(head));
}

FileFormat DetectFileFormat(const std::string& path) {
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

std::unique_ptr<TVTLists> LoadFilmList(const std::string& path) {
  return MakeSerializer(DetectFileFormat(path))->Load(path);
}

}  // namespace filmfiles
