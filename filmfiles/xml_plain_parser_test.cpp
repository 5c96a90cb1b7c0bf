// The plain parser against libxml2: every document it accepts must give the
// handler exactly what libxml2 gives, in any split of the bytes into reads,
// and every document it cannot vouch for must be left to libxml2.
#include "filmfiles/xml_plain_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "filmfiles/xml_parser.h"
#include "platform/errors.h"
#include "tests/random.h"

namespace xml_plain_parser_test {

// Every call as one line. Attributes are looked up by the names the
// documents below use, and counted, so a renamed or extra one shows.
class Recorder final : public xmlio::Handler {
 public:
  void StartElement(const xmlio::Attributes& a) override {
    log_ += "start";
    for (const char* name : {"a", "b", "ID", "GroupID", "N", "Name", "Autor", "MajorVersion"}) {
      if (a.Get(name, value_)) log_ += std::string(" ") + name + "=[" + value_ + "]";
    }
    log_ += " count=" + std::to_string(a.size()) + "\n";
  }
  void EndElement() override { log_ += "end\n"; }
  void Text(std::string_view utf8) override { log_ += "text [" + std::string(utf8) + "]\n"; }
  void OtherNode(Other kind) override { log_ += "other " + std::to_string(int(kind)) + "\n"; }
  const std::string& log() const { return log_; }

 private:
  std::string log_;
  std::string value_;
};

// Hands the bytes over in reads of `step` bytes at most (0: all at once), so
// that every token can be split between two reads.
class PiecesSource final : public xmlio::ByteSource {
 public:
  PiecesSource(std::string_view bytes, size_t step) : bytes_(bytes), step_(step) {}
  size_t Read(char* buffer, size_t capacity) override {
    const size_t n = std::min({capacity, bytes_.size() - pos_, step_ == 0 ? capacity : step_});
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void Restart() override { pos_ = 0; }

 private:
  std::string_view bytes_;
  size_t step_;
  size_t pos_ = 0;
};

// libxml2's calls, or nullopt when it refuses the document.
std::optional<std::string> ByLibxml2(std::string_view doc) {
  Recorder r;
  xmlio::MemorySource source(doc);
  try {
    xmlio::Parse(source, r);
  } catch (const VeskError&) {
    return std::nullopt;
  }
  return r.log();
}

// The plain parser's calls, or nullopt when it leaves the document to libxml2.
std::optional<std::string> ByPlain(std::string_view doc, size_t step = 0) {
  Recorder r;
  PiecesSource source(doc, step);
  if (!xmlio::ParsePlain(source, r)) return std::nullopt;
  return r.log();
}

TEST(ParsePlain, AcceptsWhatFilmListFilesHoldAndAgreesWithLibxml2) {
  const std::string cyrillic = "\xD0\x91\xD1\x80\xD0\xB0\xD1\x82";  // UTF-8 letters
  const std::vector<std::string> docs = {
      "<r/>",
      "<?xml version=\"1.0\"?>\r\n<r a=\"1\"/>\r\n",
      "\n \t<r></r>\n\n",
      "<r a=\"x\" b='y'>t</r>",
      "<r  a = \"1\"\tb\n=\r\n'2' >x</r >",
      "<r a=\"&amp;&lt;&gt;&quot;&apos;\"/>",
      "<r a=\"&#38;&#x26;&#9;&#10;&#13;&#65;\"/>",
      "<r a=\"tab\tand\nline\"/>",            // normalised to spaces
      "<r a=\"&amp;#38;\"/>",                  // an ampersand before "#38;"
      "<r>&amp;&lt;&gt;&quot;&apos;&#13;&#x10FFFF;&#0065;</r>",
      "<r>one\r\ntwo\nthree</r>",
      "<r>]] ] ]>&gt; a>b</r>",
      "<r>" + cyrillic + "\xE2\x82\xAC\xF0\x9F\x98\x80\x7F</r>",
      "<r a=\"" + cyrillic + "\xE2\x82\xAC\"/>",
      "<FilmList MajorVersion=\"2\" Autor=\"" + cyrillic + "\">\r\n  <List Name=\"L\">\r\n"
      "    <Items>\r\n      <Item ID=\"0\" GroupID=\"-1\">\r\n        <Field N=\"1\">" +
          cyrillic + "&#13;\n" + cyrillic + "</Field>\r\n      </Item>\r\n"
          "      <Item ID=\"1\" GroupID=\"0\"/>\r\n    </Items>\r\n  </List>\r\n</FilmList>\r\n",
      "<a><b><c ID='1'>x</c>y<c/>z</b></a>",
      "<_x.y-1 a='1'><_x.y-10/></_x.y-1>",
      "<xmlish a='1'/>",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    const auto want = ByLibxml2(doc);
    ASSERT_TRUE(want.has_value());
    for (const size_t step : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}}) {
      SCOPED_TRACE(step);
      EXPECT_EQ(ByPlain(doc, step), want);
    }
  }
}

TEST(ParsePlain, LeavesEverythingElseToLibxml2) {
  const std::vector<std::string> docs = {
      // Outside the plain shape, whether well-formed or not.
      "<!-- c --><r/>",
      "<r><!-- c --></r>",
      "<r><?pi x?></r>",
      "<?xml-stylesheet href='x'?><r/>",
      "<r><![CDATA[x]]></r>",
      "<!DOCTYPE r><r/>",
      "\xEF\xBB\xBF<r/>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>",
      "<?xml version='1.0'?><r/>",
      " <?xml version=\"1.0\"?><r/>",
      "<p:r xmlns:p='u'/>",
      "<r xmlns='u'/>",
      "<r p:a='1'/>",
      "<\xD0\x91/>",
      "<r>a\rb</r>",
      "<r a='x\ry'/>",
      std::string("<r>\0</r>", 8),
      "<r>\x01</r>",
      "<r a='\x01'/>",
      "<r>\xD0</r>",
      "<r>\xC0\xAF</r>",
      "<r>\xED\xA0\x80</r>",
      "<r>\xEF\xBF\xBE</r>",
      "<r>\xF4\x90\x80\x80</r>",
      "<r>\xFF</r>",
      "<r>&#0;</r>",
      "<r>&#xD800;</r>",
      "<r>&#X41;</r>",
      "<r>&#;</r>",
      "<r>&#x;</r>",
      "<r>&#65</r>",
      "<r>&#00000000000065;</r>",
      "<r>&nbsp;</r>",
      "<r>&amp</r>",
      "<r>&;</r>",
      // Not well-formed.
      "",
      "   ",
      "text<r/>",
      "<r/>text",
      "<r/><r/>",
      "<r>]]></r>",
      "<r></s>",
      "<r></rr>",
      "<rr></r>",
      "<r>",
      "<r a='1'",
      "<r a='1'b='2'/>",
      "<r a='1' a='2'/>",
      "<r a=1/>",
      "<r a/>",
      "<r a='<'/>",
      "<r a='1/>",
      "<r / >",
      "< r/>",
      "</r>",
      "<1r/>",
      "<r></r",
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(ByPlain(doc), std::nullopt);
    EXPECT_EQ(ByPlain(doc, 1), std::nullopt);
  }
}

TEST(ParsePlain, TooDeepOrTooManyAttributesGoToLibxml2) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<e>";
  for (int i = 0; i < 300; ++i) deep += "</e>";
  EXPECT_EQ(ByPlain(deep), std::nullopt);
  std::string wide = "<r";
  for (int i = 0; i < 40; ++i) wide += " a" + std::to_string(i) + "='1'";
  wide += "/>";
  EXPECT_EQ(ByPlain(wide), std::nullopt);
  ASSERT_TRUE(ByLibxml2(wide).has_value());
}

// A long text and a long attribute value cross many reads.
TEST(ParsePlain, LongTextAndValueAgreeWithLibxml2) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += i % 7 == 0 ? "\xD0\xAF" : i % 11 == 0 ? "&amp;" : "x";
  const std::string doc = "<r a='" + text + "'>" + text + "</r>";
  const auto want = ByLibxml2(doc);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(ByPlain(doc), want);
  EXPECT_EQ(ByPlain(doc, 4093), want);
}

// Random damage to a film-list document: whatever the plain parser accepts,
// libxml2 must accept with the same calls; what libxml2 refuses, the plain
// parser must leave to it.
TEST(ParsePlain, DamagedDocumentsNeverPassWhereLibxml2Differs) {
  const std::string base =
      "<?xml version=\"1.0\"?>\r\n<FilmList MajorVersion=\"2\" Autor=\"a&amp;b\">\r\n"
      "  <List Name=\"\xD0\xA1\">\r\n    <Items>\r\n"
      "      <Item ID=\"0\" GroupID=\"-1\">\r\n"
      "        <Field N=\"1\">\xD0\x91\xD1\x80&#13;\n&lt;x&gt;</Field>\r\n"
      "        <Field N=\"2\">a]b</Field>\r\n      </Item>\r\n"
      "      <Item ID=\"1\" GroupID=\"0\"/>\r\n    </Items>\r\n  </List>\r\n</FilmList>\r\n";
  const std::string_view spice = "<>&;#x/\"'= \r\n\t]!?:-\xD0\xBF\xEF\x01";
  testutil::Random random(12);
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string doc = base;
    for (int edits = random.Int(1, 3); edits > 0; --edits) {
      const size_t at = static_cast<size_t>(random.Int(0, static_cast<int>(doc.size()) - 1));
      switch (random.Int(0, 3)) {
        case 0: doc[at] = random.Pick(spice); break;
        case 1: doc.insert(at, 1, random.Pick(spice)); break;
        case 2: doc.erase(at, 1); break;
        default: doc.insert(at, doc.substr(at, static_cast<size_t>(random.Int(1, 12)))); break;
      }
    }
    SCOPED_TRACE(doc);
    const auto plain = ByPlain(doc, static_cast<size_t>(random.Int(0, 9)));
    if (!plain) continue;
    ++accepted;
    ASSERT_EQ(plain, ByLibxml2(doc));
  }
  // The damage leaves enough documents well-formed for the check to mean something.
  EXPECT_GT(accepted, 400);
}

}  // namespace xml_plain_parser_test
