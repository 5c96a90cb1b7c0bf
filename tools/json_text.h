// CP1251 texts as JSON strings: decoded to UTF-8 and escaped exactly as the
// JSON library (nlohmann::json's dump) escapes the decoded text, with no
// intermediate strings. CP1251 has one character per byte, so a table of
// each byte's JSON form does it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vlftool {

// A byte's bytes inside a JSON string: 1 to 6 of them (`\u001f`).
struct JsonByte {
  uint8_t size;
  char bytes[7];
};
const std::array<JsonByte, 256>& JsonBytes();

// Appends `cp1251` as a quoted JSON string.
void AppendJsonText(std::string& out, std::string_view cp1251);

}  // namespace vlftool
