#include "filmfiles/xml_plain_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace xmlio {

namespace {

// Byte classes of text content for PlainParser.
enum : uint8_t { kPlainByte, kMarkupByte, kOtherByte };

constexpr std::array<uint8_t, 256> TextByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n') || b == '\r')
      t[static_cast<size_t>(b)] = kOtherByte;
    else if (b == '<' || b == '&' || b == ']')
      t[static_cast<size_t>(b)] = kMarkupByte;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kTextBytes = TextByteClasses();

// In attribute values: the quotes too need a look, and tab and LF.
constexpr std::array<uint8_t, 256> ValueByteClasses() {
  std::array<uint8_t, 256> t = TextByteClasses();
  for (const char c : {'"', '\'', '\t', '\n'}) t[static_cast<unsigned char>(c)] = kMarkupByte;
  return t;
}
constexpr std::array<uint8_t, 256> kValueBytes = ValueByteClasses();

bool IsNameStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameByte(int c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the UTF-8 sequence of a character XML 1.0 allows, starting with
// the byte >= 0x80 at `p`, `n` bytes being available: 0 when it is not one
// (malformed, a surrogate, U+FFFE, U+FFFF), -1 when more bytes are needed.
int CharLength(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < static_cast<size_t>(len)) {
    // What is there must already be right, or more bytes will not help.
    for (size_t i = 1; i < n; ++i)
      if (i == 1 ? (p[1] < lo || p[1] > hi) : (p[i] & 0xC0) != 0x80) return 0;
    return -1;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
  return len;
}

bool IsXmlChar(uint32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads the document through a window over the source; a token never needs
// the window to hold more than a few bytes, since names, values and text are
// copied out as they are read.
class PlainParser {
 public:
  PlainParser(ByteSource& source, Handler& handler)
      : source_(source), handler_(handler), buf_(kWindow) {}

  bool Run() {
    constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>";
    if (!Fill(kDeclaration.size()) && end_ == 0) return false;
    if (View(5) == "<?xml") {
      if (View(kDeclaration.size()) != kDeclaration) return false;
      pos_ += kDeclaration.size();
    }
    if (!SkipSpace() || Peek() != '<') return false;
    ++pos_;
    if (!StartTag()) return false;
    while (!names_.empty())
      if (!Content()) return false;
    // Only white space after the root element.
    return !SkipSpace();
  }

 private:
  static constexpr size_t kWindow = 1 << 18;
  static constexpr size_t kMaxName = 1000;
  static constexpr size_t kMaxDepth = 256;
  static constexpr size_t kMaxAttributes = 32;
  // A text or value longer than this is left to libxml2 and its limits.
  static constexpr size_t kMaxText = size_t{1} << 28;

  // Makes at least `n` bytes available from pos_; false when the document
  // ends sooner (what is there stays available).
  bool Fill(size_t n) {
    if (end_ - pos_ >= n) return true;
    if (eof_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < n && !eof_) {
      const size_t got = source_.Read(buf_.data() + end_, buf_.size() - end_);
      if (got == 0) eof_ = true;
      end_ += got;
    }
    return end_ - pos_ >= n;
  }
  // The next byte, or -1 at the end of the document.
  int Peek() { return pos_ < end_ ? static_cast<unsigned char>(buf_[pos_]) : PeekAfterFill(); }
  [[gnu::noinline]] int PeekAfterFill() {
    return Fill(1) ? static_cast<unsigned char>(buf_[pos_]) : -1;
  }
  // Up to `n` available bytes from pos_.
  std::string_view View(size_t n) {
    Fill(n);
    return std::string_view(buf_.data() + pos_, std::min(n, end_ - pos_));
  }
  const unsigned char* Bytes() const {
    return reinterpret_cast<const unsigned char*>(buf_.data());
  }

  // Skips white space, counting it into `skipped` when given; false at the
  // end of the document. (Positions are no measure: a refill moves them.)
  bool SkipSpace(size_t* skipped = nullptr) {
    for (int c; (c = Peek()) >= 0; ++pos_) {
      if (!IsSpace(c)) return true;
      if (skipped != nullptr) ++*skipped;
    }
    return false;
  }

  // A name of ASCII letters, digits, '_', '-' and '.' into `out`.
  bool Name(std::string& out) {
    if (!IsNameStart(Peek())) return false;
    const size_t start = out.size();
    int c;
    do {  // a run of name bytes at a time, until one that is none
      size_t p = pos_;
      while (p < end_ && IsNameByte(static_cast<unsigned char>(buf_[p]))) ++p;
      out.append(buf_.data() + pos_, p - pos_);
      pos_ = p;
      c = Peek();
    } while (IsNameByte(c) && out.size() - start <= kMaxName);
    // A prefix, a non-ASCII name character or a name beyond any film list.
    return c != ':' && c < 0x80 && out.size() - start <= kMaxName;
  }

  // After "&": a predefined entity or a character reference, its character
  // appended to `out`.
  bool Reference(std::string& out) {
    const std::string_view ref = View(12);
    const size_t semicolon = ref.find(';');
    if (semicolon == std::string_view::npos || semicolon < 1) return false;
    const std::string_view body = ref.substr(0, semicolon);
    uint32_t c = 0;
    if (body[0] == '#') {
      const bool hex = body.size() > 1 && body[1] == 'x';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
      if (ec != std::errc() || end != digits.data() + digits.size() || !IsXmlChar(c))
        return false;
    } else if (body == "lt") {
      c = '<';
    } else if (body == "gt") {
      c = '>';
    } else if (body == "amp") {
      c = '&';
    } else if (body == "apos") {
      c = '\'';
    } else if (body == "quot") {
      c = '"';
    } else {
      return false;
    }
    cp::AppendUtf8(out, c);
    pos_ += semicolon + 1;
    return true;
  }

  // A non-ASCII character copied to `out`.
  bool Multibyte(std::string& out) {
    Fill(4);
    const int len = CharLength(Bytes() + pos_, end_ - pos_);
    if (len <= 0) return false;
    out.append(buf_.data() + pos_, static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return true;
  }

  // After "<": a start tag, delivered with the text before it.
  bool StartTag() {
    if (names_.size() == kMaxDepth) return false;
    const size_t name_at = element_names_.size();
    if (!Name(element_names_)) return false;
    attribute_bytes_.clear();
    spans_.clear();
    for (;;) {
      size_t spaces = 0;
      if (!SkipSpace(&spaces)) return false;
      int c = Peek();
      if (c == '>' || c == '/') {
        ++pos_;
        if (c == '/' && Peek() != '>') return false;
        if (c == '/') ++pos_;
        names_.push_back(name_at);
        Deliver();
        if (c == '/') EndElement();
        return true;
      }
      if (spaces == 0 || spans_.size() == 2 * kMaxAttributes) return false;
      const size_t attribute_at = attribute_bytes_.size();
      if (!Name(attribute_bytes_)) return false;
      const size_t name_end = attribute_bytes_.size();
      if (attribute_bytes_.compare(attribute_at, name_end - attribute_at, "xmlns") == 0)
        return false;
      if (!SkipSpace() || Peek() != '=') return false;
      ++pos_;
      if (!SkipSpace()) return false;
      const int quote = Peek();
      if (quote != '"' && quote != '\'') return false;
      ++pos_;
      for (;;) {
        size_t p = pos_;  // a run of bytes that stand for themselves
        while (p < end_ && kValueBytes[static_cast<unsigned char>(buf_[p])] == kPlainByte &&
               buf_[p] != quote)
          ++p;
        attribute_bytes_.append(buf_.data() + pos_, p - pos_);
        pos_ = p;
        c = Peek();
        if (c == quote) break;
        if (c < 0 || c == '<' || c == '\r' || attribute_bytes_.size() > kMaxText) return false;
        if (c == '&') {
          ++pos_;
          if (!Reference(attribute_bytes_)) return false;
        } else if (c >= 0x80) {
          if (!Multibyte(attribute_bytes_)) return false;
        } else if (c == '\t' || c == '\n') {  // attribute-value normalisation
          attribute_bytes_.push_back(' ');
          ++pos_;
        } else if (c < 0x20) {
          return false;
        } else {
          attribute_bytes_.push_back(static_cast<char>(c));
          ++pos_;
        }
      }
      ++pos_;
      spans_.push_back({attribute_at, name_end - attribute_at});
      spans_.push_back({name_end, attribute_bytes_.size() - name_end});
      // The same name twice is not well-formed.
      const std::string_view name(attribute_bytes_.data() + attribute_at, name_end - attribute_at);
      for (size_t i = 0; i + 2 < spans_.size(); i += 2)
        if (std::string_view(attribute_bytes_.data() + spans_[i].first, spans_[i].second) == name)
          return false;
    }
  }

  void Deliver() {
    Pending();
    pairs_.clear();
    for (const auto& [at, size] : spans_) pairs_.emplace_back(attribute_bytes_.data() + at, size);
    handler_.StartElement(Attributes(pairs_.data(), static_cast<int>(spans_.size() / 2)));
  }

  void EndElement() {
    element_names_.resize(names_.back());
    names_.pop_back();
    handler_.EndElement();
  }

  // Text delivered before the next node, as libxml2 delivers it merged.
  void Pending() {
    if (text_.empty()) return;
    handler_.Text(text_);
    text_.clear();
  }

  // Text up to the next markup, and that markup.
  bool Content() {
    for (;;) {
      const unsigned char* b = Bytes();
      size_t p = pos_;
      // Plain bytes and two-byte characters (all of Cyrillic) in one sweep.
      while (p < end_) {
        if (kTextBytes[b[p]] == kPlainByte) {
          ++p;
        } else if (b[p] >= 0xC2 && b[p] <= 0xDF && p + 1 < end_ && (b[p + 1] & 0xC0) == 0x80) {
          p += 2;
        } else {
          break;
        }
      }
      text_.append(buf_.data() + pos_, p - pos_);
      pos_ = p;
      if (text_.size() > kMaxText) return false;
      const int c = Peek();
      if (c < 0) return false;  // the document ends inside an element
      if (kTextBytes[static_cast<size_t>(c)] == kPlainByte) continue;
      if (c == '<') {
        ++pos_;
        break;
      }
      if (c == '&') {
        ++pos_;
        if (!Reference(text_)) return false;
      } else if (c == ']') {
        if (View(3) == "]]>") return false;
        text_.push_back(']');
        ++pos_;
      } else if (c == '\r') {
        if (View(2) != "\r\n") return false;
        text_.push_back('\n');
        pos_ += 2;
      } else if (c >= 0x80) {
        if (!Multibyte(text_)) return false;
      } else {
        return false;  // a control character
      }
    }
    const int c = Peek();
    if (c == '/') {
      ++pos_;
      const size_t name_at = names_.back();
      const std::string_view open(element_names_.data() + name_at, element_names_.size() - name_at);
      if (View(open.size()) != open) return false;
      pos_ += open.size();
      const int after = Peek();
      if (IsNameByte(after) || after == ':' || after >= 0x80) return false;  // a longer name
      if (!SkipSpace() || Peek() != '>') return false;
      ++pos_;
      Pending();
      EndElement();
      return true;
    }
    return StartTag();
  }

  ByteSource& source_;
  Handler& handler_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string text_;
  std::string element_names_;    // names of the open elements, back to back
  std::vector<size_t> names_;    // where each begins in element_names_
  std::string attribute_bytes_;  // names and values of the tag being read
  std::vector<std::pair<size_t, size_t>> spans_;  // in attribute_bytes_, name and value
  std::vector<std::string_view> pairs_;
};

}  // namespace

bool ParsePlain(ByteSource& source, Handler& handler) { return PlainParser(source, handler).Run(); }

}  // namespace xmlio
