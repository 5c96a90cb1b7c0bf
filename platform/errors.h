// Errors that end a run.
//
// The program's own code catches nothing: an error travels to main(), which
// reports it as "Exception <Kind> in module <program>." followed by the
// message on a line of its own, and exits with code 1. Messages are UTF-8;
// data bytes quoted in a message (CP1251) are converted on the way in.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/i18n.h"

// Every kind of error a run can end with. The name a report prints for each
// is given by ErrorKindName alone.
enum class ErrorKind : uint8_t {
  kFileOpen,         // a file cannot be opened
  kFileCreate,       // a file cannot be created
  kFileRead,         // a read failed after the file was opened
  kFileWrite,        // a write failed, or a text does not fit the format
  kConvert,          // a text that should be an integer is not one
  kDamagedFile,      // a binary film-list file that contradicts its own counts
  kNotFilmList,      // a file read as a binary film list that does not start as one
  kXmlParse,         // an XML file that is not well-formed, or declares entities
  kXmlSave,          // a text that an XML file cannot carry
  kXmlFormat,        // an XML film list with a value out of its range, or of another version
  kXmlDoc,           // an XML element whose content is not one text
  kVariantTypeCast,  // an XML attribute that is missing or not a number
  kList,             // an XML list or column block with too few children
  kJson,             // vlftool: a JSON film list that is malformed or does not fit the model
  kUsage,            // vlftool: a column or key that the film list does not have
  kOutOfMemory,      // memory ran out
  kInternal,         // anything else that escapes to main()
};

// The name printed in "Exception <Kind> in module ...", e.g. "FileOpenError".
std::string_view ErrorKindName(ErrorKind kind);

class VeskError : public std::runtime_error {
 public:
  VeskError(ErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  ErrorKind Kind() const { return kind_; }

  // The file the error is about and why, in the user's language: the
  // system's reason for a failed open, create, read or write ("No such file
  // or directory"), or what is wrong with the file's content; empty when the
  // error names no file or gives no reason. The message (what()) keeps its
  // classic English form for the classic report; the command lines report
  // "<program>: <file>: <reason>" from these.
  const std::string& File() const { return file_; }
  const std::string& Reason() const { return reason_; }
  VeskError& About(std::string_view file, std::string_view reason) {
    file_ = file;
    reason_ = reason;
    return *this;
  }

 private:
  ErrorKind kind_;
  std::string file_;
  std::string reason_;
};

// Reason given for a file that exists but is not a regular file (a device,
// a FIFO, a socket) where only regular files are read; Reason() holds its
// translation, Tr(kNotRegularFile).
inline constexpr const char* kNotRegularFile = TrNoop("not a regular file");

// "Cannot open file %s": a file that cannot be opened for reading, or an
// existing file that cannot be opened for writing.
// `errno_value` (0: none) gives the reason kept beside the classic message.
VeskError CannotOpenFile(std::string_view path, int errno_value = 0);
VeskError CannotOpenFile(std::string_view path, std::string_view reason);
// "Cannot create file %s": a file that cannot be created.
VeskError CannotCreateFile(std::string_view path, int errno_value = 0);
// A read or write that failed after the file was opened (disk full, I/O).
VeskError CannotWriteFile(std::string_view path, int errno_value);
VeskError CannotReadFile(std::string_view path, int errno_value);
// "'%s' is not a valid integer value"; `text` is CP1251 data.
VeskError NotAnInteger(std::string_view text);
// A binary film-list file whose lengths or counts do not fit its size.
VeskError DamagedFile(std::string_view path, uint64_t offset, std::string_view what);
// The same with `what` also in the user's language.
VeskError DamagedFile(std::string_view path, uint64_t offset, std::string_view what,
                      std::string_view local_what);
// A file that should be a binary film list and does not start with its
// signature: "not a film list", or, when the signature names another
// version, "unsupported film-list version "<v>"".
VeskError NotAFilmList(std::string_view path);
VeskError UnsupportedVersion(std::string_view path, std::string_view version);

// Formats a CP1251 data text for an error message: converted to UTF-8,
// control bytes shown as '?', and cut (with "...") when it is too long to be
// useful on a console.
std::string QuoteData(std::string_view cp1251, size_t max_bytes = 200);
