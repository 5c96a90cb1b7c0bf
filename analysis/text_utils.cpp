#include "analysis/text_utils.h"

#include "platform/codepage.h"

namespace {

// Position of the first occurrence of `old_text` in `s`,
// letters folded when `fold` is set; npos when there is none.
size_t Find(std::string_view s, std::string_view old_text, bool fold) {
  if (!fold) return s.find(old_text);
  const char first = cp::AnsiLower(old_text[0]);
  for (size_t i = 0; i + old_text.size() <= s.size(); ++i) {
    if (cp::AnsiLower(s[i]) != first) continue;
    size_t k = 1;
    while (k < old_text.size() && cp::AnsiLower(s[i + k]) == cp::AnsiLower(old_text[k])) ++k;
    if (k == old_text.size()) return i;
  }
  return std::string_view::npos;
}

bool EndsWith(const std::string& out, std::string_view old_text, bool fold) {
  if (out.size() < old_text.size()) return false;
  const char* tail = out.data() + out.size() - old_text.size();
  if (!fold) return std::string_view(tail, old_text.size()) == old_text;
  for (size_t k = 0; k < old_text.size(); ++k)
    if (cp::AnsiLower(tail[k]) != cp::AnsiLower(old_text[k])) return false;
  return true;
}

}  // namespace

void ReplaceAllInto(std::string& out, std::string_view s, std::string_view old_text,
                    std::string_view new_text, bool case_sensitive) {
  out.clear();
  const bool fold = !case_sensitive;
  const size_t first = old_text.empty() ? std::string_view::npos : Find(s, old_text, fold);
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
    char c;
    if (!pending.empty()) {
      c = pending.back();
      pending.pop_back();
    } else {
      c = s[i++];
    }
    out.push_back(c);
    if ((fold ? cp::AnsiLower(c) : c) != last || !EndsWith(out, old_text, fold)) continue;
    out.resize(out.size() - old_text.size());
    pending.append(new_text.rbegin(), new_text.rend());
  }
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
