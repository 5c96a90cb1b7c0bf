#include "platform/errors.h"

#include <cstring>
#include <limits>

#include "platform/codepage.h"
#include "platform/one_line.h"

VeskError CannotOpenFile(std::string_view path) {
  return VeskError("FileOpenError", "Cannot open file " + std::string(path));
}

VeskError CannotCreateFile(std::string_view path) {
  return VeskError("FileCreateError", "Cannot create file " + std::string(path));
}

VeskError CannotWriteFile(std::string_view path, int errno_value) {
  return VeskError("FileWriteError",
                   "Cannot write file " + std::string(path) + ": " + std::strerror(errno_value));
}

VeskError CannotReadFile(std::string_view path, int errno_value) {
  return VeskError("FileReadError",
                   "Cannot read file " + std::string(path) + ": " + std::strerror(errno_value));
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
  return VeskError("ConvertError", message);
}

VeskError DamagedFile(std::string_view path, uint64_t offset, std::string_view what) {
  return VeskError("DamagedFileError", "Damaged film-list file " + std::string(path) +
                                           ": " + std::string(what) + " at offset " +
                                           std::to_string(offset));
}

int32_t ParseInt32(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  if (i == text.size()) throw NotAnInteger(text);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw NotAnInteger(text);
    value = value * 10 + (c - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) throw NotAnInteger(text);
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    throw NotAnInteger(text);
  return static_cast<int32_t>(value);
}
