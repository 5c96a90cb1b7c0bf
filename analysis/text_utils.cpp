#include "analysis/text_utils.h"

#include <array>
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/codepage.h"

namespace {

bool EndsWith(const std::string& out, std::string_view old_text, bool fold) {
  if (out.size() < old_text.size()) return false;
  const std::string_view tail(out.data() + out.size() - old_text.size(), old_text.size());
  return fold ? cp::EqualIgnoringCase(tail, old_text) : tail == old_text;
}

}  // namespace

void ReplaceAllInto(std::string& out, std::string_view s, std::string_view old_text,
                    std::string_view new_text, bool case_sensitive) {
  out.clear();
  const bool fold = !case_sensitive;
  if (old_text.empty()) {
    out.assign(s);
    return;
  }
  // Lower-casing keeps every byte in its place, so positions found in the
  // folded copy are positions in `s`; searching it is a plain (fast) find.
  const std::string folded = fold ? cp::AnsiLowerCase(s) : std::string();
  const size_t first =
      fold ? folded.find(cp::AnsiLowerCase(old_text)) : s.find(old_text);
  if (first == std::string_view::npos) {
    out.assign(s);
    return;
  }
  // `out` holds the finished front of the text and never contains
  // `old_text`, so after each appended byte the leftmost occurrence of the
  // whole text, if any, is the one ending at that byte. Replacing it and
  // feeding `new_text` through the same check is exactly "search again from
  // the beginning", without rescanning or rebuilding the front.
  out.reserve(s.size() + s.size() / 4 + new_text.size());
  out.append(s.substr(0, first));
  // Bytes still to be fed: those of pending replacement texts (innermost
  // last) before the remaining input.
  std::string pending;  // reversed, so the next byte is at the back
  const char last = fold ? cp::AnsiLower(old_text.back()) : old_text.back();
  size_t i = first;
  while (!pending.empty() || i < s.size()) {
    char c, folded_c;
    if (!pending.empty()) {
      c = pending.back();
      pending.pop_back();
      folded_c = fold ? cp::AnsiLower(c) : c;
    } else {
      c = s[i];
      folded_c = fold ? folded[i] : c;
      ++i;
    }
    out.push_back(c);
    if (folded_c != last || !EndsWith(out, old_text, fold)) continue;
    out.resize(out.size() - old_text.size());
    pending.append(new_text.rbegin(), new_text.rend());
  }
}

namespace {

// Letter case as the case-insensitive replacements compare it.
const std::array<unsigned char, 256>& Fold() {
  // Built on first use: the code page's tables belong to another unit.
  static const std::array<unsigned char, 256> fold = [] {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<unsigned char>(cp::AnsiLower(static_cast<char>(b)));
    return t;
  }();
  return fold;
}

// Whether text[i] may end a shorthand pattern, judged by it and the byte
// before it: "  ", ".:", "d5" or "D5", "-2". Case folding changes letters
// only, so ' ', ':', '.', '5', '-' and '2' stand for themselves.
inline bool ShorthandCandidate(char prev, char c) {
  return (c == ' ' && prev == ' ') || (c == ':' && prev == '.') ||
         (c == '5' && (prev == 'd' || prev == 'D')) || (c == '2' && prev == '-');
}

// The first i >= from (from >= 1) that is a candidate; n when none is.
size_t NextShorthandCandidate(const char* p, size_t from, size_t n) {
#ifdef __SSE2__
  // Sixteen bytes at a time: descriptions are mostly plain text. The byte
  // before "5" is folded by setting bit 0x20, which only "D" and "d" turn
  // into "d".
  const __m128i space = _mm_set1_epi8(' '), colon = _mm_set1_epi8(':'), dot = _mm_set1_epi8('.');
  const __m128i five = _mm_set1_epi8('5'), d = _mm_set1_epi8('d'), fold = _mm_set1_epi8(0x20);
  const __m128i two = _mm_set1_epi8('2'), dash = _mm_set1_epi8('-');
  const auto hits = [&](size_t at) __attribute__((always_inline)) {
    const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - 1));
    return _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(cur, space), _mm_cmpeq_epi8(prev, space)),
                     _mm_and_si128(_mm_cmpeq_epi8(cur, colon), _mm_cmpeq_epi8(prev, dot))),
        _mm_or_si128(
            _mm_and_si128(_mm_cmpeq_epi8(cur, five), _mm_cmpeq_epi8(_mm_or_si128(prev, fold), d)),
            _mm_and_si128(_mm_cmpeq_epi8(cur, two), _mm_cmpeq_epi8(prev, dash))));
  };
  const auto first = [](__m128i found) {
    return static_cast<size_t>(std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(found))));
  };
  for (; from + 32 <= n; from += 32) {
    const __m128i low = hits(from), high = hits(from + 16);
    if (_mm_movemask_epi8(_mm_or_si128(low, high)) == 0) continue;
    return _mm_movemask_epi8(low) != 0 ? from + first(low) : from + 16 + first(high);
  }
  if (from + 16 <= n) {
    if (const __m128i found = hits(from); _mm_movemask_epi8(found) != 0) return from + first(found);
    from += 16;
  }
  // The last bytes, in a block that ends with the text: the bytes before
  // `from` in it were looked at already.
  if (from < n && n >= 17) {
    const size_t at = n - 16;
    const auto seen = static_cast<unsigned>((1u << (from - at)) - 1);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits(at))) & ~seen;
    return mask != 0 ? at + static_cast<size_t>(std::countr_zero(mask)) : n;
  }
#endif
  for (; from < n; ++from)
    if (ShorthandCandidate(p[from - 1], p[from])) return from;
  return n;
}

}  // namespace

void NormaliseShorthand(std::string& out, std::string_view text) {
  out.resize(ShorthandRoom(text.size()));
  out.resize(NormaliseShorthand(out.data(), text));
}

size_t NormaliseShorthand(char* const start, std::string_view text) {
  const std::array<unsigned char, 256>& fold = Fold();
  const auto lower = [&fold](char c) { return fold[static_cast<unsigned char>(c)]; };
  const char* const p = text.data();
  const size_t n = text.size();
  // "DD5" -> "DD 5" grows the text by a third at most; four spaces follow
  // (ShorthandRoom).
  char* o = start;
  // Every replacement ends with the byte that completes its pattern, so the
  // last bytes written are always the last bytes read: whether a byte
  // completes a pattern depends on the input alone, and the text between
  // two such bytes is copied as it is.
  size_t copied = 0;
  for (size_t i = NextShorthandCandidate(p, 1, n); i < n; i = NextShorthandCandidate(p, i + 1, n)) {
    std::memcpy(o, p + copied, i - copied);
    o += i - copied;
    copied = i;
    switch (p[i]) {
      case ' ':  // "  " -> " ": the second space is dropped
        copied = i + 1;
        break;
      case ':':  // ".:" -> ":", again and again: a run of dots goes
        while (o != start && o[-1] == '.') --o;
        break;
      case '5':  // "DD5" -> "DD 5"
        if (i >= 2 && lower(p[i - 2]) == 'd') {
          o[-2] = 'D';
          o[-1] = 'D';
          *o++ = ' ';
        }
        break;
      case '2':  // "MPEG-2" -> "MPEG2"
        if (i >= 5 && lower(p[i - 5]) == 'm' && lower(p[i - 4]) == 'p' && lower(p[i - 3]) == 'e' &&
            lower(p[i - 2]) == 'g') {
          o -= 5;
          std::memcpy(o, "MPEG", 4);
          o += 4;
        }
        break;
    }
  }
  if (n > copied) {
    std::memcpy(o, p + copied, n - copied);
    o += n - copied;
  }
  std::memcpy(o, "    ", 4);
  o += 4;
  return static_cast<size_t>(o - start);
}

std::string ReplaceAll(std::string_view s, std::string_view old_text, std::string_view new_text,
                       bool case_sensitive) {
  std::string out;
  ReplaceAllInto(out, s, old_text, new_text, case_sensitive);
  return out;
}

std::string_view TextBefore(std::string_view sep, std::string_view s) {
  const size_t pos = sep.empty() ? std::string_view::npos : s.find(sep);
  return pos == std::string_view::npos ? std::string_view() : s.substr(0, pos);
}

std::string_view TextAfter(std::string_view sep, std::string_view s) {
  const size_t pos = sep.empty() ? std::string_view::npos : s.find(sep);
  return pos == std::string_view::npos ? std::string_view() : s.substr(pos + sep.size());
}

void AppendUnique(std::string& list, std::string_view item, std::string_view sep) {
  if (Contains(list, item)) return;
  if (list.empty()) {
    list.assign(item);
    return;
  }
  list.append(sep);
  list.append(item);
}

void SubstringSet::Clear() {
  states_.assign(1, State{0, -1, -1});
  edges_.clear();
  last_ = 0;
}

int32_t SubstringSet::Target(int32_t state, unsigned char c) const {
  for (int32_t e = states_[state].first_edge; e >= 0; e = edges_[e].next)
    if (edges_[e].byte == c) return edges_[e].target;
  return -1;
}

void SubstringSet::Extend(unsigned char c) {
  auto add_edge = [this](int32_t from, unsigned char byte, int32_t to) {
    edges_.push_back(Edge{byte, to, states_[from].first_edge});
    states_[from].first_edge = static_cast<int32_t>(edges_.size() - 1);
  };
  const auto cur = static_cast<int32_t>(states_.size());
  states_.push_back(State{states_[last_].len + 1, 0, -1});
  int32_t p = last_;
  while (p >= 0 && Target(p, c) < 0) {
    add_edge(p, c, cur);
    p = states_[p].link;
  }
  if (p >= 0) {
    const int32_t q = Target(p, c);
    if (states_[p].len + 1 == states_[q].len) {
      states_[cur].link = q;
    } else {
      const auto clone = static_cast<int32_t>(states_.size());
      states_.push_back(State{states_[p].len + 1, states_[q].link, -1});
      for (int32_t e = states_[q].first_edge; e >= 0; e = edges_[e].next)
        add_edge(clone, edges_[e].byte, edges_[e].target);
      for (; p >= 0; p = states_[p].link) {
        int32_t e = states_[p].first_edge;
        while (edges_[e].byte != c) e = edges_[e].next;
        if (edges_[e].target != q) break;
        edges_[e].target = clone;
      }
      states_[q].link = clone;
      states_[cur].link = clone;
    }
  }
  last_ = cur;
}

void SubstringSet::Append(std::string_view bytes) {
  for (const char c : bytes) Extend(static_cast<unsigned char>(c));
}

bool SubstringSet::Contains(std::string_view part) const {
  if (part.empty()) return false;
  int32_t state = 0;
  for (const char c : part)
    if ((state = Target(state, static_cast<unsigned char>(c))) < 0) return false;
  return true;
}
