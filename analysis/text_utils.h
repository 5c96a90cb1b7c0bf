// Small text toolkit of the description analysis. Texts are CP1251 byte
// strings; "contains" means a byte-exact substring, and the empty text is
// never found inside another text (not even inside an empty one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Replaces every occurrence of `old_text` in `s` by `new_text`, always taking
// the leftmost occurrence of the text as it stands after the previous
// replacement, so text that a replacement produces is searched again: a run
// of spaces with "  " -> " " ends as one space. With `case_sensitive` false
// CP1251 letters are compared without regard to case (byte for byte);
// `new_text` is inserted unchanged and the untouched parts keep their case.
// An empty `old_text` leaves `s` unchanged.
// Precondition: `new_text` does not contain `old_text` under the chosen
// comparison (otherwise there is no last replacement).
// Runs in time linear in the length of `s` and of the result.
std::string ReplaceAll(std::string_view s, std::string_view old_text, std::string_view new_text,
                       bool case_sensitive);

// Same as ReplaceAll, written into `out` (whose buffer is reused); `out` must
// not overlap `s`.
void ReplaceAllInto(std::string& out, std::string_view s, std::string_view old_text,
                    std::string_view new_text, bool case_sensitive);

// The shorthand clean-up of a description in one pass, into `out` (whose
// buffer is reused; it must not overlap `text`). The result is exactly that
// of these ReplaceAll calls (letters in any case) applied one after the
// other, each result followed by one space:
//   "  " -> " ",  ".:" -> ":",  "DD5" -> "DD 5",  "MPEG-2" -> "MPEG2".
// No replacement can make or break a match of another, so each is decided
// on the text written so far as the bytes come in: a space after a space is
// dropped, dots before ":" are taken back, and so on.
void NormaliseShorthand(std::string& out, std::string_view text);
// The same into `out`, which has room for ShorthandRoom(text.size()) bytes;
// returns how many it wrote. Only the bytes written are touched.
size_t NormaliseShorthand(char* out, std::string_view text);
constexpr size_t ShorthandRoom(size_t text_size) { return text_size + text_size / 3 + 8; }

// The part of `s` before the first occurrence of `sep`; empty when `sep` does
// not occur (or is empty). The result is a view into `s`.
std::string_view TextBefore(std::string_view sep, std::string_view s);

// The part of `s` after the first occurrence of `sep` (the whole separator
// skipped); empty when `sep` does not occur (or is empty). A view into `s`.
std::string_view TextAfter(std::string_view sep, std::string_view s);

// Adds `item` to the `sep`-separated `list` unless `list` already contains it
// as a substring anywhere ("5.1" is not added to "5.1EX"). An empty `item` is
// never contained: an empty list stays empty, a non-empty one gains a bare
// `sep`.
void AppendUnique(std::string& list, std::string_view item, std::string_view sep);

// True when `text` contains `part`; never for an empty `part`.
inline bool Contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// The substrings of a text that only grows at its end, for AppendUnique
// over many items without searching the whole list for each: a suffix
// automaton, built in time linear in the text; Contains costs the length of
// the part. Its buffers are kept by Clear.
class SubstringSet {
 public:
  SubstringSet() { Clear(); }
  void Clear();
  void Append(std::string_view bytes);
  // Whether the text holds `part`; never for an empty `part`.
  bool Contains(std::string_view part) const;

 private:
  struct State {
    int32_t len;
    int32_t link;
    int32_t first_edge;  // list of edges through Edge::next; -1 ends it
  };
  struct Edge {
    unsigned char byte;
    int32_t target;
    int32_t next;
  };
  int32_t Target(int32_t state, unsigned char c) const;
  void Extend(unsigned char c);

  std::vector<State> states_;
  std::vector<Edge> edges_;
  int32_t last_ = 0;
};
