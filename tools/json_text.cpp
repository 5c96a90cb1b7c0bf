#include "tools/json_text.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/codepage.h"

namespace vlftool {

const std::array<JsonByte, 256>& JsonBytes() {
  static const std::array<JsonByte, 256> table = [] {
    std::array<JsonByte, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const std::string quoted =
          nlohmann::json(cp::Cp1251ToUtf8(std::string(1, static_cast<char>(b)))).dump();
      const std::string inner = quoted.substr(1, quoted.size() - 2);
      JsonByte& entry = t[static_cast<size_t>(b)];
      entry.size = static_cast<uint8_t>(std::min(inner.size(), sizeof entry.bytes));
      std::memcpy(entry.bytes, inner.data(), entry.size);
    }
    return t;
  }();
  return table;
}

void AppendJsonText(std::string& out, std::string_view cp1251) {
  const auto& table = JsonBytes();
  size_t pos = out.size();
  out.resize(pos + 2 + cp1251.size() * sizeof(JsonByte::bytes));
  char* p = out.data();
  p[pos++] = '"';
  for (const char c : cp1251) {
    const JsonByte& e = table[static_cast<unsigned char>(c)];
    std::memcpy(p + pos, e.bytes, sizeof e.bytes);
    pos += e.size;
  }
  p[pos++] = '"';
  out.resize(pos);
}

}  // namespace vlftool
