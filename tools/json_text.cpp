#include "tools/json_text.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/codepage.h"

namespace vlftool {

namespace {

// Whether none of the 8 bytes of `w` needs more than itself: each is
// printable ASCII other than '"' and '\' (the bytes JSON escapes are the
// controls below 0x20, '"' and '\'; from 0x80 on CP1251 decodes to two or
// three bytes).
bool PlainAscii(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return ((w & kHigh) | below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) ==
         0;
}

}  // namespace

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

char* JsonInnerAt(char* out, std::string_view cp1251) {
  static const std::array<JsonByte, 256>& table = JsonBytes();
  const char* p = cp1251.data();
  const char* const end = p + cp1251.size();
  const auto one = [&](char c) {
    // A whole entry moves; only its size counts.
    const JsonByte& e = table[static_cast<unsigned char>(c)];
    std::memcpy(out, &e, sizeof e);
    out += e.size;
  };
  // Eight bytes at a time: copied as they are when all are plain ASCII,
  // else each from the table.
  for (; end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (PlainAscii(w)) {
      std::memcpy(out, p, sizeof w);
      out += sizeof w;
    } else {
      for (int i = 0; i < 8; ++i) one(p[i]);
    }
  }
  for (; p != end; ++p) one(*p);
  return out;
}

char* JsonTextAt(char* out, std::string_view cp1251) {
  *out++ = '"';
  out = JsonInnerAt(out, cp1251);
  *out++ = '"';
  return out;
}

void AppendJsonText(std::string& out, std::string_view cp1251) {
  // In pieces through a buffer of fixed size, so that the string grows by
  // what is written, not by the most that could be.
  constexpr size_t kPiece = 512;
  char buf[kPiece * sizeof(JsonByte)];
  out += '"';
  while (!cp1251.empty()) {
    const std::string_view piece = cp1251.substr(0, kPiece);
    cp1251.remove_prefix(piece.size());
    out.append(buf, JsonInnerAt(buf, piece));
  }
  out += '"';
}

}  // namespace vlftool
