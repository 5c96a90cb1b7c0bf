// Counting the attributes of start tags ahead of libxml2, for Parse
// (xml_parser.h): the document's code units as far as markup is concerned,
// and the scanner over them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xmlio {

// How the document's characters are laid out in bytes, as far as markup is
// concerned: XML's markup characters are ASCII, so a document is read as a
// sequence of code units of 1, 2 or 4 bytes, told apart by its first bytes
// the way the parser tells them apart.
struct Units {
  int width = 1;
  bool big_endian = false;
  bool ebcdic = false;

  static Units Detect(const unsigned char* b, size_t n);

  uint32_t Decode(const unsigned char* b) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
      v |= static_cast<uint32_t>(b[big_endian ? i : width - 1 - i]) << (8 * (width - 1 - i));
    return v;
  }
};

// Counts the attributes of every start tag before the parser sees the tag.
// libxml2 (before 2.12) checks a tag's attributes for duplicates pair by
// pair, inside the parser and before any callback, so one element with
// hundreds of thousands of attributes costs minutes; a film-list element
// has at most six. The scan follows just enough of XML to find start tags
// in a document that is well-formed so far (comments, processing
// instructions, CDATA sections, a DOCTYPE with its internal subset, quoted
// values); where the document is not, the parser stops before reaching the
// tag anyway. It runs over each chunk before the parser gets it: one pass,
// constant state.
class StartTagScan {
 public:
  static constexpr int kMaxAttributes = 256;

  // Returns false, with the line of the tag, when a start tag holds more
  // than kMaxAttributes attributes. The first call must hold the document's
  // first four bytes (or all of a shorter one): they tell the code units.
  bool Feed(const char* data, size_t n);

  const Units& units() const { return units_; }
  int tag_line() const { return tag_line_; }

 private:
  enum class S : uint8_t {
    kText, kLt, kTag, kEndTag, kQuoted, kPi, kBang, kBangDash, kComment, kCdataOpen, kCdata,
    kDoctype, kSubset, kSubsetLt, kSubsetBang, kSubsetBangDash
  };

  bool Step(uint32_t c);

  void Enter(S state, S back) {
    s_ = state;
    back_ = back;
    seen_ = 0;
  }

  bool detected_ = false;
  Units units_;
  unsigned char carry_[4] = {};
  int pending_ = 0;
  S s_ = S::kText;
  S back_ = S::kText;
  uint32_t quote_ = 0;
  int seen_ = 0;
  int attributes_ = 0;
  int line_ = 1;
  int tag_line_ = 1;
};

}  // namespace xmlio
