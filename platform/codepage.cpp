/*
 * Converts text between Windows-1251, UTF-8, code page 866 and the character sets iconv offers,
 * and folds letter case of CP1251 bytes. Conversions pivot on a Unicode code point: one side turns
 * bytes into code points, the other looks for the byte holding that code point and gives -1 when
 * there is none, which the string functions turn into a replacement character. UTF-8 input goes
 * through one strict decoder, with a table shortcut for two-byte sequences that has to give the
 * same results. The lookup tables are constants or are built once on first use, so the only state
 * carried between calls is inside the scanner, which must be fed its pieces in order.
 */
#include "platform/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace cp {
namespace {

// Upper half of Windows-1251 (0x80..0xBF); 0xC0..0xFF are U+0410..U+044F.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Code page 866, 0x80..0xFF.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Expects b below 256. The top quarter is contiguous in Unicode, so an offset is enough: 0xC6
// gives 0x0410 + 6 = U+0416.
constexpr char32_t Cp1251Unicode(unsigned b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kCp1251High[b - 0x80];
}

// Case pairs of the Cyrillic block as far as CP1251 reaches.
constexpr char32_t LowerOf(char32_t u) {
  if (u >= 'A' && u <= 'Z') return u + 32;
  if (u >= 0x0410 && u <= 0x042F) return u + 0x20;
  // These letters lie 0x50 from their small forms, not 0x20: U+0401 becomes U+0451.
  if (u >= 0x0400 && u <= 0x040F) return u + 0x50;
  // This pair is adjacent in Unicode, so neither offset above fits it.
  if (u == 0x0490) return 0x0491;
  return u;
}
constexpr char32_t UpperOf(char32_t u) {
  if (u >= 'a' && u <= 'z') return u - 32;
  if (u >= 0x0430 && u <= 0x044F) return u - 0x20;
  if (u >= 0x0450 && u <= 0x045F) return u - 0x50;
  if (u == 0x0491) return 0x0490;
  return u;
}

struct Tables {
  std::array<unsigned char, 256> lower{};
  std::array<unsigned char, 256> upper{};
};

// A plain scan is affordable because it runs only while the constant case tables are being
// computed at compile time.
constexpr int ReverseLookup(char32_t u) {
  for (unsigned b = 0; b < 256; ++b)
    if (Cp1251Unicode(b) == u) return static_cast<int>(b);
  return -1;
}

constexpr Tables MakeTables() {
  Tables t;
  for (unsigned b = 0; b < 256; ++b) {
    int lo = ReverseLookup(LowerOf(Cp1251Unicode(b)));
    int up = ReverseLookup(UpperOf(Cp1251Unicode(b)));
    // The -1 must be caught before narrowing: cast to a byte it would become 0xFF, which is itself
    // a letter in CP1251. A byte without a counterpart in the page maps to itself.
    t.lower[b] = static_cast<unsigned char>(lo < 0 ? b : static_cast<unsigned>(lo));
    t.upper[b] = static_cast<unsigned char>(up < 0 ? b : static_cast<unsigned>(up));
  }
  return t;
}

constexpr Tables kCase = MakeTables();

}  // namespace

char32_t ToUnicode(unsigned char byte) { return Cp1251Unicode(byte); }

int FromUnicode(char32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  if (u >= 0x0410 && u <= 0x044F) return static_cast<int>(0xC0 + (u - 0x0410));
  // What remains is in no useful order, so it is searched linearly. U+2116 sits at index 57 and
  // yields 0x80 + 57 = 0xB9.
  for (int i = 0; i < 64; ++i)
    if (kCp1251High[i] == u) return 0x80 + i;
  return -1;
}

// CP866 splits the small Cyrillic letters into two runs with box-drawing characters between them,
// so the table is searched rather than computed with one offset.
int Cp866FromUnicode(char32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  for (int i = 0; i < 128; ++i)
    if (kCp866High[i] == u) return 0x80 + i;
  return -1;
}

// Lead bits go first, then six bits per continuation byte. U+0416 shifted right by 6 is 0x10,
// giving D0, and its low six bits 0x16 give 96. The value is not range-checked here.
void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (u >> 18)));
    out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// The caller must ensure pos is less than s.size(), as the first byte is read unchecked. pos moves
// forward on every path, so loops over the text end.
char32_t DecodeUtf8(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int len = 0;
  char32_t u = 0;
  // Smallest code point that needs this length; a smaller result is an overlong form. C0 AF
  // decodes to 0x2F, below 0x80, and is refused.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, u = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, u = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, u = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh. E2
      // 82 41 gives two errors and then keeps the 'A'.
      ++pos;
      return 0xFFFD;
    }
    u = (u << 6) | (b & 0x3F);
  }
  // The bit patterns alone still admit too much: F4 90 80 80 passes the checks above but comes to
  // 0x110000.
  if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return u;
}

namespace {

// The CP1251 byte of each code point below U+0800 (-1: none), so that the
// two-byte sequences Cyrillic text is made of are converted by one look-up.
const std::array<int16_t, 0x800>& FromTwoByteCodePoints() {
  // Built on the first call and shared afterwards. Entries are int16_t because they must hold both
  // 0..255 and -1.
  static const auto table = [] {
    std::array<int16_t, 0x800> t{};
    for (char32_t u = 0; u < 0x800; ++u) t[u] = static_cast<int16_t>(FromUnicode(u));
    return t;
  }();
  return table;
}

// The code point of a well-formed two-byte sequence at `pos` (lead byte C2
// to DF, one continuation byte), else -1: such a sequence is what
// DecodeUtf8 would decode, in two bytes.
inline int TwoByteCodePoint(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  // C0 and C1 could only spell values below 0x80, which are overlong. The largest accepted pair,
  // DF BF, gives 0x7FF, the last index of the table above.
  if (b0 < 0xC2 || b0 > 0xDF || pos + 1 >= s.size()) return -1;
  const auto b1 = static_cast<unsigned char>(s[pos + 1]);
  if ((b1 & 0xC0) != 0x80) return -1;
  return ((b0 & 0x1F) << 6) | (b1 & 0x3F);
}

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (TwoByteCodePoint(s, pos) >= 0) {
      pos += 2;
      continue;
    }
    const size_t start = pos;
    // An error moves pos by a single byte, so the distance travelled tells a decoding failure from
    // a genuine U+FFFD.
    if (DecodeUtf8(s, pos) == 0xFFFD) {
      // U+FFFD itself is valid when spelled out in full (EF BF BD).
      if (pos - start != 3) return false;
    }
  }
  return true;
}

void AppendCp1251AsUtf8(std::string& out, std::string_view in) {
  // Each byte's UTF-8 (at most 3 bytes, its length last), made once: the
  // table exports turn every cell of a list into UTF-8.
  static const auto kUtf8 = [] {
    // The fourth slot is free for the length because the highest code point in CP1251, U+2122,
    // takes three bytes.
    std::array<std::array<char, 4>, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
      std::string utf8;
      AppendUtf8(utf8, Cp1251Unicode(b));
      std::copy(utf8.begin(), utf8.end(), table[b].begin());
      table[b][3] = static_cast<char>(utf8.size());
    }
    return table;
  }();
  const size_t start = out.size();
  // Room for the worst case, trimmed at the end. `in` must not view `out`, since this resize may
  // move the buffer.
  out.resize(start + 3 * in.size());
  char* p = out.data() + start;
  for (const char c : in) {
    const std::array<char, 4>& utf8 = kUtf8[static_cast<unsigned char>(c)];
    // Copies three bytes whatever the real length and then advances by that length, so the next
    // character overwrites the surplus. The last copy still fits in the 3 * in.size() bytes
    // reserved.
    std::memcpy(p, utf8.data(), 3);
    p += utf8[3];
  }
  out.resize(static_cast<size_t>(p - out.data()));
}

std::string Cp1251ToUtf8(std::string_view in) {
  std::string out;
  AppendCp1251AsUtf8(out, in);
  return out;
}

// Each turn of the loop consumes at least one byte and writes exactly one, which is why in.size()
// bytes of room suffice. `written` is set, not added to.
size_t Utf8IntoCp1251(std::string_view in, char* out, size_t& written, char replacement) {
  const auto& from_two_bytes = FromTwoByteCodePoints();
  char* p = out;
  size_t unmappable = 0;
  size_t pos = 0;
  while (pos < in.size()) {
    const auto b = static_cast<unsigned char>(in[pos]);
    if (b < 0x80) {  // fast path for ASCII
      *p++ = static_cast<char>(b);
      ++pos;
      continue;
    }
    int c;
    if (const int u = TwoByteCodePoint(in, pos); u >= 0) {
      c = from_two_bytes[static_cast<size_t>(u)];
      pos += 2;
    } else {
      // An invalid byte arrives as U+FFFD, which CP1251 lacks, so it is replaced and counted like
      // any unmappable character.
      c = FromUnicode(DecodeUtf8(in, pos));
    }
    if (c < 0) ++unmappable;
    *p++ = c < 0 ? replacement : static_cast<char>(c);
  }
  written = static_cast<size_t>(p - out);
  return unmappable;
}

namespace {

// UTF-8 appended to `out` as CP1251, a character CP1251 cannot hold as
// `replacement`; returns how many such characters there were. Never more
// characters than bytes: the room is made once and trimmed.
size_t AppendConverted(std::string& out, std::string_view in, char replacement) {
  const size_t start = out.size();
  out.resize(start + in.size());
  size_t written = 0;
  const size_t unmappable = Utf8IntoCp1251(in, out.data() + start, written, replacement);
  out.resize(start + written);
  return unmappable;
}

}  // namespace

size_t AppendUtf8AsCp1251(std::string& out, std::string_view in, char replacement) {
  return AppendConverted(out, in, replacement);
}

std::string Utf8ToCp1251(std::string_view in, char replacement) {
  std::string out;
  AppendConverted(out, in, replacement);
  return out;
}

std::string Utf8ToCp1251(std::string_view in, size_t& unmappable) {
  std::string out;
  // Adds to the caller's count instead of resetting it; Utf8TextToCp1251 relies on this to total
  // its lines.
  unmappable += AppendConverted(out, in, '?');
  return out;
}

bool IsUtf8Text(std::string_view text) {
  Utf8Scanner scanner;
  scanner.Feed(text);
  return scanner.IsUtf8Text();
}

// Joins the bytes held back last time with the new piece, checks the complete sequences and keeps
// an unfinished tail for the next call. Once invalid, later pieces are ignored.
void Utf8Scanner::Feed(std::string_view piece) {
  if (!valid_) return;
  // Declared at function level because `piece` may be redirected to view it until the end of the
  // call.
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(piece);
    piece = joined;
  }
  // Hold back a sequence cut off at the end of the piece.
  size_t end = piece.size();
  // Three bytes back is enough, as an incomplete sequence has at most three. For a piece ending in
  // E2 84, the lead is found at back = 2 and needs 3, so both bytes are held.
  for (size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    const auto b = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    if (b >= 0xC0) {
      const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      if (need > back) end = piece.size() - back;
    }
    break;
  }
  const std::string_view whole = piece.substr(0, end);
  if (!non_ascii_)
    non_ascii_ = std::any_of(whole.begin(), whole.end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (!IsValidUtf8(whole)) {
    valid_ = false;
    return;
  }
  pending_ = std::string(piece.substr(end));
}

// A tail still pending means the text stops in the middle of a character, so it counts as not
// UTF-8.
bool Utf8Scanner::IsUtf8Text() const { return valid_ && pending_.empty() && non_ascii_; }

// Works line by line so that a rise in the count can be tied to a line number. Cutting at '\n'
// cannot split a character, because bytes of a multi-byte sequence are 0x80 or above.
Cp1251Text Utf8TextToCp1251(std::string_view utf8) {
  Cp1251Text out;
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
  size_t line = 1;
  size_t start = 0;
  // `<=` allows start to equal the size after a final newline, or for empty input: one empty line
  // is converted and the break below ends the loop.
  while (start <= utf8.size()) {
    size_t end = utf8.find('\n', start);
    if (end == std::string_view::npos) end = utf8.size();
    const size_t before = out.unmappable;
    out.text += Utf8ToCp1251(utf8.substr(start, end - start), out.unmappable);
    // Zero means no line recorded yet, so later lines leave the first one in place.
    if (out.unmappable > before && out.first_unmappable_line == 0) out.first_unmappable_line = line;
    if (end == utf8.size()) break;
    out.text.push_back('\n');
    start = end + 1;
    ++line;
  }
  return out;
}

std::string Utf8ToCharset(std::string_view in, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.reserve(in.size());
  char buf[256];
  size_t pos = 0;
  while (pos < in.size()) {
    // One character at a time, so that one the set cannot hold becomes '?'
    // and the rest goes on.
    size_t next = pos;
    // Decoded only to learn where the character ends; an invalid byte yields a length of one,
    // which iconv then rejects.
    DecodeUtf8(in, next);
    char* src = const_cast<char*>(in.data() + pos);
    size_t src_left = next - pos;
    char* dst = buf;
    size_t dst_left = sizeof buf;
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
      // Puts the converter back in its initial state, so a failed character does not affect the
      // next.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out.push_back('?');
    } else {
      out.append(buf, static_cast<size_t>(dst - buf));
    }
    pos = next;
  }
  iconv_close(cd);
  return out;
}

std::string Utf8ToCp866(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  size_t pos = 0;
  while (pos < in.size()) {
    const int c = Cp866FromUnicode(DecodeUtf8(in, pos));
    out.push_back(c < 0 ? '?' : static_cast<char>(c));
  }
  return out;
}

// Goes through the code point: 0xC6 becomes U+0416, found at index 6, so 0x86.
std::string Cp1251ToCp866(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char ch : in) {
    const int c = Cp866FromUnicode(Cp1251Unicode(static_cast<unsigned char>(ch)));
    out.push_back(c < 0 ? '?' : static_cast<char>(c));
  }
  return out;
}

// The cast to unsigned char matters where char is signed: bytes from 0x80 up would otherwise be
// negative indexes.
char AnsiLower(char c) { return static_cast<char>(kCase.lower[static_cast<unsigned char>(c)]); }
char AnsiUpper(char c) { return static_cast<char>(kCase.upper[static_cast<unsigned char>(c)]); }

std::string AnsiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AnsiLower(c);
  return out;
}

std::string AnsiUpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AnsiUpper(c);
  return out;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal takes only the start of b and reads as many
  // bytes as a has. Case folding maps byte to byte, so texts of different length cannot match.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return AnsiLower(x) == AnsiLower(y); });
}

}  // namespace cp
