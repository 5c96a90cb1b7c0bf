/*
 * Builds the errors a run can end with and gives each kind its printed name. Each factory composes
 * an English message for what(), then calls About to attach the file and a reason for the user,
 * translated where a translation is at hand. The errors are returned, not thrown, so raising them
 * is left to the caller. Data quoted from a file passes through QuoteData first, because messages
 * are UTF-8 and the data is CP1251.
 */
#include "platform/errors.h"

#include <cstring>

#include "platform/codepage.h"
#include "platform/one_line.h"

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// kind added without a name.
std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kFileOpen: return "FileOpenError";
    case ErrorKind::kFileCreate: return "FileCreateError";
    case ErrorKind::kFileRead: return "FileReadError";
    case ErrorKind::kFileWrite: return "FileWriteError";
    case ErrorKind::kConvert: return "ConvertError";
    case ErrorKind::kDamagedFile: return "DamagedFileError";
    case ErrorKind::kNotFilmList: return "FileFormatError";
    case ErrorKind::kXmlParse: return "XmlParseError";
    case ErrorKind::kXmlSave: return "XmlSaveError";
    case ErrorKind::kXmlFormat: return "XmlFormatError";
    case ErrorKind::kXmlDoc: return "XmlDocError";
    case ErrorKind::kVariantTypeCast: return "VariantTypeCastError";
    case ErrorKind::kList: return "ListError";
    case ErrorKind::kJson: return "JsonError";
    case ErrorKind::kUsage: return "UsageError";
    case ErrorKind::kOutOfMemory: return "OutOfMemory";
    case ErrorKind::kInternal: return "InternalError";
  }
  return "InternalError";  // not reached: the switch names every kind
}

namespace {

std::string ReasonOf(int errno_value) {
  // Zero stands for no known cause and gives an empty reason, so no system text is looked up for
  // it.
  return errno_value != 0 ? i18n::SystemReason(errno_value) : "";
}

}  // namespace

VeskError CannotOpenFile(std::string_view path, int errno_value) {
  return CannotOpenFile(path, ReasonOf(errno_value));
}

VeskError CannotOpenFile(std::string_view path, std::string_view reason) {
  VeskError e(ErrorKind::kFileOpen, "Cannot open file " + std::string(path));
  // Compared by content, not by pointer; this one reason is translated here, and any other text is
  // kept exactly as the caller passed it.
  e.About(path, reason == kNotRegularFile ? std::string_view(Tr(kNotRegularFile)) : reason);
  return e;
}

VeskError CannotCreateFile(std::string_view path, int errno_value) {
  VeskError e(ErrorKind::kFileCreate, "Cannot create file " + std::string(path));
  e.About(path, ReasonOf(errno_value));
  return e;
}

VeskError CannotWriteFile(std::string_view path, int errno_value) {
  // Unlike the open and create errors, the message itself carries the system's reason, in English;
  // the localized form goes only into Reason().
  VeskError e(ErrorKind::kFileWrite,
              "Cannot write file " + std::string(path) + ": " +
                  i18n::SystemReasonEnglish(errno_value));
  e.About(path, i18n::SystemReason(errno_value));
  return e;
}

VeskError CannotReadFile(std::string_view path, int errno_value) {
  VeskError e(ErrorKind::kFileRead,
              "Cannot read file " + std::string(path) + ": " +
                  i18n::SystemReasonEnglish(errno_value));
  e.About(path, i18n::SystemReason(errno_value));
  return e;
}

std::string QuoteData(std::string_view cp1251, size_t max_bytes) {
  // Control bytes would cut the message short (NUL) or drive the terminal.
  std::string out = cp::Cp1251ToUtf8(OneLine(cp1251.substr(0, max_bytes), {.control = '?'}));
  if (cp1251.size() > max_bytes) out += "...";
  return out;
}

VeskError NotAnInteger(std::string_view text) {
  std::string message = "'";
  message.append(QuoteData(text)).append("' is not a valid integer value");
  VeskError e(ErrorKind::kConvert, message);
  // The file is left empty, since only the text is known here, not where it came from.
  e.About("", i18n::Fill(Tr("'%s' is not a valid integer value"), {QuoteData(text)}));
  return e;
}

VeskError DamagedFile(std::string_view path, uint64_t offset, std::string_view what) {
  // Without a translated description, the same text serves both the message and the reason.
  return DamagedFile(path, offset, what, what);
}

VeskError DamagedFile(std::string_view path, uint64_t offset, std::string_view what,
                      std::string_view local_what) {
  VeskError e(ErrorKind::kDamagedFile, "Damaged film-list file " + std::string(path) + ": " +
                                           std::string(what) + " at offset " +
                                           std::to_string(offset));
  e.About(path, i18n::Fill(Tr("damaged film list: %s at offset %s"),
                           {local_what, std::to_string(offset)}));
  return e;
}

VeskError NotAFilmList(std::string_view path) {
  VeskError e(ErrorKind::kNotFilmList, std::string(path) + ": not a film list");
  e.About(path, Tr("not a film list"));
  return e;
}

VeskError UnsupportedVersion(std::string_view path, std::string_view version) {
  // The version comes from the file's own bytes, so it is quoted like other data, with a tighter
  // limit of 40 bytes.
  const std::string shown = QuoteData(version, 40);
  VeskError e(ErrorKind::kNotFilmList,
              std::string(path) + ": unsupported film-list version \"" + shown + "\"");
  e.About(path, i18n::Fill(Tr("unsupported film-list version \"%s\""), {shown}));
  return e;
}
