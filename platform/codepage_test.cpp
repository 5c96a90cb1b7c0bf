#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "tests/testutil.h"

namespace {

using testutil::W;

// The code point glibc's iconv gives for one byte of `charset`, or -1 when it
// rejects the byte.
long IconvCodePoint(const char* charset, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* in_p = in;
  char* out_p = reinterpret_cast<char*>(out);
  size_t in_left = 1;
  size_t out_left = sizeof out;
  const size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || out_left != 4) return -1;
  return static_cast<long>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned>(out[3]) << 24);
}

TEST(Codepage, EveryCp1251ByteAgreesWithIconv) {
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const long expected = IconvCodePoint("CP1251", static_cast<unsigned char>(b));
    ASSERT_NE(expected, -2) << "iconv lacks CP1251";
    if (b == 0x98) {
      // Unassigned in CP1251; kept as the C1 control so the byte round-trips.
      EXPECT_EQ(expected, -1);
      EXPECT_EQ(cp::ToUnicode(0x98), U'\u0098');
    } else {
      EXPECT_EQ(static_cast<long>(cp::ToUnicode(static_cast<unsigned char>(b))), expected);
    }
    EXPECT_EQ(cp::FromUnicode(cp::ToUnicode(static_cast<unsigned char>(b))), static_cast<int>(b));
  }
}

TEST(Codepage, EveryCp866ByteAgreesWithIconv) {
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const long u = IconvCodePoint("CP866", static_cast<unsigned char>(b));
    ASSERT_GE(u, 0) << "iconv rejects a CP866 byte";
    EXPECT_EQ(cp::Cp866FromUnicode(static_cast<char32_t>(u)), static_cast<int>(b));
  }
}

TEST(Codepage, AllBytesRoundTripThroughUtf8) {
  std::string all;
  for (unsigned b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = cp::Cp1251ToUtf8(all);
  EXPECT_TRUE(cp::IsValidUtf8(utf8));
  EXPECT_EQ(cp::Utf8ToCp1251(utf8), all);
  std::string appended = "x";  // after what is there
  cp::AppendCp1251AsUtf8(appended, all);
  EXPECT_EQ(appended, "x" + utf8);
}

TEST(Codepage, UnmappableCharactersBecomeTheReplacement) {
  EXPECT_EQ(cp::Utf8ToCp1251("a\xE4\xB8\xAD" "b"), "a?b");               // U+4E2D
  EXPECT_EQ(cp::Utf8ToCp1251("\xC2\x80", '#'), "#");                     // U+0080
  EXPECT_EQ(cp::Utf8ToCp1251("\xF0\x9F\x98\x80"), "?");                  // U+1F600
  EXPECT_EQ(cp::Utf8ToCp866("\xE2\x82\xAC"), "?");                       // euro sign
  EXPECT_EQ(cp::Cp1251ToCp866(W("Жук ") + "\x88"), cp::Utf8ToCp866("Жук ?"));
  // Appended after what is there, counting what was replaced: invalid bytes
  // as well as characters CP1251 lacks.
  std::string out = "x";
  EXPECT_EQ(cp::AppendUtf8AsCp1251(out, "Я\xE4\xB8\xAD\xFF" "b"), 2u);
  EXPECT_EQ(out, W("xЯ??b"));
  EXPECT_EQ(cp::AppendUtf8AsCp1251(out, "ok"), 0u);
  EXPECT_EQ(out, W("xЯ??bok"));
}

TEST(Codepage, CyrillicConvertsBetweenCodePages) {
  EXPECT_EQ(cp::Cp1251ToUtf8(W("Ёжик и Ґанок")), "Ёжик и Ґанок");
  EXPECT_EQ(cp::Cp1251ToCp866(W("Ёлка")), cp::Utf8ToCp866("Ёлка"));
  EXPECT_EQ(cp::Utf8ToCp866("Ая"), std::string("\x80\xEF"));
}

TEST(Codepage, InvalidUtf8IsRejectedAndDecodedByteByByte) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"lone continuation", "\x80"},
      {"overlong slash", "\xC0\xAF"},
      {"overlong nul", "\xC0\x80"},
      {"overlong three bytes", "\xE0\x80\xAF"},
      {"overlong four bytes", "\xF0\x80\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"lead F5", "\xF5\x80\x80\x80"},
      {"lead F8", "\xF8\x88\x80\x80\x80"},
      {"lead FE", "\xFE"},
      {"cut at the end", "\xE2\x82"},
      {"cut before ASCII", "\xE2\x82" "A"},
      {"lead then lead", "\xD0\xD0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(cp::IsValidUtf8(c.bytes));
    size_t pos = 0;
    EXPECT_EQ(cp::DecodeUtf8(c.bytes, pos), U'\uFFFD');
    EXPECT_EQ(pos, 1u);
    // Every byte of a broken sequence turns into a replacement; ASCII survives.
    const std::string text = cp::Utf8ToCp1251(c.bytes, '#');
    EXPECT_EQ(text.find_first_not_of("#A"), std::string::npos) << text;
    EXPECT_NE(text.find('#'), std::string::npos);
  }
  EXPECT_EQ(cp::Utf8ToCp1251("\xE2\x82" "A"), "??A");
}

TEST(Codepage, ValidUtf8DecodesAtEveryLength) {
  const std::string text = "A\xD0\x96\xE2\x84\x96\xF0\x9F\x98\x80\xEF\xBF\xBD";
  EXPECT_TRUE(cp::IsValidUtf8(text));
  size_t pos = 0;
  EXPECT_EQ(cp::DecodeUtf8(text, pos), U'A');
  EXPECT_EQ(cp::DecodeUtf8(text, pos), U'\u0416');
  EXPECT_EQ(cp::DecodeUtf8(text, pos), U'\u2116');
  EXPECT_EQ(cp::DecodeUtf8(text, pos), U'\U0001F600');
  EXPECT_EQ(cp::DecodeUtf8(text, pos), U'\uFFFD');  // spelled out in full: valid
  EXPECT_EQ(pos, text.size());
  for (char32_t u : {U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                     U'\U0010FFFF'}) {
    std::string s;
    cp::AppendUtf8(s, u);
    size_t p = 0;
    EXPECT_EQ(cp::DecodeUtf8(s, p), u);
    EXPECT_EQ(p, s.size());
  }
}

// Case mapping of every byte checked against the C library's Unicode case
// tables: a byte maps to the byte of its Unicode counterpart when the code
// page holds it, and stays as it is otherwise.
TEST(Codepage, CaseMappingAgreesWithUnicodeForEveryByte) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no C.UTF-8 locale";
  int cyrillic_pairs = 0;
  for (unsigned b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto byte = static_cast<unsigned char>(b);
    const char32_t u = cp::ToUnicode(byte);
    const int lower = cp::FromUnicode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(u), utf8)));
    const int upper = cp::FromUnicode(static_cast<char32_t>(towupper_l(static_cast<wint_t>(u), utf8)));
    EXPECT_EQ(static_cast<unsigned char>(cp::AnsiLower(static_cast<char>(byte))),
              lower < 0 ? byte : lower);
    EXPECT_EQ(static_cast<unsigned char>(cp::AnsiUpper(static_cast<char>(byte))),
              upper < 0 ? byte : upper);
    if (u >= 0x400 && u <= 0x4FF && lower >= 0 && lower != static_cast<int>(b)) ++cyrillic_pairs;
  }
  freelocale(utf8);
  EXPECT_EQ(cyrillic_pairs, 32 + 14 + 1);  // А-Я; Ё Ђ Ѓ Є Ѕ І Ї Ј Љ Њ Ћ Ќ Ў Џ; Ґ
}

TEST(Codepage, CaseOfWholeTexts) {
  EXPECT_EQ(cp::AnsiUpperCase(W("ёжик, ґанок і їжак: ўсё")), W("ЁЖИК, ҐАНОК І ЇЖАК: ЎСЁ"));
  EXPECT_EQ(cp::AnsiLowerCase(W("ЁЖИК Abc №5")), W("ёжик abc №5"));
  EXPECT_EQ(cp::Text("Название"), W("Название"));
}

TEST(Codepage, EqualIgnoringCase) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"xvlf", "XVLF", true},          {"XvLf", "xvlf", true},
      {W("Файлы"), W("фАЙЛЫ"), true},  {W("ёЁ"), W("Ёё"), true},
      {"xvlf", "xvl", false},          {"", "", true},
      {W("е"), W("ё"), false},          // distinct letters, not variants
      {"a\xFF", "A\xDF", true},        // я and Я as bytes
  };
  for (const auto& c : cases) EXPECT_EQ(cp::EqualIgnoringCase(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// Whether a file is taken as UTF-8: valid and holding non-ASCII text. The
// scanner must agree with the whole-text check however the text is cut.
TEST(Codepage, Utf8TextDetectionAcrossPieces) {
  const struct {
    const char* name;
    std::string text;
    bool utf8;
  } cases[] = {
      {"ASCII only", "<VeskList>\n<nameR>Up</nameR>\n", false},
      {"Cyrillic UTF-8", "<nameR>Ёжик в тумане</nameR>", true},
      {"four-byte character", "emoji \xF0\x9F\x8E\xAC ok", true},
      {"CP1251 bytes", W("<nameR>Ёжик</nameR>"), false},
      {"UTF-8 with one CP1251 byte", "Ёжик " + W("ж"), false},
      {"cut at the end", "Ёж\xD0", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp::IsUtf8Text(c.text), c.utf8);
    for (size_t piece = 1; piece <= 5; ++piece) {
      cp::Utf8Scanner scanner;
      for (size_t i = 0; i < c.text.size(); i += piece) scanner.Feed(std::string_view(c.text).substr(i, piece));
      EXPECT_EQ(scanner.IsUtf8Text(), c.utf8) << "pieces of " << piece;
    }
  }
}

TEST(Codepage, Utf8TextToCp1251CountsWhatCp1251CannotHold) {
  const cp::Cp1251Text plain = cp::Utf8TextToCp1251("\xEF\xBB\xBF" "Ёжик\r\nв тумане\n");
  EXPECT_EQ(plain.text, W("Ёжик\r\nв тумане\n"));
  EXPECT_EQ(plain.unmappable, 0u);
  EXPECT_EQ(plain.first_unmappable_line, 0u);

  // Greek and CJK have no CP1251 byte; the first one stands on line 2.
  const cp::Cp1251Text mixed = cp::Utf8TextToCp1251("Рус;\nΩμέγα 東;\nЯ;");
  EXPECT_EQ(mixed.text, W("Рус;\n????? ?;\nЯ;"));
  EXPECT_EQ(mixed.unmappable, 6u);
  EXPECT_EQ(mixed.first_unmappable_line, 2u);
}

}  // namespace

namespace {

// UTF-8 to CP1251 as the general decoder does it, one character at a time:
// the plain reference for the two-byte fast path.
std::string ReferenceToCp1251(std::string_view in, size_t& unmappable) {
  std::string out;
  for (size_t pos = 0; pos < in.size();) {
    const int c = cp::FromUnicode(cp::DecodeUtf8(in, pos));
    if (c < 0) ++unmappable;
    out.push_back(c < 0 ? '?' : static_cast<char>(c));
  }
  return out;
}

bool ReferenceIsValidUtf8(std::string_view in) {
  for (size_t pos = 0; pos < in.size();) {
    const size_t start = pos;
    if (cp::DecodeUtf8(in, pos) == 0xFFFD && pos - start != 3) return false;
  }
  return true;
}

}  // namespace

// Every pair of bytes, alone, after ASCII, before a third byte and cut short:
// the fast path for two-byte sequences gives what the general decoder gives.
TEST(Codepage, TwoByteSequencesConvertAsTheGeneralDecoderDoes) {
  for (unsigned b0 = 0x80; b0 < 0x100; ++b0) {
    for (unsigned b1 = 0; b1 < 0x100; ++b1) {
      const std::string pair{static_cast<char>(b0), static_cast<char>(b1)};
      for (const std::string& text : {pair, "a" + pair, pair + "\xD0", pair.substr(0, 1)}) {
        size_t fast_unmappable = 0;
        size_t reference_unmappable = 0;
        ASSERT_EQ(cp::Utf8ToCp1251(text, fast_unmappable),
                  ReferenceToCp1251(text, reference_unmappable))
            << b0 << " " << b1;
        ASSERT_EQ(fast_unmappable, reference_unmappable) << b0 << " " << b1;
        ASSERT_EQ(cp::Utf8ToCp1251(text, 'x'), [&] {
          std::string r;
          for (size_t pos = 0; pos < text.size();) {
            const int c = cp::FromUnicode(cp::DecodeUtf8(text, pos));
            r.push_back(c < 0 ? 'x' : static_cast<char>(c));
          }
          return r;
        }()) << b0 << " " << b1;
        ASSERT_EQ(cp::IsValidUtf8(text), ReferenceIsValidUtf8(text)) << b0 << " " << b1;
      }
    }
  }
}

// Every Unicode scalar value, back to back in one text appended to what is
// already there: the two-byte table (everything below U+0800) and the general
// decoder give, character by character, FromUnicode's byte or the
// replacement, and count what CP1251 cannot hold.
TEST(Codepage, EveryCodePointConvertsAsFromUnicodeGivesIt) {
  const std::string prefix = "prefix";
  std::string utf8;
  std::string expected_hash = prefix;  // replacement '#'
  std::string expected_question;       // replacement '?'
  size_t expected_unmappable = 0;
  for (char32_t u = 0; u <= 0x10FFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    cp::AppendUtf8(utf8, u);
    const int c = cp::FromUnicode(u);
    if (c < 0) ++expected_unmappable;
    expected_hash.push_back(c < 0 ? '#' : static_cast<char>(c));
    expected_question.push_back(c < 0 ? '?' : static_cast<char>(c));
  }
  // Counted in characters of the converted text, after `skip` bytes.
  auto first_difference = [](const std::string& a, const std::string& b, size_t skip) {
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin() -
           static_cast<std::ptrdiff_t>(skip);
  };

  std::string appended = prefix;
  cp::AppendUtf8AsCp1251(appended, utf8, '#');
  EXPECT_EQ(appended.size(), expected_hash.size());
  EXPECT_TRUE(appended == expected_hash) << "first difference at character "
                                         << first_difference(appended, expected_hash, prefix.size());

  size_t unmappable = 0;
  const std::string counted = cp::Utf8ToCp1251(utf8, unmappable);
  EXPECT_EQ(unmappable, expected_unmappable);
  EXPECT_TRUE(counted == expected_question)
      << "first difference at character " << first_difference(counted, expected_question, 0);
}
