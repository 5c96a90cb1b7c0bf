// CP1251 texts as JSON strings: decoded to UTF-8 and escaped exactly as the
// JSON library (nlohmann::json's dump) escapes the decoded text, with no
// intermediate strings. CP1251 has one character per byte, so a table of
// each byte's JSON form does it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlftool {

// A byte's bytes inside a JSON string (1 to 6 of them: `\u001f`), and how
// many; eight bytes in all, so that an entry is copied in one move.
struct JsonByte {
  char bytes[7];
  uint8_t size;
};
const std::array<JsonByte, 256>& JsonBytes();

// The most bytes JsonTextAt writes for a text of `n` bytes.
constexpr size_t JsonTextRoom(size_t n) { return 2 + n * sizeof(JsonByte); }

// Writes `cp1251` as a quoted JSON string at `out`, which has room for
// JsonTextRoom(cp1251.size()) bytes (it may write that far); returns the
// end of what it wrote.
char* JsonTextAt(char* out, std::string_view cp1251);

// The same without the quotes (room for n * sizeof(JsonByte) bytes), for a
// text written in pieces.
char* JsonInnerAt(char* out, std::string_view cp1251);

// Appends `cp1251` as a quoted JSON string.
void AppendJsonText(std::string& out, std::string_view cp1251);

}  // namespace vlftool
