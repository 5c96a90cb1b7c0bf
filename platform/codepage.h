// The one place where text changes code page.
//
// Inside the program every text (cells, names, the input list, the
// dictionaries, the binary film-list file) is a byte string in Windows-1251.
// Unicode appears only at the edges: the XML film-list file (UTF-8), JSON
// output, the console (UTF-8 or code page 866) and error messages (UTF-8).
// All conversions go through the tables of this unit so that every edge
// agrees, and every one of the 256 CP1251 bytes round-trips through Unicode
// (the unassigned byte 0x98 maps to U+0098, as Windows does).
#pragma once

#include <string>
#include <string_view>

namespace cp {

// Unicode code point of a CP1251 byte.
char32_t ToUnicode(unsigned char byte);

// CP1251 byte for a code point; -1 when CP1251 cannot hold it.
int FromUnicode(char32_t code_point);

// CP866 byte for a code point; -1 when CP866 cannot hold it.
int Cp866FromUnicode(char32_t code_point);

// CP1251 text -> UTF-8. Never fails.
std::string Cp1251ToUtf8(std::string_view cp1251);
// The same, appended to `out`.
void AppendCp1251AsUtf8(std::string& out, std::string_view cp1251);

// UTF-8 text -> CP1251. Characters that CP1251 cannot hold, and bytes that
// are not valid UTF-8, become `replacement`.
std::string Utf8ToCp1251(std::string_view utf8, char replacement = '?');
// The same, appended to `out` (whose room is reused); returns how many
// characters became `replacement` (bytes that are not valid UTF-8 included).
size_t AppendUtf8AsCp1251(std::string& out, std::string_view utf8, char replacement = '?');
// The same, written to `out`, which has room for utf8.size() bytes (never
// more characters than bytes): `written` is how many it took. For a caller
// that keeps its own room, which a string would fill with zeros first.
size_t Utf8IntoCp1251(std::string_view utf8, char* out, size_t& written, char replacement = '?');

// The same, counting the characters CP1251 cannot hold (each becomes '?')
// into `unmappable`.
std::string Utf8ToCp1251(std::string_view utf8, size_t& unmappable);

// A text file that is valid UTF-8 and holds non-ASCII text is taken as UTF-8
// (a catalogue or dictionary re-encoded by an editor); anything else is
// CP1251. True for the former.
bool IsUtf8Text(std::string_view text);

// Checks UTF-8 validity of a text handed over in pieces that may split a
// character.
class Utf8Scanner {
 public:
  void Feed(std::string_view piece);
  // True when everything fed is valid UTF-8 with at least one non-ASCII
  // character (as IsUtf8Text).
  bool IsUtf8Text() const;
  // True once what was fed is not valid UTF-8: IsUtf8Text() stays false
  // whatever follows.
  bool Refuted() const { return !valid_; }

 private:
  std::string pending_;  // an incomplete sequence at the end of a piece
  bool valid_ = true;
  bool non_ascii_ = false;
};

// A whole text file in UTF-8 converted to CP1251, with the number of
// characters that became '?' and the line (from 1) of the first of them.
// A leading byte-order mark is dropped.
struct Cp1251Text {
  std::string text;
  size_t unmappable = 0;
  size_t first_unmappable_line = 0;
};
Cp1251Text Utf8TextToCp1251(std::string_view utf8);

// UTF-8 text -> CP866 for the console; unmappable characters become '?'.
std::string Utf8ToCp866(std::string_view utf8);

// UTF-8 text -> a character set iconv knows (for a console in KOI8-R,
// ISO-8859-5, ...); characters the set cannot hold, and invalid bytes,
// become '?'. Unknown sets give the text unchanged.
std::string Utf8ToCharset(std::string_view utf8, const char* charset);

// CP1251 text -> CP866 for the console; unmappable characters become '?'.
std::string Cp1251ToCp866(std::string_view cp1251);

// Source literals are UTF-8; this turns one into the program's CP1251 text.
// Use for fixed texts such as column names: cp::Text("Название").
inline std::string Text(std::string_view utf8_literal) { return Utf8ToCp1251(utf8_literal); }

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text);

// Decodes one UTF-8 sequence at text[pos]; advances pos. Returns the code
// point, or U+FFFD for an invalid sequence (pos then advances by one byte).
char32_t DecodeUtf8(std::string_view text, size_t& pos);

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t code_point);

// Letter case of the code page, byte for byte: Latin A-Z and every Cyrillic
// letter CP1251 holds (А-Я, Ё, Ђ, Ѓ, Є, Ѕ, І, Ї, Ј, Љ, Њ, Ћ, Ќ, Ў, Џ, Ґ).
// Other bytes are returned unchanged.
char AnsiLower(char c);
char AnsiUpper(char c);
std::string AnsiLowerCase(std::string_view text);
std::string AnsiUpperCase(std::string_view text);
// True when the texts are equal once both are lower-cased as above: the one
// comparison that ignores letter case (settings names, arguments, file name
// extensions).
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace cp
