/*
 * Tells film-list formats apart by a file's first bytes or an output's name, and makes the
 * matching serializer or writer. Detection tries the UTF-16 openings first, then the first
 * non-blank byte, and treats whatever is not XML as binary. That makes binary the fallback rather
 * than a finding, so the signature check is a separate step that throws on foreign content.
 */
#include "filmfiles/film_format.h"

#include <algorithm>
#include <cctype>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/codepage.h"
#include "platform/errors.h"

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
  // The views holding a zero byte need the explicit length 2, as the literal alone would end at
  // the zero.
  const std::string_view two = head.substr(0, 2);
  return two == "\xFF\xFE" || two == "\xFE\xFF" || two == std::string_view("<\0", 2) ||
         two == std::string_view("\0<", 2);
}

}  // namespace

int FirstSignificantByte(std::string_view head) {
  if (head.substr(0, kBom.size()) == kBom) head.remove_prefix(kBom.size());
  // The unsigned cast keeps bytes from 0x80 up positive, so 0xFF comes back as 255 and cannot be
  // mistaken for the -1 of a blank head.
  for (const char c : head)
    if (!IsBlank(static_cast<unsigned char>(c))) return static_cast<unsigned char>(c);
  return -1;
}

FileFormat DetectFormat(std::string_view head) {
  // Must come first: a leading FF or 00 would otherwise count as the first significant byte and
  // give binary.
  if (Utf16Xml(head)) return FileFormat::kXml;
  return FormatOfFirstSignificant(FirstSignificantByte(head));
}

std::string_view Extension(FileFormat format) {
  return format == FileFormat::kXml ? ".xvlf" : ".vlf";
}

FileFormat FormatForOutputName(std::string_view path) {
  const std::string_view xml_extension = Extension(FileFormat::kXml);
  // Without this the unsigned subtraction below would wrap for a name such as "xvlf", 4 characters
  // against 5.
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
  // An empty head is excluded explicitly, since it would match as a prefix of the signature.
  if (!head.empty() && head.size() < magic.size() && magic.substr(0, head.size()) == head) return;
  // "vlf v" and a version: the digits and dots that follow.
  constexpr std::string_view kVersioned = "vlf v";
  if (head.substr(0, kVersioned.size()) == kVersioned) {
    size_t end = kVersioned.size();
    while (end < head.size() && (std::isdigit(static_cast<unsigned char>(head[end])) || head[end] == '.'))
      ++end;
    // "vlf v10.25.3xy" stops at end = 12 and reports "10.25.3"; "vlf vx.y" leaves end at 5 and
    // falls through to the general error.
    if (end > kVersioned.size())
      throw UnsupportedVersion(path, head.substr(kVersioned.size(), end - kVersioned.size()));
  }
  throw NotAFilmList(path);
}

}  // namespace filmfiles
