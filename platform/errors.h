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

class VeskError : public std::runtime_error {
 public:
  VeskError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  // Short name of the error's kind, e.g. "FileOpenError".
  const std::string& Kind() const { return kind_; }

 private:
  std::string kind_;
};

// "Cannot open file %s": a file that cannot be opened for reading, or an
// existing file that cannot be opened for writing.
VeskError CannotOpenFile(std::string_view path);
// "Cannot create file %s": a file that cannot be created.
VeskError CannotCreateFile(std::string_view path);
// A read or write that failed after the file was opened (disk full, I/O).
VeskError CannotWriteFile(std::string_view path, int errno_value);
VeskError CannotReadFile(std::string_view path, int errno_value);
// "'%s' is not a valid integer value"; `text` is CP1251 data.
VeskError NotAnInteger(std::string_view text);
// A binary film-list file whose lengths or counts do not fit its size.
VeskError DamagedFile(std::string_view path, uint64_t offset, std::string_view what);

// Parses what the binary writer produces: an optional '-', then at least one
// decimal digit, the value within 32 bits. Anything else (blanks, '+', an
// empty text, overflow) throws NotAnInteger.
int32_t ParseInt32(std::string_view text);

// Formats a CP1251 data text for an error message: converted to UTF-8,
// control bytes shown as '?', and cut (with "...") when it is too long to be
// useful on a console.
std::string QuoteData(std::string_view cp1251, size_t max_bytes = 200);
