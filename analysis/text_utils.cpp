#include "analysis/text_utils.h"

#include <array>
#include <cstring>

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

// Bytes as the case-insensitive replacements compare them, and the bytes
// that can end one of the shorthand patterns.
struct ShorthandTables {
  std::array<unsigned char, 256> fold{};
  std::array<bool, 256> last{};
  ShorthandTables() {
    for (int b = 0; b < 256; ++b) {
      fold[b] = static_cast<unsigned char>(cp::AnsiLower(static_cast<char>(b)));
      last[b] = fold[b] == ' ' || fold[b] == ':' || fold[b] == '5' || fold[b] == '2';
    }
  }
};
// Built on first use: the code page's tables belong to another unit.
const ShorthandTables& Shorthand() {
  static const ShorthandTables tables;
  return tables;
}

}  // namespace

void NormaliseShorthand(std::string& out, std::string_view text) {
  const ShorthandTables& tables = Shorthand();
  const auto fold = [&tables](char c) { return tables.fold[static_cast<unsigned char>(c)]; };
  // "DD5" -> "DD 5" grows the text by a third at most; four spaces follow.
  out.resize(text.size() + text.size() / 3 + 8);
  char* const start = out.data();
  char* o = start;
  for (char c : text) {
    if (tables.last[static_cast<unsigned char>(c)]) {
      const size_t written = static_cast<size_t>(o - start);
      switch (fold(c)) {
        case ' ':
          if (written >= 1 && fold(o[-1]) == ' ') continue;
          break;
        case ':':
          if (written >= 1 && fold(o[-1]) == '.') {
            while (o != start && fold(o[-1]) == '.') --o;
            c = ':';
          }
          break;
        case '5':
          if (written >= 2 && fold(o[-2]) == 'd' && fold(o[-1]) == 'd') {
            o[-2] = 'D';
            o[-1] = 'D';
            *o++ = ' ';
            c = '5';
          }
          break;
        case '2':
          if (written >= 5 && fold(o[-5]) == 'm' && fold(o[-4]) == 'p' && fold(o[-3]) == 'e' &&
              fold(o[-2]) == 'g' && fold(o[-1]) == '-') {
            o -= 5;
            std::memcpy(o, "MPEG", 4);
            o += 4;
            c = '2';
          }
          break;
      }
    }
    *o++ = c;
  }
  std::memcpy(o, "    ", 4);
  o += 4;
  out.resize(static_cast<size_t>(o - start));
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
