// The start-tag counter on its own: a tag over the limit is found on the line
// where it begins, in any code units the parser reads and whatever the split
// of the document into chunks (a code unit or a quoted value cut between
// two); an '=' outside the attributes of a start tag is never counted.
#include "filmfiles/xml_start_tag_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "tests/testutil.h"

namespace xml_start_tag_scan_test {
namespace {

// The line of the tag the scan refuses, or nullopt when it passes the whole
// document, fed in chunks of `step` bytes (0: at once), the first of them
// holding at least the four bytes that tell the code units.
std::optional<int> RefusedAt(const std::string& bytes, size_t step) {
  xmlio::StartTagScan scan;
  const size_t n = step == 0 ? bytes.size() : step;
  for (size_t at = 0; at < bytes.size();) {
    const size_t size = std::min(at == 0 ? std::max<size_t>(n, 4) : n, bytes.size() - at);
    if (!scan.Feed(bytes.data() + at, size)) return scan.tag_line();
    at += size;
  }
  return std::nullopt;
}

// An ASCII document in four-byte code units, without a byte-order mark.
std::string Utf32(const std::string& ascii, bool big_endian) {
  std::string out;
  for (const char c : ascii) {
    const std::string zeros(3, '\0');
    out += big_endian ? zeros + c : c + zeros;
  }
  return out;
}

std::string Attributes(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " a" + std::to_string(i) + "='v'";
  return out;
}

TEST(StartTagScan, TagOverTheLimitIsFoundOnItsLineInEveryEncodingAndSplit) {
  // '=' and '>' where they are no attribute: a DOCTYPE with its internal
  // subset, comments, processing instructions, CDATA, quoted values, text;
  // then a tag with as many attributes as allowed.
  const std::string many = std::string(300, '=') + " a='b' > ";
  const std::string prologue =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE r [<!ATTLIST r x CDATA \"" + many + "\">\n<!-- " + many + " --><?pi " + many +
      "?>]>\n<r>" + many + "\n<!-- " + many + " -->\n<?pi " + many + "?>\n<![CDATA[" + many +
      " ]] ]>]]>\n<e a=\"" + many + "\" b=\"x='y'\"" + Attributes(254) + "/>\n";
  const int tag_line = 1 + static_cast<int>(std::count(prologue.begin(), prologue.end(), '\n'));
  // The tag over the limit ends three lines below where it starts.
  const std::string wide =
      "<w\n\n\n" + Attributes(xmlio::StartTagScan::kMaxAttributes + 1) + "/></r>";
  const std::string at_limit = "<w" + Attributes(xmlio::StartTagScan::kMaxAttributes) + "/></r>";

  struct Encoding {
    const char* name;
    std::string (*encode)(const std::string&);
  };
  const Encoding encodings[] = {
      {"UTF-8", [](const std::string& s) { return s; }},
      {"UTF-16LE", [](const std::string& s) { return testutil::Utf16(s, false, true); }},
      {"UTF-16BE", [](const std::string& s) { return testutil::Utf16(s, true, true); }},
      {"UTF-32LE", [](const std::string& s) { return Utf32(s, false); }},
      {"UTF-32BE", [](const std::string& s) { return Utf32(s, true); }},
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.name);
    const std::string refused = e.encode(prologue + wide);
    const std::string passed = e.encode(prologue + at_limit);
    for (const size_t step : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, size_t{4093}}) {
      SCOPED_TRACE(step);
      EXPECT_EQ(RefusedAt(refused, step), tag_line);
      EXPECT_EQ(RefusedAt(passed, step), std::nullopt);
    }
  }
}

TEST(StartTagScan, UnitsAreToldApartByTheFirstBytes) {
  struct Case {
    std::string head;
    int width;
    bool big_endian;
    bool ebcdic;
  };
  const Case cases[] = {
      {"<?xml", 1, false, false},
      {"\xEF\xBB\xBF<", 1, false, false},
      {std::string("\xFF\xFE<\0", 4), 2, false, false},
      {std::string("\xFE\xFF\0<", 4), 2, true, false},
      {std::string("<\0?\0", 4), 2, false, false},
      {std::string("\0<\0?", 4), 2, true, false},
      {std::string("\xFF\xFE\0\0", 4), 4, false, false},
      {std::string("\0\0\xFE\xFF", 4), 4, true, false},
      {std::string("<\0\0\0", 4), 4, false, false},
      {std::string("\0\0\0<", 4), 4, true, false},
      {"\x4C\x6F\xA7\x94", 1, false, true},
      {"<", 1, false, false},
  };
  for (const Case& c : cases) {
    const auto units = xmlio::Units::Detect(reinterpret_cast<const unsigned char*>(c.head.data()),
                                            c.head.size());
    EXPECT_EQ(units.width, c.width) << testing::PrintToString(c.head);
    EXPECT_EQ(units.big_endian, c.big_endian) << testing::PrintToString(c.head);
    EXPECT_EQ(units.ebcdic, c.ebcdic) << testing::PrintToString(c.head);
  }
}

}  // namespace
}  // namespace xml_start_tag_scan_test
