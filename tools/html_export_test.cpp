// The browsable page: its data as JSON that no cell can break out of, the
// rows inflated with zlib and read back with a JSON library; the file written
// whole or not at all; the page written by `vlftool convert`.
// tools/html_export_browser_test.py runs the page in a browser.
#include "tools/html_export.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/inflate.h"
#include "tests/testutil.h"
#include "filmfiles/film_format.h"

using nlohmann::json;
using testutil::W;

namespace {

TEST(HtmlScriptJson, EscapesWhatCouldEndTheElementAndWhatJsonMust) {
  const struct {
    std::string cp1251;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"</script>", R"("\u003c/script\u003e")"},
      {"<!-- x -->", R"("\u003c!-- x --\u003e")"},
      {"a & b", R"("a \u0026 b")"},
      {"\"q\" \\", R"("\"q\" \\")"},
      {"1\r\n2\t3", R"("1\r\n2\t3")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {W("Война и мир ёЁ №"), "\"Война и мир ёЁ №\""},
      {"\x98", "\"\xC2\x98\""},  // the unassigned byte as U+0098
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out = "x";
    vlftool::AppendScriptJsonString(out, c.cp1251);
    EXPECT_EQ(out, "x" + c.json);
    EXPECT_EQ(json::parse(c.json).get<std::string>(), cp::Cp1251ToUtf8(c.cp1251));
  }
}

TEST(HtmlScriptJson, EveryByteRoundTripsAndNoneLeavesAMarkupCharacter) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::string out;
  vlftool::AppendScriptJsonString(out, all);
  EXPECT_EQ(out.find_first_of("<>&"), std::string::npos);
  EXPECT_EQ(json::parse(out).get<std::string>(), cp::Cp1251ToUtf8(all));
}

// The texts of the data elements of a page (JSON and compressed), in order:
// (attributes, text).
std::vector<std::pair<std::string, std::string>> DataElements(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string open = "<script";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
    const size_t close = page.find('>', at);
    if (close == std::string::npos) break;
    const std::string attributes = page.substr(at + open.size(), close - at - open.size());
    if (attributes.empty() || attributes.front() != ' ' ||
        (attributes.find("type=\"application/json\"") == std::string::npos &&
         attributes.find("type=\"application/zlib\"") == std::string::npos))
      continue;
    const size_t start = close + 1;
    const size_t end = page.find("</script>", start);
    out.emplace_back(attributes, page.substr(start, end - start));
  }
  return out;
}

// The bytes of a base64 text; fails the test on a character outside the
// alphabet or padding before the end.
std::string Base64Decode(std::string_view text) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  size_t padding = 0;
  for (const char ch : text) {
    if (ch == '=') {
      ++padding;
      continue;
    }
    const size_t value = kAlphabet.find(ch);
    EXPECT_TRUE(value != std::string_view::npos && padding == 0) << "base64: " << ch;
    bits = (bits << 6) | static_cast<unsigned>(value & 63);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  EXPECT_EQ(text.size() % 4, 0u);
  return out;
}

using testutil::Inflate;

using Elements = std::vector<std::pair<std::string, std::string>>;

// The rows of list `list` as the page's script reads them: the base64 texts
// of its elements, joined, inflated.
std::string ListText(const Elements& elements, int list) {
  std::string compressed;
  const std::string attribute = "data-list=\"" + std::to_string(list) + "\"";
  for (const auto& [attributes, text] : elements) {
    if (attributes.find(attribute) != std::string::npos) compressed += Base64Decode(text);
  }
  return compressed.empty() ? "" : Inflate(compressed);
}

// Its lines, each parsed as JSON.
std::vector<json> ListRows(const Elements& elements, int list) {
  const std::string text = ListText(elements, list);
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  std::vector<json> rows;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    rows.push_back(json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return rows;
}

std::string Page(const TVTLists& lists) {
  std::ostringstream out;
  vlftool::WriteHtml(lists, out);
  return out.str();
}

TEST(HtmlPage, CellsThatLookLikeMarkupStayInsideTheData) {
  const std::vector<std::string> hostile = {
      "<script>alert(1)</script>", "\"><img src=x onerror=alert(2)>",
      "</script><script>alert(3)</script>", "<!--<script>", "</SCRIPT >", "]]>",
  };
  TVTLists lists;
  lists.Autor = "</script><script>alert(0)</script>";
  TVTList* list = lists.AddList(0, "<b>list</b>");
  list->Columns(1).Name = "</script>";
  list->Columns(7).Name = W("Сигнатура");
  for (const auto& text : hostile) {
    TvtRow* row = list->NewRow();
    row->Cells[1] = text;
    row->Cells[7] = W("ЗНАК ") + text;
  }
  const std::string page = Page(lists);

  // Exactly the page's own script elements: the head, one of rows and the
  // program; no cell opened or closed one.
  size_t scripts = 0;
  for (size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 3u);
  const auto data = DataElements(page);
  ASSERT_EQ(data.size(), 2u);
  for (const auto& [attributes, text] : data) {
    EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
  }
  const json head = json::parse(data[0].second);
  EXPECT_EQ(head["Autor"], lists.Autor);
  EXPECT_EQ(head["Lists"][0]["Name"], "<b>list</b>");
  EXPECT_EQ(head["Lists"][0]["Columns"], json::array({"</script>", "Сигнатура"}));
  // The page's search looks for a word as the rows' JSON spells it, with the
  // same escapes as the head's.
  EXPECT_EQ(ListText(data, 0).find_first_of("<>&"), std::string::npos);
  const std::vector<json> rows = ListRows(data, 0);
  ASSERT_EQ(rows.size(), hostile.size());
  for (size_t i = 0; i < hostile.size(); ++i) {
    EXPECT_EQ(rows[i], json::array({static_cast<int>(i) + 1, 0, hostile[i], "ЗНАК " + hostile[i]}));
  }
}

TEST(HtmlPage, RowsInPreOrderWithDepthSplitAmongElementsOfEachList) {
  TVTLists lists;
  lists.Autor = W("Веск");
  TVTList* big = lists.AddList(0, W("Сигнатуры"));
  big->Columns(0).Name = "A";
  big->Columns(21).Name = "Z";  // in memory only, but named: shown
  // Releases of three discs, a grandchild under every second disc; enough
  // rows for several data elements even compressed: titles of random
  // letters.
  std::vector<json> want;
  uint32_t random = 12345;
  for (int r = 0; r < 3000; ++r) {
    TvtRow* first = big->NewRow();
    first->Cells[0] = W("Фильм ") + std::to_string(r) + ' ';
    for (int i = 0; i < 300; ++i) {
      random = random * 1103515245 + 12345;
      first->Cells[0] += std::string(1, static_cast<char>('a' + (random >> 16) % 26));
    }
    first->Cells[5] = "not named";
    want.push_back(json::array({first->ID, 0, cp::Cp1251ToUtf8(first->Cells[0]), ""}));
    for (int d = 0; d < 2; ++d) {
      TvtRow* disc = big->NewRow(first);
      disc->Cells[21] = "disc " + std::to_string(d);
      want.push_back(json::array({disc->ID, 1, "", disc->Cells[21]}));
      if (d == 1) {
        TvtRow* deep = big->NewRow(disc);
        want.push_back(json::array({deep->ID, 2, "", ""}));
      }
    }
  }
  lists.AddList(0, "empty");
  lists.AddList(0, "");
  lists.GetList(2)->NewRow()->Cells[3] = "no named column";

  const auto data = DataElements(Page(lists));
  const json head = json::parse(data.at(0).second);
  EXPECT_EQ(head, json::parse(R"({"Autor":"Веск","Lists":[
      {"Name":"Сигнатуры","Columns":["A","Z"],"Rows":12000},
      {"Name":"empty","Columns":[],"Rows":0},{"Name":"","Columns":[],"Rows":1}]})"));
  size_t big_elements = 0;
  for (size_t e = 1; e < data.size(); ++e) {
    const auto& [attributes, text] = data[e];
    if (attributes.find("data-list=\"0\"") != std::string::npos) {
      ++big_elements;
      // Small elements, each of whole base64 groups: padding only at the
      // end of the list's stream.
      EXPECT_LE(text.size(), 128u * 1024);
      EXPECT_TRUE(text.find('=') == std::string::npos ||
                  data.at(e + 1).first.find("data-list=\"0\"") == std::string::npos);
    } else {
      EXPECT_NE(attributes.find("data-list=\"2\""), std::string::npos) << attributes;
    }
  }
  EXPECT_GT(big_elements, 2u);
  EXPECT_EQ(ListRows(data, 0), want);
  // IDs start at MaxID + 1.
  EXPECT_EQ(ListRows(data, 2), std::vector<json>{json::parse("[1,0]")});
  EXPECT_EQ(data.size(), big_elements + 2);  // head, list 0, list 2; none for "empty"
}

TEST(HtmlPage, ARowLargerThanAnElementSpansSeveral) {
  TVTLists lists;
  TVTList* list = lists.AddList(0, "L");
  list->Columns(0).Name = "A";
  std::string big;
  uint32_t random = 7;
  for (int i = 0; i < 400000; ++i) {
    random = random * 1103515245 + 12345;
    big += static_cast<char>('a' + (random >> 16) % 26);
  }
  list->NewRow()->Cells[0] = big;
  list->NewRow()->Cells[0] = "after";
  const auto data = DataElements(Page(lists));
  EXPECT_GT(data.size(), 3u);
  EXPECT_EQ(ListRows(data, 0), (std::vector<json>{json::array({1, 0, big}),
                                                  json::array({2, 0, "after"})}));
}

TEST(HtmlPage, EachRowIsOneLineOfItsListText) {
  // The page's search relies on it: a line break inside a text is written
  // as the escape \n, and every row ends its line.
  TVTLists lists;
  TVTList* list = lists.AddList(0, "L");
  list->Columns(0).Name = "A";
  for (const char* text : {"one\r\ntwo", "\n", "three"}) list->NewRow()->Cells[0] = text;
  const auto data = DataElements(Page(lists));
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(ListText(data, 0), "[1,0,\"one\\r\\ntwo\"]\n[2,0,\"\\n\"]\n[3,0,\"three\"]\n");
}

// The page's controls speak the language of the headings beside them: the
// column names decide, then the list names, then the author; "" leaves it to
// the browser.
TEST(HtmlPage, LanguageAttributeFollowsTheNames) {
  const struct {
    const char* author;
    const char* list;
    std::vector<const char*> columns;
    const char* lang;  // nullptr: no attribute
  } cases[] = {
      {"Vesk", "Films", {"ID", "Название"}, "ru"},         // any Cyrillic letter
      {"Веск", "Фильмы", {"Title", "Year"}, "en"},          // columns before the rest
      {"Веск", "Films", {"1", "2 (%)"}, "en"},              // no letters: the list name
      {"Веск", "", {}, "ru"},                               // then the author
      {"Veskё", "", {"--"}, "ru"},                          // ё is Cyrillic too
      {"", "12", {"#", ""}, nullptr},                       // no letter anywhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.author);
    TVTLists lists;
    lists.Autor = W(c.author);
    TVTList* list = lists.AddList(0, W(c.list));
    for (size_t i = 0; i < c.columns.size(); ++i) {
      list->Columns(static_cast<int32_t>(i)).Name = W(c.columns[i]);
    }
    list->NewRow()->Cells[0] = W("Текст");  // cells do not count
    const std::string page = Page(lists);
    const std::string tag = page.substr(page.find("<html"), page.find('>', page.find("<html")) -
                                                                  page.find("<html") + 1);
    EXPECT_EQ(tag, c.lang ? "<html lang=\"" + std::string(c.lang) + "\">" : "<html>");
    EXPECT_EQ(vlftool::PageLanguage(lists), c.lang ? c.lang : "");
  }
}

TEST(HtmlPage, OutputNames) {
  const struct {
    const char* name;
    bool html;
  } cases[] = {
      {"a.html", true}, {"A.HTML", true}, {"dir/x.Htm", true}, {".htm", true},
      {"a.html.vlf", false}, {"a.xvlf", false}, {"html", false}, {"a.htmlx", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vlftool::IsHtmlOutputName(c.name), c.html) << c.name;
}

TEST(HtmlPage, SavedWholeOrNotAtAll) {
  TVTLists lists;
  lists.AddList(0, "L")->NewRow();
  testutil::ScratchDir dir;
  vlftool::SaveHtml(lists, dir / "page.html");
  EXPECT_EQ(testutil::ReadFile(dir / "page.html"), Page(lists));
  EXPECT_EQ(testutil::ListDir(dir.Path()), std::vector<std::string>{"page.html"});

  // A folder of that name, and a full disk: an error, nothing left behind,
  // an earlier page untouched.
  testutil::MakeDir(dir / "folder.html");
  EXPECT_THROW(vlftool::SaveHtml(lists, dir / "folder.html"), VeskError);
  {
    testutil::FileSizeLimit limit(1000);
    try {
      vlftool::SaveHtml(lists, dir / "page.html");
      ADD_FAILURE() << "a page larger than the disk was saved";
    } catch (const VeskError& e) {
      EXPECT_NE(std::string(e.what()).find("page.html"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(testutil::ReadFile(dir / "page.html"), Page(lists));
  EXPECT_EQ(testutil::ListDir(dir.Path()), (std::vector<std::string>{"folder.html", "page.html"}));
}

TEST(HtmlPage, VlftoolConvertWritesThePageForHtmlNames) {
  testutil::ScratchDir dir;
  TVTLists lists;
  TVTList* list = lists.AddList(0, W("Сигнатуры"));
  list->Columns(1).Name = W("Название");
  list->NewRow()->Cells[1] = W("Северный ветер");
  filmfiles::MakeSerializer(filmfiles::FileFormat::kBinary)->Save(dir / "in.vlf", lists);
  const std::string tool = testutil::BinDir() + "/vlftool";
  for (const char* name : {"out.html", "OUT.HTM"}) {
    SCOPED_TRACE(name);
    const auto run = testutil::Run(tool, {"convert", "in.vlf", name}, dir.Path(), testutil::Utf8Env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(testutil::ReadFile(dir / name), Page(lists));
  }
  // Unwritable: exit 1, the file named, nothing written.
  testutil::MakeDir(dir / "x.html");
  const auto run = testutil::Run(tool, {"convert", "in.vlf", "x.html"}, dir.Path(), testutil::Utf8Env());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("vlftool: x.html: ", 0), 0u) << run.err;
}

}  // namespace
