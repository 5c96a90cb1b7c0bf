/*
 * Scans the raw bytes of an XML document and stops once a start tag has more than kMaxAttributes
 * equals signs outside quoted values. Feed settles the character width on its first call,
 * completes characters split between chunks, and passes them to Step, a state machine that follows
 * just enough markup to tell start tags from everything else. State, line count and leftover bytes
 * persist between calls, so chunks must arrive in document order.
 */
#include "filmfiles/xml_start_tag_scan.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace xmlio {

Units Units::Detect(const unsigned char* b, size_t n) {
  Units u;
  auto starts = [&](std::initializer_list<unsigned char> sig) {
    if (n < sig.size()) return false;
    return std::equal(sig.begin(), sig.end(), b);
  };
  // Four-byte patterns are tried before two-byte ones because FF FE 00 00 also begins with FF FE.
  // A pattern longer than n cannot match, so the first chunk needs four bytes for all of them to
  // be tried.
  if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C})) {
    u.width = 4;
    u.big_endian = true;
  } else if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00})) {
    u.width = 4;
  } else if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C, 0x00, 0x3F})) {
    u.width = 2;
    u.big_endian = true;
  } else if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00, 0x3F, 0x00})) {
    u.width = 2;
  } else if (starts({0x4C, 0x6F, 0xA7, 0x94})) {
    u.ebcdic = true;
  }
  return u;
}

bool StartTagScan::Feed(const char* data, size_t n) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (!detected_) {
    detected_ = true;
    units_ = Units::Detect(bytes, n);
  }
  size_t i = 0;
  // Completes a character left over from the previous chunk. With width 4 and three bytes carried,
  // the first new byte fills it and the main loop starts at i = 1.
  while (pending_ > 0 && pending_ < 4 && i < n) {
    carry_[pending_++] = bytes[i++];
    if (pending_ == units_.width) {
      pending_ = 0;
      if (!Step(units_.Decode(carry_))) return false;
    }
  }
  const size_t w = static_cast<size_t>(units_.width);
  if (w == 1) {
    // Bytes as characters: the text between tags, most of a film list, is
    // passed over to the next '<', counting its line breaks.
    while (i < n) {
      // Skipping is possible only in kText, where Step reacts to nothing but '<' and line breaks.
      // The '<' itself still goes through Step, which records tag_line_.
      if (s_ == S::kText) {
        const auto* lt = static_cast<const unsigned char*>(std::memchr(bytes + i, '<', n - i));
        const size_t end = lt == nullptr ? n : static_cast<size_t>(lt - bytes);
        line_ += static_cast<int>(std::count(bytes + i, bytes + end, '\n'));
        i = end;
        if (i == n) break;
      }
      if (!Step(bytes[i++])) return false;
    }
    return true;
  }
  for (; i + w <= n; i += w)
    if (!Step(units_.Decode(bytes + i))) return false;
  // Fewer than `w` bytes remain: the start of a unit split between chunks.
  for (; i < n && pending_ < 4; ++i) carry_[pending_++] = bytes[i];
  return true;
}

bool StartTagScan::Step(uint32_t c) {
  if (c == '\n') ++line_;
  switch (s_) {
    case S::kText:
      if (c == '<') {
        s_ = S::kLt;
        tag_line_ = line_;
      }
      break;
    case S::kLt:
      if (c == '!') {
        s_ = S::kBang;
      } else if (c == '?') {
        Enter(S::kPi, S::kText);
      } else if (c == '/') {
        s_ = S::kEndTag;
      } else {
        s_ = S::kTag;
        attributes_ = 0;
      }
      break;
    case S::kTag:
      if (c == '"' || c == '\'') {
        quote_ = c;
        Enter(S::kQuoted, S::kTag);
      } else if (c == '=') {
        // Exactly kMaxAttributes signs pass; the next one ends the scan. In a="x=y" only the first
        // counts, since the second is met in kQuoted.
        if (++attributes_ > kMaxAttributes) return false;
      } else if (c == '>') {
        s_ = S::kText;
      }
      break;
    case S::kEndTag:
      if (c == '>') s_ = S::kText;
      break;
    case S::kQuoted:
      if (c == quote_) s_ = back_;
      break;
    case S::kPi:  // up to "?>"
      if (c == '>' && seen_ == 1) s_ = back_;
      seen_ = c == '?' ? 1 : 0;
      break;
    case S::kBang:
      s_ = c == '-' ? S::kBangDash : c == '[' ? S::kCdataOpen : S::kDoctype;
      break;
    case S::kBangDash:
      Enter(S::kComment, S::kText);
      break;
    case S::kComment:  // up to "-->"
      // seen_ is the length of the current run of hyphens, so a longer run such as "--->" also
      // closes the comment.
      if (c == '>' && seen_ >= 2) s_ = back_;
      seen_ = c == '-' ? seen_ + 1 : 0;
      break;
    case S::kCdataOpen:  // "CDATA["
      if (c == '[') Enter(S::kCdata, S::kText);
      break;
    case S::kCdata:  // up to "]]>"
      if (c == '>' && seen_ >= 2) s_ = back_;
      seen_ = c == ']' ? seen_ + 1 : 0;
      break;
    case S::kDoctype:
      if (c == '"' || c == '\'') {
        quote_ = c;
        Enter(S::kQuoted, S::kDoctype);
      } else if (c == '[') {
        s_ = S::kSubset;
      } else if (c == '>') {
        s_ = S::kText;
      }
      break;
    case S::kSubset:
      if (c == '"' || c == '\'') {
        quote_ = c;
        Enter(S::kQuoted, S::kSubset);
      } else if (c == '<') {
        // Comments and processing instructions need their own states here: an apostrophe or ']'
        // inside one would otherwise open a quoted string or end the subset.
        s_ = S::kSubsetLt;
      } else if (c == ']') {
        s_ = S::kDoctype;
      }
      break;
    case S::kSubsetLt:
      if (c == '!') {
        s_ = S::kSubsetBang;
      } else if (c == '?') {
        Enter(S::kPi, S::kSubset);
      } else {
        s_ = S::kSubset;
      }
      break;
    case S::kSubsetBang:  // a declaration's keyword, or a comment
      // The rest of a declaration is read in kSubset, which skips its quoted strings and ignores
      // its '>'.
      s_ = c == '-' ? S::kSubsetBangDash : S::kSubset;
      break;
    case S::kSubsetBangDash:
      Enter(S::kComment, S::kSubset);
      break;
  }
  return true;
}

}  // namespace xmlio
