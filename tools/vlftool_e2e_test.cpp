// The built vlftool run as a user runs it, on small hand-made film-list files
// of both formats.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/vtlist.h"
#include "platform/codepage.h"
#include "tests/testutil.h"
#include "tests/vlf_bytes.h"

using nlohmann::ordered_json;
using testutil::FileExists;
using testutil::ListDir;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::ScratchDir;
using testutil::VlfBuilder;
using testutil::W;
using testutil::WriteFile;
using namespace std::string_literals;

namespace tools_vlftool_e2e {
namespace {

std::string Tool() { return testutil::BinDir() + "/vlftool"; }

RunResult RunTool(const ScratchDir& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = testutil::Utf8Env()) {
  return testutil::Run(Tool(), args, dir.Path(), env);
}

// --------------------------------------------------------------- fixtures


// The smallest files, from the format's own examples.
std::string EmptyFilmList() { return VlfBuilder().Header("", 0).bytes; }
std::string ListAWithoutRows() { return VlfBuilder().Header("", 1).Str("A").Int(0).EmptyColumns(21).bytes; }
std::string ListWithRow5() {
  return VlfBuilder().Header("", 1).Str("A").Int(1).EmptyColumns(21).Row(5, -1, {}, 0).bytes;
}

// The tree P(0) { C1(1) { G(3) }, C2(2) }, Q(4), with Cyrillic texts, texts
// that JSON and XML must escape, a line break, a 255 column type and both
// flags; and a second list without rows. Holds nothing that only one format
// stores.
std::string TreeBinary() {
  VlfBuilder f;
  f.Header(W("Веск"), 2).Str(W("Дерево")).Int(2);
  f.Column(W("Название"), 255, "", W("шаблон №1"), 1, 0)
      .Column(W("Оригинал"), 3, "", "", 0, 1)
      .EmptyColumns(18)
      .Column(W("Фирма"));
  f.Row(0, -1, {{0, W("P")}, {1, W("Брат")}, {2, "Brother"}, {20, W("Фирма «А»")}}, 2)
      .Row(1, 0, {{1, W("C1 \"диск 1\"")}, {2, "a\\b & <c>"}}, 1)
      .Row(3, 1, {{1, W("G ёЁ — №")}}, 0)
      .Row(2, 0, {{1, "C2"}, {5, W("не названа")}}, 0)
      .Row(4, -1, {{1, W("Q<br>вторая строка")}}, 0);
  f.Str(W("Пусто")).Int(0).EmptyColumns(21);
  return f.bytes;
}

// The same tree as an XML film-list file, written by hand (UTF-8, CR LF),
// with a column width, which only this format stores.
std::string XmlColumn(const std::string& name, int width, int type, const std::string& pattern,
                      const std::string& dot, const std::string& second) {
  return "      <Column Name=\"" + name + "\" Width=\"" + std::to_string(width) + "\" Type=\"" +
         std::to_string(type) + "\" Pattern=\"" + pattern + "\" NamesWithDot=\"" + dot +
         "\" SecondNames=\"" + second + "\"/>\r\n";
}
std::string XmlItem(int id, int group, const std::map<int, std::string>& fields) {
  if (fields.empty())
    return "      <Item ID=\"" + std::to_string(id) + "\" GroupID=\"" + std::to_string(group) + "\"/>\r\n";
  std::string s = "      <Item ID=\"" + std::to_string(id) + "\" GroupID=\"" + std::to_string(group) + "\">\r\n";
  for (const auto& [n, text] : fields)
    s += "        <Field N=\"" + std::to_string(n) + "\">" + text + "</Field>\r\n";
  return s + "      </Item>\r\n";
}
std::string TreeXml() {
  std::string s = "<?xml version=\"1.0\"?>\r\n";
  s += "<FilmList MajorVersion=\"2\" MinorVersion=\"1\" Autor=\"Веск\">\r\n";
  s += "  <List Name=\"Дерево\">\r\n    <Columns>\r\n";
  s += XmlColumn("Название", 120, 255, "шаблон №1", "-1", "0");
  s += XmlColumn("Оригинал", 0, 3, "", "0", "-1");
  for (int i = 2; i < 20; ++i) s += XmlColumn("", 0, 0, "", "0", "0");
  s += XmlColumn("Фирма", 0, 0, "", "0", "0");
  s += "    </Columns>\r\n    <Items>\r\n";
  s += XmlItem(0, -1, {{0, "P"}, {1, "Брат"}, {2, "Brother"}, {20, "Фирма «А»"}});
  s += XmlItem(1, 0, {{1, "C1 \"диск 1\""}, {2, "a\\b &amp; &lt;c&gt;"}});
  s += XmlItem(3, 1, {{1, "G ёЁ — №"}});
  s += XmlItem(2, 0, {{1, "C2"}, {5, "не названа"}});
  s += XmlItem(4, -1, {{1, "Q&#13;\nвторая строка"}});
  s += "    </Items>\r\n  </List>\r\n";
  s += "  <List Name=\"Пусто\">\r\n    <Columns>\r\n";
  for (int i = 0; i < 21; ++i) s += XmlColumn("", 0, 0, "", "0", "0");
  s += "    </Columns>\r\n    <Items/>\r\n  </List>\r\n</FilmList>\r\n";
  return s;
}

// ------------------------------------------------------- expected JSON

ordered_json JColumn(const std::string& name = "", int width = 0, int type = 0,
                     const std::string& pattern = "", bool dot = false, bool second = false) {
  return {{"Name", name},       {"Width", width},          {"Type", type},
          {"Pattern", pattern}, {"ExtraText", ""},         {"NamesWithDot", dot},
          {"SecondNames", second}};
}
ordered_json JEmptyColumns() {
  auto a = ordered_json::array();
  for (int i = 0; i < 22; ++i) a.push_back(JColumn());
  return a;
}
ordered_json JRow(int id, int group, const std::map<int, std::string>& cells,
                  std::vector<ordered_json> children = {}) {
  auto c = ordered_json::array();
  for (int i = 0; i < 22; ++i) c.push_back(cells.count(i) ? cells.at(i) : "");
  ordered_json kids = ordered_json::array();
  for (auto& k : children) kids.push_back(std::move(k));
  return {{"ID", id}, {"GroupID", group}, {"Cells", c}, {"Children", kids}};
}

// The dump of the tree fixture; `width` is the first column's width, which
// only the XML file stores.
ordered_json TreeJson(int width) {
  auto columns = ordered_json::array();
  columns.push_back(JColumn("Название", width, 255, "шаблон №1", true, false));
  columns.push_back(JColumn("Оригинал", 0, 3, "", false, true));
  for (int i = 2; i < 20; ++i) columns.push_back(JColumn());
  columns.push_back(JColumn("Фирма"));
  columns.push_back(JColumn());  // column 21, in memory only
  auto rows = ordered_json::array();
  rows.push_back(JRow(0, -1, {{0, "P"}, {1, "Брат"}, {2, "Brother"}, {20, "Фирма «А»"}},
                      {JRow(1, 0, {{1, "C1 \"диск 1\""}, {2, "a\\b & <c>"}},
                            {JRow(3, 1, {{1, "G ёЁ — №"}})}),
                       JRow(2, 0, {{1, "C2"}, {5, "не названа"}})}));
  rows.push_back(JRow(4, -1, {{1, "Q\r\nвторая строка"}}));
  ordered_json tree = {{"Name", "Дерево"}, {"RowCount", 2}, {"MaxID", 4},
                       {"Columns", columns}, {"Rows", rows}};
  ordered_json empty = {{"Name", "Пусто"}, {"RowCount", 0}, {"MaxID", 0},
                        {"Columns", JEmptyColumns()}, {"Rows", ordered_json::array()}};
  return {{"Autor", "Веск"}, {"Lists", {tree, empty}}};
}

// Parses a dump keeping the order of keys, so that comparing also checks it.
ordered_json ParseDump(const RunResult& run) {
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(!run.out.empty() && run.out.back() == '\n');
  return ordered_json::parse(run.out);
}

// ------------------------------------------------------------------ dump

TEST(VlftoolDump, SmallestBinaryFilesGiveExactlyThisJson) {
  const std::string no_rows_list =
      R"({"Name":"A","RowCount":0,"MaxID":0,"Columns":)" + JEmptyColumns().dump() + R"(,"Rows":[]})";
  std::string empty_cells = "[";
  for (int i = 0; i < 22; ++i) empty_cells += i ? ",\"\"" : "\"\"";
  empty_cells += "]";
  const struct {
    const char* name;
    std::string file;
    std::string json;
  } cases[] = {
      {"no lists", EmptyFilmList(), R"({"Autor":"","Lists":[]})"},
      {"list A without rows", ListAWithoutRows(), R"({"Autor":"","Lists":[)" + no_rows_list + "]}"},
      {"one row with ID 5", ListWithRow5(),
       R"({"Autor":"","Lists":[{"Name":"A","RowCount":1,"MaxID":5,"Columns":)" +
           JEmptyColumns().dump() + R"(,"Rows":[{"ID":5,"GroupID":-1,"Cells":)" + empty_cells +
           R"(,"Children":[]}]}]})"},
  };
  ASSERT_EQ(EmptyFilmList().size(), 16u);
  ASSERT_EQ(ListWithRow5().size(), ListAWithoutRows().size() + 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "f.vlf", c.file);
    const auto run = RunTool(dir, {"dump", "f.vlf"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, c.json + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(VlftoolDump, TreeOfBothFormatsWithEveryColumnAndCell) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  WriteFile(dir / "tree.xvlf", TreeXml());
  EXPECT_EQ(ParseDump(RunTool(dir, {"dump", "tree.vlf"})), TreeJson(0));
  EXPECT_EQ(ParseDump(RunTool(dir, {"dump", "tree.xvlf"})), TreeJson(120));
}

TEST(VlftoolDump, ColumnExtraTextAndCrLfInCellsOfBinaryFile) {
  ScratchDir dir;
  VlfBuilder f;
  f.Header("", 1).Str("L").Int(1).Column("N", 0, W("доп. текст")).EmptyColumns(20);
  f.Row(7, -1, {{0, "a<br>b"}, {1, "x\ry\nz"}}, 0);
  WriteFile(dir / "f.vlf", f.bytes);
  const auto json = ParseDump(RunTool(dir, {"dump", "f.vlf"}));
  const auto& list = json["Lists"][0];
  EXPECT_EQ(list["Columns"][0]["ExtraText"], "доп. текст");
  EXPECT_EQ(list["Rows"][0]["Cells"][0], "a\r\nb");
  EXPECT_EQ(list["Rows"][0]["Cells"][1], "x\ry\nz");
  EXPECT_EQ(list["MaxID"], 7);
}

// Every one of the 256 CP1251 bytes is decoded by the program's own table.
TEST(VlftoolDump, EveryCp1251ByteDecodedByTheCodePageTable) {
  ScratchDir dir;
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  all.push_back('\0');
  WriteFile(dir / "f.vlf", VlfBuilder().Header(all, 0).bytes);
  const auto json = ParseDump(RunTool(dir, {"dump", "f.vlf"}));
  EXPECT_EQ(json["Autor"].get<std::string>(), cp::Cp1251ToUtf8(all));
}

// ---------------------------------------------------------- format choice

TEST(VlftoolFormat, RecognisedFromContentWhateverTheName) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"binary", TreeBinary()},
      {"XML", TreeXml()},
      {"XML after a byte-order mark", "\xEF\xBB\xBF" + TreeXml()},
      // XML allows blanks before the root only without a declaration.
      {"XML after blank lines", " \r\n\t\n" + TreeXml().substr(TreeXml().find("<FilmList"))},
      {"XML after a byte-order mark and blanks",
       "\xEF\xBB\xBF\r\n " + TreeXml().substr(TreeXml().find("<FilmList"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "file.dat", c.content);
    const auto json = ParseDump(RunTool(dir, {"dump", "file.dat"}));
    EXPECT_EQ(json["Autor"], "Веск");
    EXPECT_EQ(json["Lists"][0]["Rows"][0]["Children"][0]["Children"][0]["ID"], 3);
  }
}

// A file that is not XML is read as binary, whatever its name says.
TEST(VlftoolFormat, AnythingElseIsReadAsBinary) {
  ScratchDir dir;
  WriteFile(dir / "f.xvlf", "vlf v2.1\x05\0\0\0<List"s);
  const auto run = RunTool(dir, {"dump", "f.xvlf"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("vlftool: f.xvlf: damaged film list: ", 0), 0u) << run.err;
}

// ------------------------------------------------------------------ show

std::string TreeShown() {
  return "Author: Веск\n"
         "Lists: 2\n"
         "List 1 of 2: Дерево\n"
         "  Rows: 2 at top level, 5 in all; MaxID 4\n"
         "  Columns: 3 named of 22\n"
         "    0 Название\n"
         "    1 Оригинал\n"
         "    20 Фирма\n"
         "  Rows:\n"
         "    - ID 0\n"
         "      Название: P\n"
         "      Оригинал: Брат\n"
         "      Фирма: Фирма «А»\n"
         "      - ID 1\n"
         "        Оригинал: C1 \"диск 1\"\n"
         "        - ID 3\n"
         "          Оригинал: G ёЁ — №\n"
         "      - ID 2\n"
         "        Оригинал: C2\n"
         "    - ID 4\n"
         "      Оригинал: Q / вторая строка\n"
         "List 2 of 2: Пусто\n"
         "  Rows: 0 at top level, 0 in all; MaxID 0\n"
         "  Columns: 0 named of 22\n";
}

TEST(VlftoolShow, TreeOfBothFormatsInUtf8) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  WriteFile(dir / "tree.xvlf", TreeXml());
  for (const char* file : {"tree.vlf", "tree.xvlf"}) {
    SCOPED_TRACE(file);
    const auto run = RunTool(dir, {"show", file});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, TreeShown());
    EXPECT_EQ(run.err, "");
  }
}

// The C locale (cron, containers, CI logs) gets UTF-8, which every Linux
// terminal shows, not code page 866.
TEST(VlftoolShow, Utf8InTheCLocale) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  for (const char* locale : {"C", "POSIX"}) {
    const auto run = RunTool(dir, {"show", "tree.vlf"}, {{"LC_ALL", locale}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, TreeShown());
  }
}

// Not a terminal: long cells whole; line breaks kept off the line structure.
TEST(VlftoolShow, LongCellsWholeWhenNotATerminal) {
  ScratchDir dir;
  const std::string long_text(5000, 'x');
  VlfBuilder f;
  f.Header("", 1).Str("L").Int(1).Column("T").EmptyColumns(20);
  f.Row(1, -1, {{0, W("начало ") + long_text + " end"}}, 0);
  WriteFile(dir / "f.vlf", f.bytes);
  const auto run = RunTool(dir, {"show", "f.vlf"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\n      T: начало " + long_text + " end\n"), std::string::npos);
}

// ---------------------------------------------------------------- convert

TEST(VlftoolConvert, BinaryToXmlToBinaryKeepsEveryByte) {
  ScratchDir dir;
  WriteFile(dir / "in.vlf", TreeBinary());
  auto run = RunTool(dir, {"convert", "in.vlf", "mid.XVLF"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string xml = ReadFile(dir / "mid.XVLF");
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml.substr(0, 100);
  run = RunTool(dir, {"convert", "mid.XVLF", "back.vlf"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "back.vlf"), TreeBinary());
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"back.vlf", "in.vlf", "mid.XVLF"}));
}

// Converting keeps what both formats store and drops only what the target
// cannot hold: Width going to binary, ExtraText going to XML.
TEST(VlftoolConvert, XmlToBinaryKeepsAllButWidth) {
  ScratchDir dir;
  WriteFile(dir / "in.xvlf", TreeXml());
  const auto run = RunTool(dir, {"convert", "in.xvlf", "out.bin", "-t", "vlf"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.bin"), TreeBinary());
  EXPECT_EQ(ParseDump(RunTool(dir, {"dump", "out.bin"})), TreeJson(0));
}

TEST(VlftoolConvert, ReplacesAnEarlierOutputFile) {
  ScratchDir dir;
  WriteFile(dir / "in.vlf", EmptyFilmList());
  WriteFile(dir / "out.vlf", TreeBinary());
  const auto run = RunTool(dir, {"convert", "in.vlf", "out.vlf"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "out.vlf"), EmptyFilmList());
}

// The input as its own output, by any name or stream, is refused before
// anything is written; the file keeps every byte.
TEST(VlftoolConvert, OutputThatIsTheInputIsRefused) {
  ScratchDir dir;
  WriteFile(dir / "a.vlf", TreeBinary());
  testutil::MakeDir(dir / "sub");
  ASSERT_EQ(symlink("a.vlf", (dir / "link.xvlf").c_str()), 0);
  const struct {
    std::string command;
    std::string said;
  } cases[] = {
      {"vlftool convert a.vlf a.vlf", "vlftool: a.vlf: the output would replace the input a.vlf"},
      {"vlftool convert sub/../a.vlf link.xvlf", "link.xvlf: the output would replace"},
      {"vlftool convert a.vlf - -t vlf >> a.vlf", "standard output: the output would replace"},
      {"vlftool convert - a.vlf < a.vlf", "a.vlf: the output would replace the input standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto env = testutil::Utf8Env();
    env["PATH"] = testutil::BinDir() + ":/usr/bin:/bin";
    const auto run = testutil::Run("/bin/sh", {"-c", c.command}, dir.Path(), env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(dir / "a.vlf"), TreeBinary());
  }
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"a.vlf", "link.xvlf", "sub"}));
}

// ------------------------------------------------------- wrong command line

// A wrong command line is two lines, as GNU tools give them: what was wrong,
// and where to read more; exit code 2, nothing read or written.
TEST(VlftoolCommandLine, WrongOnesSayWhatAndExitWith2) {
  const struct {
    std::vector<std::string> args;
    std::string what;
  } cases[] = {
      {{}, "missing command (show, dump, convert, find, diff, stats)"},
      {{"shwo", "in.vlf"}, "unknown command 'shwo'; did you mean 'show'?"},
      {{"covnert", "in.vlf", "o.csv"}, "unknown command 'covnert'; did you mean 'convert'?"},
      {{"frobnicate", "in.vlf"}, "unknown command 'frobnicate'; commands: show, dump, convert, find, diff, stats"},
      {{"show"}, "missing FILE"},
      {{"dump"}, "missing FILE"},
      {{"show", "in.vlf", "extra"}, "unexpected argument 'extra'"},
      {{"convert", "in.vlf"}, "missing OUT"},
      {{"convert", "in.vlf", "out.vlf", "extra"}, "unexpected argument 'extra'"},
      {{"dump", "--bogus", "in.vlf"}, "unrecognized option '--bogus'"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"convert", "in.vlf", "o.csv", "-t"}, "option '--to' needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ScratchDir dir;
    WriteFile(dir / "in.vlf", TreeBinary());
    const auto run = RunTool(dir, c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vlftool: " + c.what + "\nTry 'vlftool --help' for more information.\n");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"in.vlf"});
  }
}

// Run on a terminal (a pseudo-terminal made by script(1)): a binary film list
// is not poured into it, and show pages what does not fit on the screen.
TEST(VlftoolTerminal, BinaryRefusedAndLongShowPaged) {
  ScratchDir dir;
  WriteFile(dir / "in.vlf", TreeBinary());
  auto env = testutil::Utf8Env();
  env["PATH"] = testutil::BinDir() + ":/usr/bin:/bin";
  env["LINES"] = "8";
  env["PAGER"] = "cat > paged.txt";  // the user's pager, run by the shell
  const auto on_terminal = [&](const std::string& command) {
    return testutil::Run("/usr/bin/script", {"-qec", command, "/dev/null"}, dir.Path(), env);
  };

  auto run = on_terminal("vlftool convert in.vlf - -t vlf");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.out.find("standard output is a terminal"), std::string::npos) << run.out;
  run = on_terminal("vlftool convert in.vlf - -t vlf --force | wc -c");  // a pipe is fine
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find(std::to_string(TreeBinary().size())), std::string::npos) << run.out;
  run = on_terminal("vlftool convert in.vlf - -t xvlf");  // text is fine
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("<FilmList"), std::string::npos);

  // Longer than the screen: all of it through the pager, none directly.
  run = on_terminal("vlftool show in.vlf");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string piped = RunTool(dir, {"show", "in.vlf"}).out;
  ASSERT_GT(std::count(piped.begin(), piped.end(), '\n'), 8);
  EXPECT_EQ(ReadFile(dir / "paged.txt").size(), piped.size());
  EXPECT_EQ(run.out.find("Author"), std::string::npos);
  // Shorter: straight to the terminal, no pager.
  std::remove((dir / "paged.txt").c_str());
  env["LINES"] = "200";
  run = on_terminal("vlftool show in.vlf");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Author"), std::string::npos);
  EXPECT_FALSE(FileExists(dir / "paged.txt"));
}

TEST(VlftoolCommandLine, HelpOfTheToolAndOfEachCommand) {
  const struct {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{"--help"}, "Usage: vlftool COMMAND [OPTION]... FILE..."},
      {{"-h"}, "Usage: vlftool COMMAND [OPTION]... FILE..."},
      {{"show", "--help"}, "Usage: vlftool show FILE\n"},
      {{"dump", "-h"}, "Usage: vlftool dump FILE\n"},
      {{"convert", "--help"}, "Usage: vlftool convert [OPTION]... IN OUT\n"},
      {{"find", "--help"}, "Usage: vlftool find [OPTION]... FILE TEXT...\n"},
      {{"diff", "--help"}, "Usage: vlftool diff [OPTION]... OLD NEW\n"},
      {{"stats", "--help"}, "Usage: vlftool stats [OPTION]... FILE\n"},
      {{"-q", "stats", "-h"}, "Usage: vlftool stats [OPTION]... FILE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    ScratchDir dir;
    const auto run = RunTool(dir, c.args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind(c.usage, 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
  }
}

// ------------------------------------------------------------ bad files

// Every command: one line on standard error naming the file, exit code 1,
// nothing on standard output, no output file, an earlier output untouched.
TEST(VlftoolErrors, UnreadableDamagedAndMalformedFiles) {
  VlfBuilder bad_number;
  bad_number.Header("", 1).Str("A").Int(1).EmptyColumns(21).Str("5x").Str("-1");
  for (int c = 0; c < 21; ++c) bad_number.Str("");
  bad_number.Str("0");
  const std::string tree = TreeBinary();
  std::string xml_without_id = TreeXml();
  xml_without_id.replace(xml_without_id.find("<Item ID=\"4\""), 12, "<Item");
  const struct {
    const char* name;
    std::string content;  // unused when missing or folder
    std::string message;  // part of the error line
    bool missing = false;
    bool folder = false;
  } cases[] = {
      {"missing", "", "No such file or directory", true},
      {"a folder", "", "Is a directory", false, true},
      {"empty", "", "not a film list"},
      {"cut short", tree.substr(0, tree.size() - 3), "damaged film list: "},
      {"count beyond the end", VlfBuilder().Header("", 1000).bytes, "damaged film list: "},
      {"a program", "\x7f" "ELF\x02\x01\x01" + std::string(40, '\0'), "not a film list"},
      {"another binary version", "vlf v9.9" + tree.substr(8), "unsupported film-list version \"9.9\""},
      {"bad integer", bad_number.bytes, "'5x' is not a valid integer value"},
      {"malformed XML", "<?xml version=\"1.0\"?>\r\n<FilmList MajorVersion=\"2\">\r\n  <List",
       "Line: 3"},
      {"XML without a needed attribute", xml_without_id, "an attribute is missing or is not a number"},
      // Read as an empty film list by the file format's own rules; vlftool
      // must not show it as one, nor write it over a real film list.
      {"an HTML page", "<!DOCTYPE html>\n<html><body><p>x</p></body></html>\n",
       "not a film list"},
      {"another version", "<FilmList MajorVersion=\"3\" Autor=\"\"/>",
       "unsupported film-list version \"3\""},
      {"a version with a blank", "<FilmList MajorVersion=\" 2\" Autor=\"\"/>",
       "unsupported film-list version \" 2\""},
      {"no version", "<FilmList MinorVersion=\"1\" Autor=\"\"/>", "not a film list"},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"show", "dump", "convert"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      ScratchDir dir;
      const std::string in = dir / "in put.vlf";
      if (c.folder) testutil::MakeDir(in);
      else if (!c.missing) WriteFile(in, c.content);
      WriteFile(dir / "old.vlf", "earlier");
      std::vector<std::string> args = {command, in};
      if (command == "convert") args.push_back("new.xvlf");
      if (command == "convert") {
        auto over = args;
        over.back() = "old.vlf";
        const auto run = RunTool(dir, over);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(ReadFile(dir / "old.vlf"), "earlier");
      }
      const auto run = RunTool(dir, args);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      const std::string prefix = "vlftool: " + in + ": ";
      EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.message, prefix.size()), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find(in, prefix.size()), std::string::npos) << "named twice: " << run.err;
      EXPECT_GT(run.err.size(), prefix.size() + 1) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_FALSE(FileExists(dir / "new.xvlf"));
      EXPECT_EQ(ReadFile(dir / "old.vlf"), "earlier");
    }
  }
}

// A failed write names the output file and leaves nothing behind, an
// earlier file of that name untouched.
TEST(VlftoolErrors, OutputThatCannotBeWritten) {
  VlfBuilder control_byte;
  control_byte.Header("", 1).Str("L").Int(1).EmptyColumns(21).Row(1, -1, {{0, "a\x01" "b"}}, 0);
  const struct {
    std::string in;
    std::string out;
    std::string message;
  } cases[] = {
      {TreeBinary(), "missing/out.vlf", "No such file or directory"},
      {TreeBinary(), "sub", "Is a directory"},
      {TreeBinary(), "missing/out.xvlf", "No such file or directory"},
      // A byte that XML cannot carry: binary holds it, XML refuses it.
      {control_byte.bytes, "old.xvlf", "control byte 0x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    ScratchDir dir;
    WriteFile(dir / "in.vlf", c.in);
    WriteFile(dir / "old.xvlf", "earlier");
    testutil::MakeDir(dir / "sub");
    // A folder's name tells no format.
    const std::string format = c.out.ends_with(".xvlf") ? "xvlf" : "vlf";
    const auto run = RunTool(dir, {"convert", "in.vlf", c.out, "-t", format});
    EXPECT_EQ(run.exit_code, 1);
    const std::string prefix = "vlftool: " + c.out + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message, prefix.size()), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.out, prefix.size()), std::string::npos) << "named twice: " << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"in.vlf", "old.xvlf", "sub"}));
    EXPECT_TRUE(ListDir(dir / "sub").empty());
    EXPECT_EQ(ReadFile(dir / "old.xvlf"), "earlier");
  }
}

// ------------------------------------------------------ user's language

// The environments of a user asking for English or for Russian, each way
// the C library lets one ask. (The suite's set-up, scripts/install-deps,
// generates ru_RU.UTF-8.)
const struct LanguageEnv {
  const char* name;
  std::map<std::string, std::string> env;
  bool russian;
} kLanguageEnvs[] = {
    {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, false},
    {"LANG=ru_RU.UTF-8", {{"LANG", "ru_RU.UTF-8"}}, true},
    {"LC_MESSAGES=ru_RU.UTF-8", {{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "ru_RU.UTF-8"}}, true},
    {"LANGUAGE=ru", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "ru"}}, true},
    {"LC_ALL=C.UTF-8 over LANG=ru_RU.UTF-8", {{"LANG", "ru_RU.UTF-8"}, {"LC_ALL", "C.UTF-8"}}, false},
    {"LC_ALL=ru_RU.UTF-8", {{"LC_ALL", "ru_RU.UTF-8"}}, true},
};

TEST(VlftoolMessages, RussianLocaleIsInstalled) {
  const auto run = testutil::Run("/usr/bin/locale", {"-a"}, "/", {});
  const bool found = run.out.find("ru_RU.utf8") != std::string::npos ||
                     run.out.find("ru_RU.UTF-8") != std::string::npos;
  ASSERT_TRUE(found) << "the locale ru_RU.UTF-8 is missing: run scripts/install-deps";
}

// Every error is "vlftool: <file>: <message>" in the user's language, the
// system's reason as the C library gives it in that language, the file
// named once.
TEST(VlftoolMessages, ErrorsGiveTheReasonInTheUsersLanguage) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  const std::string tree = TreeBinary();
  WriteFile(dir / "cut.vlf", tree.substr(0, tree.size() - 3));
  WriteFile(dir / "v99.vlf", "vlf v9.9" + tree.substr(8));
  WriteFile(dir / "prog", "\x7f" "ELF\x02\x01\x01" + std::string(60, '\0'));
  testutil::MakeDir(dir / "folder");
  ASSERT_EQ(RunTool(dir, {"convert", "tree.vlf", "tree.csv"}).exit_code, 0);
  const struct {
    std::vector<std::string> args;
    std::string english;  // the whole line
    std::string russian;
  } cases[] = {
      {{"show", "nothere.vlf"}, "vlftool: nothere.vlf: No such file or directory\n",
       "vlftool: nothere.vlf: Нет такого файла или каталога\n"},
      {{"dump", "folder"}, "vlftool: folder: Is a directory\n", "vlftool: folder: Это каталог\n"},
      {{"show", "prog"}, "vlftool: prog: not a film list\n", "vlftool: prog: не список фильмов\n"},
      // A table vlftool wrote itself is no film list either.
      {{"convert", "tree.csv", "x.vlf"}, "vlftool: tree.csv: not a film list\n",
       "vlftool: tree.csv: не список фильмов\n"},
      {{"dump", "v99.vlf"}, "vlftool: v99.vlf: unsupported film-list version \"9.9\"\n",
       "vlftool: v99.vlf: неподдерживаемая версия списка фильмов «9.9»\n"},
      {{"convert", "tree.vlf", "missing/dir/x.csv"},
       "vlftool: missing/dir/x.csv: No such file or directory\n",
       "vlftool: missing/dir/x.csv: Нет такого файла или каталога\n"},
      {{"convert", "tree.vlf", "folder", "-t", "json"}, "vlftool: folder: Is a directory\n",
       "vlftool: folder: Это каталог\n"},
      {{"convert", "tree.vlf", "/dev/full", "-t", "csv"},
       "vlftool: /dev/full: No space left on device\n",
       "vlftool: /dev/full: На устройстве не осталось свободного места\n"},
      {{"find", "tree.vlf", "x", "-c", "nocolumn"},
       "vlftool: tree.vlf: no column 'nocolumn' in the film list\n",
       "vlftool: tree.vlf: в списке фильмов нет столбца «nocolumn»\n"},
      {{"convert", "tree.vlf", "x.zzz"},
       "vlftool: cannot tell the format of x.zzz from its name; name it with -t (vlf, xvlf, "
       "json, csv, tsv, html, htm, sqlite, db, tc, tellico)\nTry 'vlftool --help' for more information.\n",
       "vlftool: формат x.zzz не понять по имени; укажите его в -t (vlf, xvlf, json, csv, tsv, "
       "html, htm, sqlite, db, tc, tellico)\nПодробнее: «vlftool --help».\n"},
  };
  for (const auto& c : cases) {
    for (const auto& language : kLanguageEnvs) {
      SCOPED_TRACE(c.args[1] + ", " + language.name);
      const auto run = RunTool(dir, c.args, language.env);
      EXPECT_GE(run.exit_code, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, language.russian ? c.russian : c.english);
    }
  }
  EXPECT_FALSE(FileExists(dir / "x.vlf"));
  EXPECT_TRUE(ListDir(dir / "folder").empty());
}

// A file that cannot be read for its permissions: the reason, in either
// language (run as an unprivileged user, whom permissions bind).
TEST(VlftoolMessages, PermissionDenied) {
  ScratchDir dir;
  WriteFile(dir / "secret.vlf", TreeBinary());
  testutil::GiveToTestUser(dir.Path());
  chmod((dir / "secret.vlf").c_str(), 0);
  for (const bool russian : {false, true}) {
    const auto run = testutil::Run(Tool(), {"show", "secret.vlf"}, dir.Path(),
                                   {{"LANG", russian ? "ru_RU.UTF-8" : "C.UTF-8"}}, 60,
                                   "/dev/null", true);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, russian ? "vlftool: secret.vlf: Отказано в доступе\n"
                               : "vlftool: secret.vlf: Permission denied\n");
  }
}

// What show and diff say around the data follows the language too.
TEST(VlftoolMessages, ShowAndDiffSpeakTheUsersLanguage) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  WriteFile(dir / "empty.vlf", EmptyFilmList());
  const struct {
    std::vector<std::string> args;
    std::string english, russian;  // a line of the output
  } cases[] = {
      {{"show", "tree.vlf"}, "Lists: 2\n", "Списков: 2\n"},
      {{"show", "tree.vlf"}, "  Columns: 3 named of 22\n", "  Столбцов: 3 с названием из 22\n"},
      {{"diff", "empty.vlf", "tree.vlf"}, "5 added, 0 removed, 0 changed\n",
       "добавлено 5, удалено 0, изменено 0\n"},
  };
  for (const auto& c : cases) {
    for (const bool russian : {false, true}) {
      SCOPED_TRACE(c.english);
      const auto run = RunTool(dir, c.args, {{"LANG", russian ? "ru_RU.UTF-8" : "C.UTF-8"}});
      EXPECT_NE(run.out.find(russian ? c.russian : c.english), std::string::npos) << run.out;
    }
  }
}

// --help in GNU form: "Usage:" first, every line within 80 columns, in
// either language.
TEST(VlftoolMessages, HelpFitsEightyColumnsInEitherLanguage) {
  ScratchDir dir;
  for (const char* command : {"", "show", "dump", "convert", "find", "diff", "stats"}) {
    for (const bool russian : {false, true}) {
      SCOPED_TRACE(std::string(command) + (russian ? ", Russian" : ", English"));
      std::vector<std::string> args;
      if (*command) args.push_back(command);
      args.push_back("--help");
      const auto run = RunTool(dir, args, {{"LANG", russian ? "ru_RU.UTF-8" : "C.UTF-8"}});
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.out.rfind(russian ? "Использование: vlftool " : "Usage: vlftool ", 0), 0u)
          << run.out;
      size_t start = 0;
      for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.out.substr(start, end - start);
        size_t columns = 0;
        for (const char ch : line) columns += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << line;
      }
      EXPECT_EQ(start, run.out.size()) << "the help ends with a line break";
    }
  }
}

// ------------------------------------------------- JSON back in, streams

// Runs a shell command line in `dir` with $V standing for vlftool, so that
// pipes and redirections are tested as a user types them.
RunResult Shell(const ScratchDir& dir, const std::string& script) {
  auto env = testutil::Utf8Env();
  env["V"] = Tool();
  return testutil::Run("/bin/bash", {"-o", "pipefail", "-c", script}, dir.Path(), env);
}

// A binary film list that only the binary format can hold: every byte in a
// cell, in the author and in a column text, "<br>" and CR LF, and IDs that
// disagree with the tree.
std::string EveryByteBinary() {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  VlfBuilder f;
  f.Header(all, 2).Str(all).Int(2);
  f.Column(W("Название"), 7, all, all, 1, 1).EmptyColumns(20);
  f.Row(2147483647, 12, {{0, all}, {1, "a<br>b<br>"}, {20, all + all}}, 1)
      .Row(-2147483647 - 1, -1, {{3, "\x98"}}, 0)
      .Row(0, 0, {}, 0);
  f.Str("").Int(0).EmptyColumns(21);
  return f.bytes;
}

// The sample catalogue converted by the converter.
std::string SampleFilmList() {
  testutil::ConverterSandbox box;
  box.PutSampleDictionaries();
  box.PutAppFile("list-all.xml", ReadFile(testutil::SourceDir() + "/samples/list-all.xml"));
  const auto run = box.RunConverter();
  EXPECT_EQ(run.exit_code, 0) << run.out;
  return ReadFile(box.WorkDir() + "/vesk.vlf");
}

TEST(VlftoolJson, DumpReadBackGivesTheSameFileByteForByte) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  WriteFile(dir / "bytes.vlf", EveryByteBinary());
  WriteFile(dir / "sample.vlf", SampleFilmList());
  ASSERT_GT(ReadFile(dir / "sample.vlf").size(), 1000u);
  for (const std::string name : {"tree", "sample"}) {
    const auto run = RunTool(dir, {"convert", name + ".vlf", name + ".xvlf"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  for (const std::string file : {"tree.vlf", "bytes.vlf", "sample.vlf", "tree.xvlf", "sample.xvlf"}) {
    SCOPED_TRACE(file);
    const std::string ext = file.substr(file.find('.'));
    // Through a pipe, and through a file of any name.
    auto run = Shell(dir, "$V dump " + file + " | $V convert - back" + ext + " && cmp " + file +
                              " back" + ext);
    EXPECT_EQ(run.exit_code, 0) << run.err << run.out;
    run = Shell(dir, "$V dump " + file + " > dumped.txt && $V convert dumped.txt again" + ext +
                         " && cmp " + file + " again" + ext);
    EXPECT_EQ(run.exit_code, 0) << run.err << run.out;
  }
}

TEST(VlftoolStreams, DashIsStandardInputAndOutputForEveryFormat) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  ASSERT_EQ(RunTool(dir, {"convert", "tree.vlf", "tree.xvlf"}).exit_code, 0);
  ASSERT_EQ(RunTool(dir, {"convert", "tree.vlf", "tree.json"}).exit_code, 0);
  ASSERT_EQ(RunTool(dir, {"convert", "tree.vlf", "tree.csv"}).exit_code, 0);
  ASSERT_EQ(RunTool(dir, {"convert", "tree.vlf", "tree.tsv"}).exit_code, 0);
  const std::string shown = RunTool(dir, {"show", "tree.vlf"}).out;
  for (const std::string in : {"tree.vlf", "tree.xvlf", "tree.json"}) {
    SCOPED_TRACE(in);
    auto run = Shell(dir, "$V show - < " + in);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, shown);
    run = Shell(dir, "cat " + in + " | $V dump -");
    EXPECT_EQ(run.out, ReadFile(dir / "tree.json"));
    for (const std::string to : {"vlf", "xvlf", "json", "csv", "tsv"}) {
      run = Shell(dir, "cat " + in + " | $V convert - - -t " + to);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, ReadFile(dir / ("tree." + to))) << to;
    }
  }
  EXPECT_EQ(ListDir(dir.Path()),
            (std::vector<std::string>{"tree.csv", "tree.json", "tree.tsv", "tree.vlf", "tree.xvlf"}));
}

// A damaged input on standard input is named as such; nothing reaches
// standard output when the output cannot be written.
TEST(VlftoolStreams, ErrorsNameTheStreams) {
  ScratchDir dir;
  const std::string tree = TreeBinary();
  WriteFile(dir / "cut.vlf", tree.substr(0, tree.size() - 3));
  VlfBuilder control_byte;
  control_byte.Header("", 1).Str("L").Int(1).EmptyColumns(21).Row(1, -1, {{0, "a\x01" "b"}}, 0);
  WriteFile(dir / "control.vlf", control_byte.bytes);
  const struct {
    std::string script;
    std::string error;
  } cases[] = {
      {"$V dump - < cut.vlf", "vlftool: standard input: damaged film list: "},
      {"$V convert - - -t json < cut.vlf", "vlftool: standard input: damaged film list: "},
      {"$V show - < /bin/sh", "vlftool: standard input: not a film list\n"},
      {"echo '<FilmList' | $V show -", "vlftool: standard input: "},
      {"echo '{\"Autor\":1}' | $V show -", "vlftool: standard input: $.Autor: expected a text"},
      {"$V convert control.vlf - -t xvlf", "vlftool: standard output: "},
      {"TMPDIR=/nonexistent $V dump - < control.vlf",
       "vlftool: standard input: TMPDIR=/nonexistent: cannot create a temporary file: No such "
       "file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = Shell(dir, c.script);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("/proc/"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("/tmp"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"control.vlf", "cut.vlf"}));
}

// No run leaves a temporary file behind, however it ends: standard input
// and the binary and XML outputs to standard output are held in files
// without a name. The reader of the output stops early, or the run is ended
// by a signal while standard output is blocked.
TEST(VlftoolStreams, NoTemporaryFileIsLeftWhateverEndsTheRun) {
  ScratchDir dir;
  VlfBuilder f;  // 2 MB: far more than a pipe holds
  f.Header("A", 1).Str("L").Int(5000).EmptyColumns(21);
  for (int r = 0; r < 5000; ++r) f.Row(r, -1, {{1, std::string(400, 'a' + r % 26)}}, 0);
  WriteFile(dir / "big.vlf", f.bytes);
  testutil::MakeDir(dir / "tmp");
  const std::string blocked =  // standard output a FIFO that no one reads
      "mkfifo fifo && exec 3<>fifo && $V convert %s > fifo & sleep 1; kill -%s $!; wait $!; ";
  const auto with = [](std::string text, const std::string& a, const std::string& b) {
    text.replace(text.find("%s"), 2, a);
    return text.replace(text.find("%s"), 2, b);
  };
  const std::string scripts[] = {
      "$V convert big.vlf - -t xvlf | head -c 100",
      "$V convert big.vlf - -t vlf | head -c 100",
      "$V convert - - -t xvlf < big.vlf | head -c 100",
      with(blocked, "big.vlf - -t xvlf", "TERM"),
      with(blocked, "- - -t vlf < big.vlf", "TERM"),
      with(blocked, "big.vlf - -t xvlf", "KILL"),
  };
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    auto env = testutil::Utf8Env();
    env["V"] = Tool();
    env["TMPDIR"] = dir / "tmp";
    const RunResult run = testutil::Run("/bin/bash", {"-c", script + "; rm -f fifo"}, dir.Path(), env);
    EXPECT_EQ(ListDir(dir / "tmp"), std::vector<std::string>{}) << run.err;
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"big.vlf", "tmp"}));
  }
}

// A bad JSON document names its fault by JSON path and writes nothing; an
// earlier file of the output's name stays.
TEST(VlftoolJson, BadDocumentsWriteNothing) {
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"Autor":"","Lists":[{"Name":"A","RowCount":0,"MaxID":0,"Columns":[],"Rows":[]}]})",
       "$.Lists[0].Columns: 22 columns expected, found 0"},
      {R"({"Autor":"€ ok, 中 not","Lists":[]})", "$.Autor: the character U+4E2D cannot be written in CP1251"},
      {R"({"Autor":"","Lists":[)", "$.Lists: parse error"},
  };
  for (const auto& c : cases) {
    for (const std::string in : {"bad.json", "-"}) {
      SCOPED_TRACE(c.message + " from " + in);
      ScratchDir dir;
      WriteFile(dir / "bad.json", c.json);
      WriteFile(dir / "old.vlf", "earlier");
      const auto run = Shell(dir, "$V convert " + in + " old.vlf < bad.json");
      EXPECT_EQ(run.exit_code, 1);
      const std::string prefix =
          "vlftool: " + (in == "-" ? std::string("standard input") : in) + ": ";
      EXPECT_EQ(run.err, prefix + c.message + (run.err.find("parse error") != std::string::npos
                                                   ? run.err.substr(prefix.size() + c.message.size())
                                                   : "\n"));
      EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"bad.json", "old.vlf"}));
      EXPECT_EQ(ReadFile(dir / "old.vlf"), "earlier");
    }
  }
}

// Converted into a file, a JSON film list as dump writes it is read once:
// its rows go to the writer as they are read, taking the stated RowCount
// and MaxID. A fault found after rows have gone (in the last row, in the
// last list, a RowCount that the rows belie) is told as a check would tell
// it, and the output appears only at the commit, so there is none: no new
// file, an earlier one untouched, nothing left beside. A MaxID that the
// IDs belie is the list's, as when loaded.
TEST(VlftoolJson, ReadOnceIntoAFileWritesNothingOnAFaultFoundLate) {
  using Change = void (*)(ordered_json&);
  const struct {
    const char* name;
    Change change;
    std::string message;  // empty: converted as when loaded
  } cases[] = {
      {"a fault in the last row of the only list",
       [](ordered_json& j) {
         j["Lists"].erase(1);
         j["Lists"][0]["Rows"][1]["Cells"][21] = 5;
       },
       "$.Lists[0].Rows[1].Cells[21]: expected a text, found an integer"},
      {"a fault in the last row of the last list",
       [](ordered_json& j) {
         j["Lists"][1]["Rows"].push_back(j["Lists"][0]["Rows"][0]);
         j["Lists"][1]["RowCount"] = 1;
         j["Lists"][1]["Rows"][0]["Children"][1]["Cells"][21] = 5;
       },
       "$.Lists[1].Rows[0].Children[1].Cells[21]: expected a text, found an integer"},
      {"a key after the last row's children",
       [](ordered_json& j) {
         j["Lists"].erase(1);
         j["Lists"][0]["Rows"][1]["Cels"] = "";
       },
       "$.Lists[0].Rows[1].Cels: unknown key"},
      {"a RowCount above the rows",
       [](ordered_json& j) {
         j["Lists"].erase(1);
         j["Lists"][0]["RowCount"] = 3;
       },
       "$.Lists[0]: RowCount is 3 but there are 2 top-level rows"},
      {"a RowCount below the rows",
       [](ordered_json& j) {
         j["Lists"].erase(1);
         j["Lists"][0]["RowCount"] = 1;
       },
       "$.Lists[0]: RowCount is 1 but there are 2 top-level rows"},
      // Read twice, as the second list shows the head taken was not all.
      {"two lists", [](ordered_json&) {}, ""},
      {"a MaxID above the IDs",
       [](ordered_json& j) {
         j["Lists"].erase(1);
         j["Lists"][0]["MaxID"] = 1000;
       }, ""},
      {"a MaxID below the IDs",
       [](ordered_json& j) {
         j["Lists"].erase(1);
         j["Lists"][0]["MaxID"] = -3;
       }, ""},
  };
  for (const auto& c : cases) {
    ordered_json doc = TreeJson(0);
    c.change(doc);
    for (const std::string to : {"csv", "vlf", "xvlf", "json", "sqlite", "tellico", "html"}) {
      for (const bool earlier : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " into " + to + (earlier ? " over a file" : ""));
        ScratchDir dir;
        WriteFile(dir / "in.json", doc.dump());
        if (earlier) WriteFile(dir / ("out." + to), "earlier");
        const RunResult run = RunTool(dir, {"convert", "in.json", "out." + to});
        if (c.message.empty()) {
          ASSERT_EQ(run.exit_code, 0) << run.err;
          // The zip of a Tellico file holds the time it was made.
          if (to == "tellico") continue;
          const RunResult loaded = Shell(dir, "$V convert - -t " + to + " loaded < in.json");
          ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
          EXPECT_TRUE(ReadFile(dir / ("out." + to)) == ReadFile(dir / "loaded"));
          continue;
        }
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "vlftool: in.json: " + c.message + "\n");
        EXPECT_EQ(ListDir(dir.Path()), earlier ? (std::vector<std::string>{"in.json", "out." + to})
                                               : std::vector<std::string>{"in.json"});
        if (earlier) {
          EXPECT_EQ(ReadFile(dir / ("out." + to)), "earlier");
        }
      }
    }
  }
  // A pipe shows what is written as it comes: the document is checked
  // before the first row goes there (a few megabytes, more than is held
  // before a write).
  ordered_json doc = TreeJson(0);
  doc["Lists"].erase(1);
  doc["Lists"][0]["Rows"] = ordered_json::array();
  for (int i = 0; i < 3000; ++i)
    doc["Lists"][0]["Rows"].push_back(JRow(i, -1, {{1, std::string(1000, 'x')}}));
  doc["Lists"][0]["RowCount"] = 3000;
  doc["Lists"][0]["Rows"][2999]["Cells"][21] = 5;
  ScratchDir dir;
  WriteFile(dir / "in.json", doc.dump());
  const RunResult run = Shell(dir, "$V convert in.json /dev/stdout -t csv | wc -c");
  EXPECT_EQ(run.out, "0\n");
  EXPECT_EQ(run.err,
            "vlftool: in.json: $.Lists[0].Rows[2999].Cells[21]: expected a text, found an integer\n");
}

// JSON and binary files keep the tree by nesting, the XML file rebuilds it
// from GroupID (the first earlier row of that ID is the parent). A row
// whose GroupID would move it is written with its parent's ID, so the tree
// comes back the same; a parent that no ID can name (an earlier row has
// its ID) makes the convert fail, naming the row, and writes nothing.
TEST(VlftoolConvert, XmlFileKeepsTheTreeWhateverTheGroupIds) {
  std::string columns = "[";
  for (int c = 0; c < kColumnCount; ++c)
    columns += std::string(c > 0 ? "," : "") + R"({"Name":")" + (c == 1 ? "Title" : "") +
               R"(","Width":0,"Type":0,"Pattern":"","ExtraText":"","NamesWithDot":false,"SecondNames":false})";
  columns += "]";
  const auto row = [](int id, int group, const std::string& children) {
    std::string cells = R"(["","r)" + std::to_string(id) + "\"";
    for (int c = 2; c < kColumnCount; ++c) cells += R"(,"")";
    return R"({"ID":)" + std::to_string(id) + R"(,"GroupID":)" + std::to_string(group) +
           R"(,"Cells":)" + cells + R"(],"Children":[)" + children + "]}";
  };
  const auto doc = [&](const std::string& rows, int top) {
    return R"({"Autor":"","Lists":[{"Name":"L","RowCount":)" + std::to_string(top) +
           R"(,"MaxID":9,"Columns":)" + columns + R"(,"Rows":[)" + rows + "]}]}";
  };
  ScratchDir dir;
  // 4 under 3 says 1; 6 under 1 says -1; 8 at the top says 3; 9 under 8 says 77.
  WriteFile(dir / "tree.json",
            doc(row(1, -1, row(3, 1, row(4, 1, "")) + "," + row(6, -1, "")) + "," +
                    row(8, 3, row(9, 77, "")),
                2));
  auto run = Shell(dir, "$V convert tree.json tree.xvlf && $V diff tree.json tree.xvlf --key ID");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Binary keeps the GroupIDs as given.
  run = Shell(dir, "$V convert tree.json tree.vlf && $V convert tree.vlf back.json && "
                   "$V dump tree.json | cmp - back.json");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;

  // Two rows of ID 1: the second cannot be named as a parent.
  WriteFile(dir / "twice.json", doc(row(1, -1, "") + "," + row(1, -1, row(2, 1, "")), 2));
  run = Shell(dir, "$V convert twice.json twice.xvlf");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "vlftool: twice.xvlf: cannot save: the row with ID 2 in list 0 "
                     "\"L\" lies under a row with ID 1, which an earlier row has too: an XML "
                     "file cannot carry that tree\n");
  EXPECT_FALSE(testutil::FileExists(dir / "twice.xvlf"));
}

TEST(VlftoolConvert, FormatFromTheOptionOrTheExtension) {
  const struct {
    std::vector<std::string> args;
    std::string written;
    std::string starts;
  } cases[] = {
      {{"out.VLF"}, "out.VLF", "vlf v2.1"},
      {{"out.Xvlf"}, "out.Xvlf", "<?xml"},
      {{"out.json"}, "out.json", "{\"Autor\""},
      {{"out.csv"}, "out.csv", "List,ID,ParentID,"},
      {{"out.TSV"}, "out.TSV", "List\tID\tParentID\t"},
      {{"out.csv", "--bom"}, "out.csv", "\xEF\xBB\xBFList,ID,ParentID,"},
      {{"out.txt", "-t", "json"}, "out.txt", "{\"Autor\""},
      {{"out.csv", "--to", "XVLF"}, "out.csv", "<?xml"},
      {{"catalogue", "-t", "tsv", "--all-columns"}, "catalogue", "List\tID\tParentID\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ScratchDir dir;
    WriteFile(dir / "in.vlf", TreeBinary());
    std::vector<std::string> args = {"convert", "in.vlf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunTool(dir, args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(ReadFile(dir / c.written).rfind(c.starts, 0), 0u);
  }
}

TEST(VlftoolConvert, FormatItCannotTellIsAWrongCommandLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"out.txt"}, {"out"}, {"out.vlf.bak"}, {"dir.csv/out"}, {"-"},
      {"out.vlf", "-t", "html5"}, {"out.vlf", "-t", ""}, {"out.vlf", "--bom"},
      {"out.json", "--all-columns"}, {"-", "-t", "xvlf", "--bom"},
  };
  for (const auto& extra : cases) {
    SCOPED_TRACE(testing::PrintToString(extra));
    ScratchDir dir;
    WriteFile(dir / "in.vlf", TreeBinary());
    std::vector<std::string> args = {"convert", "in.vlf"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = RunTool(dir, args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("vlftool: ", 0), 0u) << run.err;
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"in.vlf"});
  }
}

// ------------------------------------------------------------------ find

// Runs `script` in a fresh folder holding the tree as tree.vlf and tree.xvlf.
RunResult ShellOnTree(const std::string& script) {
  ScratchDir dir;
  WriteFile(dir / "tree.vlf", TreeBinary());
  WriteFile(dir / "tree.xvlf", TreeXml());
  return Shell(dir, script);
}

// Standard error starts with `start`; with an empty `start` it is empty.
void ExpectErrorStart(const RunResult& run, const std::string& start) {
  if (start.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
  }
}

TEST(VlftoolFind, ExitCodesAsGrepHasThem) {
  const struct {
    std::string script;
    int exit_code;
    std::string out;
    std::string err;  // start of standard error
  } cases[] = {
      // Two lists: each line names its list.
      {"$V find tree.vlf брат", 0, "Дерево | 0 | P | Брат | Фирма «А»\n", ""},
      {"$V find tree.xvlf '1\"' 'c1 \"ДИСК'", 0, "Дерево | 1 |  | C1 \"диск 1\" | \n", ""},
      {"$V find - ё < tree.vlf", 0, "Дерево | 3 |  | G ёЁ — № | \n", ""},
      {"$V find tree.vlf Брат Q", 1, "", ""},
      {"$V find tree.vlf brother", 1, "", ""},  // cell 2 has no name
      {"$V find tree.vlf brother --column 1", 1, "", ""},
      {"$V find tree.vlf brother --column 2 -c Фирма", 0, "Дерево | 0 | P | Брат | Фирма «А»\n", ""},
      {"$V find tree.vlf x --column Режиссёр", 2, "", "vlftool: tree.vlf: no column"},
      {"$V find missing.vlf x", 2, "", "vlftool: missing.vlf: No such file or directory"},
      {"$V find tree.vlf", 2, "", "vlftool: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = ShellOnTree(c.script);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
    ExpectErrorStart(run, c.err);
  }
}

// ------------------------------------------------------------------ diff

TEST(VlftoolDiff, ExitCodesAsDiffHasThem) {
  const struct {
    std::string script;
    int exit_code;
    std::string out;  // start of standard output
    std::string err;  // start of standard error
  } cases[] = {
      {"$V diff tree.vlf tree.xvlf", 1, "List 1 \"Дерево\", rows keyed by ID\n  column 0: \"Название\" settings changed\n", ""},
      {"$V diff tree.vlf - < tree.vlf", 0, "0 added, 0 removed, 0 changed: equal\n", ""},
      {"$V dump tree.vlf | sed 's/Брат/Сестра/' | $V diff tree.vlf - --key 0", 1,
       "List 1 \"Дерево\", rows keyed by Название\n"
       "  duplicate key \"\" in OLD: 4 rows (IDs 1, 3, 2, 4)\n"
       "  duplicate key \"\" in NEW: 4 rows (IDs 1, 3, 2, 4)\n"
       "  ~ \"P\" (ID 0)\n      Оригинал: \"Брат\" → \"Сестра\"\n0 added, 0 removed, 1 changed\n", ""},
      {"$V diff tree.vlf tree.vlf -f json", 0, "{\"equal\":true,\"lists\":[]}\n", ""},
      {"$V diff tree.vlf tree.vlf --key Режиссёр", 2, "", "vlftool: diff: no key column"},
      {"$V diff tree.vlf missing.vlf", 2, "", "vlftool: missing.vlf: No such file or directory"},
      {"$V diff - - < tree.vlf", 2, "", "vlftool: OLD and NEW cannot both be standard input"},
      {"$V diff tree.vlf tree.vlf -f xml", 2, "", "vlftool: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto run = ShellOnTree(c.script);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    ExpectErrorStart(run, c.err);
  }
}

}  // namespace
}  // namespace tools_vlftool_e2e
