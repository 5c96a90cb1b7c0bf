// The built vlftool on damaged and hostile film-list files, and on a disk
// that fills up: every case ends with one line naming the file and exit
// code 1, never with a signal, a hang or a local file's content. The sweeps
// over hundreds of damaged files run vlftool's reader in this process, with
// one run of the program per kind of damage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/testutil.h"
#include "tests/vlf_bytes.h"
#include "filmfiles/film_format.h"
#include "tools/diff.h"
#include "tools/film_io.h"
#include "tools/filmlist_view.h"
#include "tools/html_export.h"
#include "tools/tellico_export.h"

using testutil::ListDir;
using testutil::ReadFile;
using testutil::RunResult;
using testutil::ScratchDir;
using testutil::W;
using testutil::WriteFile;

namespace tools_robustness_e2e {
namespace {

// Peak memory says nothing under AddressSanitizer, whose own memory hides
// the program's.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Runs a program and writes its peak resident memory in KiB (%M) to a file.
// A program's own peak, that is: one started by this test process directly
// would count the pages it shares with it after fork.
constexpr const char* kTime = "/usr/bin/time";

// The figure it wrote (after a line about a failed exit code, if any).
long PeakKib(const std::string& file) {
  std::string text = ReadFile(file);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return std::stol(text.substr(text.rfind('\n') + 1));
}

// Runs vlftool with `args` in `dir` and expects its peak memory below
// `most_kib`.
RunResult RunVlftoolMeasured(const ScratchDir& dir, const std::vector<std::string>& args,
                             long most_kib, int timeout_seconds = 120) {
  std::vector<std::string> timed = {"-f", "%M", "-o", "peak", testutil::BinDir() + "/vlftool"};
  timed.insert(timed.end(), args.begin(), args.end());
  RunResult run = testutil::Run(kTime, timed, dir.Path(), testutil::Utf8Env(), timeout_seconds);
  EXPECT_LT(PeakKib(dir / "peak"), most_kib);
  return run;
}

// A binary film list of two lists ("Title", "Name") of `groups` rows each
// with a child: every title about 1,000 bytes, "фильм ID" then `mark` then
// `word` with numbers; every group's head with a description of CR LF.
testutil::VlfBuilder BigTwoLists(int groups, const std::string& mark, const std::string& word) {
  testutil::VlfBuilder f;
  f.Header("A", 2);
  int id = 0;
  for (const char* title : {"Title", "Name"}) {
    f.Str(title).Int(groups);
    for (int c = 0; c < 21; ++c) f.Column(c == 1 ? title : "", 0, "", "", 0, 0);
    for (int g = 0; g < groups; ++g, id += 2) {
      std::string text = W("фильм ") + std::to_string(id) + mark;
      while (text.size() < 1000) text += word + std::to_string((id * 7 + text.size()) % 997) + ' ';
      f.Row(id, -1, {{1, text}, {14, "r\r\nn"}}, 1).Row(id + 1, id, {{1, text}}, 0);
    }
  }
  return f;
}

// The tellico.xml a Tellico file holds ("" when it cannot be read): what
// two such files have to agree on, the archive's dates aside.
std::string TellicoXml(const std::string& path) {
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, nullptr);
  if (archive == nullptr) return "";
  std::string xml;
  if (zip_file_t* entry = zip_fopen(archive, "tellico.xml", 0)) {
    char buffer[1 << 16];
    for (zip_int64_t n; (n = zip_fread(entry, buffer, sizeof buffer)) > 0;)
      xml.append(buffer, static_cast<size_t>(n));
    zip_fclose(entry);
  }
  zip_discard(archive);
  return xml;
}

RunResult RunTool(const ScratchDir& dir, const std::vector<std::string>& args) {
  // A file that makes the reader expand or loop shows up as a run that is
  // killed at the time limit.
  return testutil::Run(testutil::BinDir() + "/vlftool", args, dir.Path(), testutil::Utf8Env(),
                       20);
}

// One list: a row with a child (Cyrillic title, a line break) and a row.
testutil::VlfBuilder SmallBinary() {
  testutil::VlfBuilder f;
  f.Header("A", 1).Str("L").Int(2);
  for (int c = 0; c < 21; ++c) f.Column(c == 1 ? W("Название") : "", 1, "", "p", 1, 0);
  f.Row(0, -1, {{1, W("Фильм<br>2")}}, 1).Row(1, 0, {{1, "b"}}, 0).Row(2, -1, {{1, "c"}}, 0);
  return f;
}

std::string SmallXml() {
  std::string columns;
  for (int c = 0; c < 21; ++c)
    columns += "      <Column Name=\"" + std::string(c == 1 ? "Название" : "") +
               "\" Width=\"40\" Type=\"1\" Pattern=\"p\" NamesWithDot=\"-1\" SecondNames=\"0\"/>\r\n";
  return "<?xml version=\"1.0\"?>\r\n"
         "<FilmList MajorVersion=\"2\" MinorVersion=\"1\" Autor=\"A &amp; B\">\r\n"
         "  <List Name=\"L\">\r\n    <Columns>\r\n" + columns + "    </Columns>\r\n"
         "    <Items>\r\n"
         "      <Item ID=\"0\" GroupID=\"-1\">\r\n"
         "        <Field N=\"1\">Фильм&#13;\n2</Field>\r\n"
         "      </Item>\r\n"
         "      <Item ID=\"1\" GroupID=\"0\"/>\r\n"
         "      <Item ID=\"2\" GroupID=\"-1\"><Field N=\"14\">x &lt; y</Field></Item>\r\n"
         "    </Items>\r\n  </List>\r\n</FilmList>\r\n";
}

// Dumps `content` as a file and expects the one-line report of a file that
// cannot be read, naming the file and holding `message`.
void ExpectRefused(const std::string& content, const std::string& message) {
  ScratchDir dir;
  WriteFile(dir / "in.vlf", content);
  const RunResult run = RunTool(dir, {"dump", "in.vlf"});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string prefix = "vlftool: in.vlf: ";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_NE(run.err.find(message, prefix.size()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// The reader vlftool uses, in this process (a process per file made the
// sweeps take minutes under the sanitizers): `content` is written to `dir`
// and must be refused with a VeskError holding `message`; anything else
// escaping fails the test.
void ExpectLoadRefused(const ScratchDir& dir, const std::string& content,
                       const std::string& message) {
  const std::string path = dir / "in.vlf";
  WriteFile(path, content);
  try {
    vlftool::LoadFilmList(path);
    ADD_FAILURE() << "loaded";
  } catch (const VeskError& e) {
    EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
  }
}

TEST(VlftoolRobustnessE2E, FixturesAreValid) {
  ScratchDir dir;
  WriteFile(dir / "a.vlf", SmallBinary().bytes);
  WriteFile(dir / "a.xvlf", SmallXml());
  for (const char* name : {"a.vlf", "a.xvlf"}) {
    const RunResult run = RunTool(dir, {"dump", name});
    EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
    EXPECT_NE(run.out.find("Фильм"), std::string::npos) << run.out;
  }
}

// One run of the built program per kind of damage the sweeps try: the
// report is one line naming the file (the XML reader's message has several).
TEST(VlftoolRobustnessE2E, DamagedFileIsReportedOnOneLine) {
  const std::string binary = SmallBinary().bytes;
  std::string extreme = binary;
  const size_t field = SmallBinary().binary_fields.at(20);
  for (int i = 0; i < 4; ++i) extreme[field + i] = '\xFF';
  const std::string xml = SmallXml();
  const struct {
    const char* what;
    std::string content;
    std::string message;
  } cases[] = {
      {"binary file cut among the rows", binary.substr(0, binary.size() - 9),
       "damaged film list: "},
      {"binary file with a length at its extreme", extreme, "damaged film list: "},
      {"XML file cut inside an element", xml.substr(0, xml.find("<Item ID=\"1\"") + 6),
       "; Line: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.content, c.message);
  }
}

TEST(FilmFileDamage, BinaryFileCutAtEveryOffsetIsDamaged) {
  const std::string file = SmallBinary().bytes;
  ScratchDir dir;
  for (size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // Nothing at all is no film list; a part of one is a damaged one.
    ExpectLoadRefused(dir, file.substr(0, cut),
                      cut == 0 ? "not a film list" : "Damaged film-list file");
    if (HasFailure()) break;  // one offset's report is enough to see the fault
  }
}

TEST(FilmFileDamage, BinaryFileWithAnyLengthOrCountAtAnExtremeIsDamaged) {
  const testutil::VlfBuilder file = SmallBinary();
  ASSERT_GT(file.binary_fields.size(), 100u);
  ScratchDir dir;
  for (const size_t at : file.binary_fields) {
    for (const uint32_t value : {0xFFFFFFFFu, 0x7FFFFFFFu}) {
      SCOPED_TRACE("field at " + std::to_string(at) + " set to " + std::to_string(value));
      std::string damaged = file.bytes;
      for (int i = 0; i < 4; ++i) damaged[at + i] = static_cast<char>(value >> (8 * i));
      ExpectLoadRefused(dir, damaged, "Damaged film-list file");
    }
    if (HasFailure()) break;
  }
}

TEST(FilmFileDamage, XmlFileCutAtEveryByteIsRefused) {
  const std::string file = SmallXml();
  // Only the line ends after the root element may go without harm.
  const size_t end = file.rfind("</FilmList>") + std::string("</FilmList>").size();
  ScratchDir dir;
  for (size_t cut = 1; cut < end; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    // The parser's reason, then the line and its text.
    ExpectLoadRefused(dir, file.substr(0, cut), "\r\nLine: ");
    if (HasFailure()) break;
  }
}

// A byte that the declared or detected encoding cannot convert stops the
// parser; what was read before it must not pass as the whole film list.
TEST(VlftoolRobustnessE2E, XmlFileWithBytesItsEncodingCannotConvertIsRefused) {
  std::string cp1251 = SmallXml();
  cp1251.replace(0, cp1251.find("?>"), "<?xml version=\"1.0\" encoding=\"windows-1251\"");
  cp1251.replace(cp1251.find("Фильм"), std::string("Фильм").size(), W("Фильм") + "\x98");
  std::string utf8 = SmallXml();
  utf8.insert(utf8.find("Фильм"), "\xFF");
  const struct {
    const char* what;
    std::string content;
    std::string message;
  } cases[] = {
      {"byte undefined in windows-1251", cp1251, "input conversion failed"},
      {"byte invalid in UTF-8", utf8, "Input is not proper UTF-8"},
      {"four bytes that look like UCS-4", std::string("<\0\0\0002", 5), "encoder error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(c.content, c.message);
  }
}

// Entities are refused before anything is expanded or read: the local
// file's content appears nowhere, and the run ends well within the limit.
TEST(VlftoolRobustnessE2E, ExternalEntitiesAndEntityExpansionAreRefused) {
  ScratchDir secret_dir;
  const std::string secret = secret_dir / "secret.txt";
  WriteFile(secret, "TOP-SECRET");
  const std::string dtd = secret_dir / "secret.dtd";
  WriteFile(dtd, "<!ENTITY leak SYSTEM \"file://" + secret + "\">");
  const std::string items = "<List Name=\"L\"><Columns>" + [] {
    std::string c;
    for (int i = 0; i < 21; ++i)
      c += "<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>";
    return c;
  }() + "</Columns><Items><Item ID=\"1\" GroupID=\"-1\"><Field N=\"1\">&leak;</Field></Item>"
        "</Items></List>";
  std::string laughs = "<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "<!ENTITY leak \"&l9;\">";
  const struct {
    const char* what;
    std::string doc;
    std::string message;
  } cases[] = {
      {"external entity by path", "<!DOCTYPE FilmList [<!ENTITY leak SYSTEM \"" + secret +
       "\">]>\r\n<FilmList MajorVersion=\"2\" Autor=\"\">" + items + "</FilmList>",
       "Entity declarations are not supported: leak"},
      {"external entity by URL in an attribute", "<!DOCTYPE FilmList [<!ENTITY leak SYSTEM "
       "\"file://" + secret + "\">]>\r\n<FilmList MajorVersion=\"2\" Autor=\"&leak;\"/>",
       "Entity declarations are not supported: leak"},
      {"parameter entity pulling in a DTD", "<!DOCTYPE FilmList [<!ENTITY % p SYSTEM \"" + dtd +
       "\"> %p;]>\r\n<FilmList MajorVersion=\"2\" Autor=\"\">" + items + "</FilmList>",
       "Entity declarations are not supported: p"},
      {"external DTD that declares the entity", "<!DOCTYPE FilmList SYSTEM \"" + dtd +
       "\">\r\n<FilmList MajorVersion=\"2\" Autor=\"\">" + items + "</FilmList>",
       "Entity 'leak' not defined"},
      {"billion laughs", "<!DOCTYPE FilmList [" + laughs +
       "]>\r\n<FilmList MajorVersion=\"2\" Autor=\"\">" + items + "</FilmList>",
       "Entity declarations are not supported: l0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused("<?xml version=\"1.0\"?>\r\n" + c.doc, c.message);
    ScratchDir dir;
    WriteFile(dir / "in.xvlf", "<?xml version=\"1.0\"?>\r\n" + c.doc);
    for (const std::string command : {"show", "dump"}) {
      const RunResult run = RunTool(dir, {command, "in.xvlf"});
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ((run.out + run.err).find("TOP-SECRET"), std::string::npos) << run.out << run.err;
    }
  }
}

TEST(VlftoolRobustnessE2E, XmlFileInUtf16IsReadAsXml) {
  ScratchDir dir;
  WriteFile(dir / "a.xvlf", SmallXml());
  const RunResult utf8 = RunTool(dir, {"dump", "a.xvlf"});
  ASSERT_EQ(utf8.exit_code, 0) << utf8.err;
  for (const bool big_endian : {false, true}) {
    WriteFile(dir / "b.xvlf", testutil::Utf16(SmallXml(), big_endian, true));
    const RunResult run = RunTool(dir, {"dump", "b.xvlf"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, utf8.out);
  }
  // A UTF-16 document that is not well-formed is an XML error, not a
  // damaged binary file.
  std::string cut = SmallXml();
  cut.resize(cut.find("</Items>"));
  ExpectRefused(testutil::Utf16(cut, false, true), "; Line: ");
}

// The XML library compares each attribute of a tag with every other: 200,000
// attributes took minutes. They are refused before that, in well under the
// run's time limit.
TEST(VlftoolRobustnessE2E, XmlElementWithTwoHundredThousandAttributesIsRefused) {
  std::string doc = "<?xml version=\"1.0\"?>\r\n<FilmList MajorVersion=\"2\"";
  for (int i = 0; i < 200000; ++i) doc += " a" + std::to_string(i) + "=\"\"";
  ExpectRefused(doc + "/>", "An element with more than 256 attributes; Line: 2; ");
}

// The XML library refuses a text over 10 MB by default; what vlftool writes
// it must read back.
TEST(VlftoolRobustnessE2E, TextOverTenMegabytesConvertsToXmlAndBack) {
  testutil::VlfBuilder f;
  f.Header(std::string(11 << 20, 'a'), 1).Str("L").Int(1);
  for (int c = 0; c < 21; ++c) f.Column("", 0, "", "", 0, 0);
  f.Row(0, -1, {{3, std::string(12 << 20, 'c')}}, 0);
  ScratchDir dir;
  WriteFile(dir / "in.vlf", f.bytes);
  for (const auto& [from, to] : {std::pair{"in.vlf", "mid.xvlf"}, std::pair{"mid.xvlf", "out.vlf"}}) {
    const RunResult run = RunTool(dir, {"convert", from, to});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_TRUE(ReadFile(dir / "out.vlf") == f.bytes);
}

TEST(VlftoolRobustnessE2E, ConvertOntoAFullDiskKeepsTheEarlierFile) {
  // A Tellico file: its archive's file fails while the XML streams into it.
  for (const std::string out : {"old.vlf", "old.xvlf", "old.tc"}) {
    SCOPED_TRACE(out);
    ScratchDir dir;
    WriteFile(dir / "in.xvlf", SmallXml());
    WriteFile(dir / out, "earlier");
    RunResult run;
    {
      testutil::FileSizeLimit disk(600);  // less than either output of the fixture
      run = RunTool(dir, {"convert", "in.xvlf", out});
    }
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "vlftool: " + out + ": File too large\n");
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"in.xvlf", out}));
    EXPECT_EQ(ReadFile(dir / out), "earlier");
  }
}

// Memory follows the bytes and rows of a film list, not its number of
// lists: each list once took a 2 MB chunk of its own for its cells (a huge
// page where the system gives them), and 20,000 one-row lists (a file of
// 9 MB) needed 40 GB. Every command that loads the list whole is measured,
// from every format it reads, by the peak memory of its process.
TEST(VlftoolRobustnessE2E, ManySmallListsLoadInLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kLists = 20000;
  constexpr long kMostKib = 64 << 10;
  testutil::VlfBuilder f;
  f.Header("A", kLists);
  for (int l = 0; l < kLists; ++l) {
    f.Str("L" + std::to_string(l)).Int(1);
    for (int c = 0; c < 21; ++c) f.Column(c == 1 ? "Title" : "", 0, "", "", 0, 0);
    f.Row(1, -1, {{1, "film " + std::to_string(l)}}, 0);
  }
  ScratchDir dir;
  WriteFile(dir / "ml.vlf", f.bytes);
  const std::vector<std::vector<std::string>> commands = {
      {"convert", "ml.vlf", "ml.json"},  // streamed, makes the JSON input
      {"convert", "ml.vlf", "ml.xvlf"},  // streamed, makes the XML input
      {"convert", "ml.json", "json.vlf"},
      {"convert", "ml.xvlf", "xml.vlf"},
      {"convert", "ml.vlf", "ml.csv"},
      {"convert", "ml.vlf", "ml.html"},
      {"find", "ml.vlf", "film 19999"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    const RunResult run = RunVlftoolMeasured(dir, args, kMostKib, 60);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_TRUE(ReadFile(dir / "json.vlf") == f.bytes);
  EXPECT_TRUE(ReadFile(dir / "xml.vlf") == f.bytes);
}

// csv, tsv and find of a binary file go row by row: a film list of about
// 50 MB in two lists (the header and the check of the columns asked for need
// both lists' columns before the first row), nested rows, is read in a
// fraction of its size, and whole.
TEST(VlftoolRobustnessE2E, BigBinaryFileIsTabledAndSearchedInLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kGroups = 12000;  // per list, each a row and its child
  constexpr long kMostKib = 32 << 10;
  const std::string text(1000, 'x');
  const std::string marked = text + "needle";  // the first row of the second list
  testutil::VlfBuilder f;
  f.Header("A", 2);
  int id = 0;
  for (const char* title : {"Title", "Name"}) {
    f.Str(title).Int(kGroups);
    for (int c = 0; c < 21; ++c) f.Column(c == 1 ? title : "", 0, "", "", 0, 0);
    for (int g = 0; g < kGroups; ++g, id += 2)
      f.Row(id, -1, {{1, id == 2 * kGroups ? marked : text}}, 1).Row(id + 1, id, {{1, text}}, 0);
  }
  ScratchDir dir;
  WriteFile(dir / "big.vlf", f.bytes);
  ASSERT_GT(f.bytes.size(), size_t{48} << 20);
  const auto run_measured = [&](const std::vector<std::string>& args) {
    return RunVlftoolMeasured(dir, args, kMostKib);
  };
  for (const std::string name : {"big.csv", "big.tsv"}) {
    SCOPED_TRACE(name);
    const RunResult run = run_measured({"convert", "big.vlf", name});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string table = ReadFile(dir / name);
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 4 * kGroups);
    const std::string last = name == "big.csv" ? "Name,47999,47998,," : "Name\t47999\t47998\t\t";
    EXPECT_NE(table.find(last + text, table.size() - text.size() - 40), std::string::npos);
  }
  {
    SCOPED_TRACE("find");
    const RunResult found = run_measured({"find", "big.vlf", "NEEDLE"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, "Name | 24000 | " + marked + "\n");
    const RunResult missing = run_measured({"find", "big.vlf", "haystack"});
    EXPECT_EQ(missing.exit_code, 1) << missing.err;
    EXPECT_EQ(missing.out, "");
  }
}

// An XML film list is played row by row as well (checked whole first,
// then read again): made from a binary list of about 50 MB in two lists of
// nested rows, it gives every output of rows the binary list gives, in a
// fraction of its size; a row damaged in its middle is reported as loading
// it reports it, before anything is written.
TEST(VlftoolRobustnessE2E, BigXmlFileIsPlayedInLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kGroups = 12000;  // per list, each a row and its child
  constexpr long kMostKib = 32 << 10;
  const testutil::VlfBuilder f = BigTwoLists(kGroups, " <&> ", "word");
  ScratchDir dir;
  WriteFile(dir / "big.vlf", f.bytes);
  const auto run_measured = [&](const std::vector<std::string>& args) {
    return RunVlftoolMeasured(dir, args, kMostKib);
  };
  ASSERT_EQ(run_measured({"convert", "big.vlf", "big.xvlf"}).exit_code, 0);
  ASSERT_GT(ReadFile(dir / "big.xvlf").size(), size_t{48} << 20);
  // Each output as the binary list gives it (the XML file carries all that
  // these show) and as the XML list loaded whole gives it (standard input
  // is loaded whole).
  for (const std::string to : {"csv", "tsv", "html", "json", "vlf"}) {
    SCOPED_TRACE(to);
    const RunResult from_xml = run_measured({"convert", "big.xvlf", "xml." + to});
    ASSERT_EQ(from_xml.exit_code, 0) << from_xml.err;
    const RunResult loaded = testutil::Run(testutil::BinDir() + "/vlftool",
                                           {"convert", "-", "loaded." + to}, dir.Path(),
                                           testutil::Utf8Env(), 120, dir / "big.xvlf");
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_TRUE(ReadFile(dir / ("xml." + to)) == ReadFile(dir / ("loaded." + to)));
    if (to == "vlf") continue;
    const RunResult from_binary = run_measured({"convert", "big.vlf", "binary." + to});
    ASSERT_EQ(from_binary.exit_code, 0) << from_binary.err;
    EXPECT_TRUE(ReadFile(dir / ("xml." + to)) == ReadFile(dir / ("binary." + to)));
  }
  {
    SCOPED_TRACE("find");
    const RunResult found = run_measured({"find", "big.xvlf", "ФИЛЬМ 24000 "});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    // The first row of the second list and its child, which has its text.
    EXPECT_EQ(found.out.rfind("Name | 24000 | ", 0), 0u) << found.out.substr(0, 100);
    EXPECT_NE(found.out.find("\nName | 24001 | "), std::string::npos);
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 2);
  }
  std::string damaged = ReadFile(dir / "big.xvlf");
  const size_t middle = damaged.find("<Item ID=\"24000\"");
  ASSERT_NE(middle, std::string::npos);
  damaged.insert(middle + 10, "x");
  WriteFile(dir / "bad.xvlf", damaged);
  const RunResult loaded = testutil::Run(testutil::BinDir() + "/vlftool", {"stats", "bad.xvlf"},
                                         dir.Path(), testutil::Utf8Env(), 120);
  ASSERT_EQ(loaded.exit_code, 1);
  for (const std::string out : {"bad.csv", "bad.html", "-"}) {
    SCOPED_TRACE(out);
    const RunResult run = run_measured({"convert", "-t", "csv", "bad.xvlf", out});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, loaded.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(testutil::FileExists(dir / out));
  }
}

// A database converted into a file is read as it is written: one of about
// 50 MB in two lists of nested rows gives every output the binary list
// gives, in a fraction of its size; a text of a row in its middle that
// CP1251 cannot hold is refused as reading it whole refuses it, and nothing
// is written. (The page takes more than the tables do, from the binary
// list as well: the bound is that of the test of the page.)
TEST(VlftoolRobustnessE2E, BigDatabaseIsConvertedInLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kGroups = 12000;  // per list, each a row and its child
  constexpr long kMostKib = 48 << 10;
  const testutil::VlfBuilder f = BigTwoLists(kGroups, " ", W("слово"));
  ScratchDir dir;
  WriteFile(dir / "big.vlf", f.bytes);
  ASSERT_EQ(testutil::Run(testutil::BinDir() + "/vlftool", {"convert", "big.vlf", "big.sqlite"},
                          dir.Path(), testutil::Utf8Env(), 120)
                .exit_code,
            0);
  ASSERT_GT(ReadFile(dir / "big.sqlite").size(), size_t{48} << 20);
  const auto run_measured = [&](const std::vector<std::string>& args) {
    return RunVlftoolMeasured(dir, args, kMostKib);
  };
  for (const std::string to : {"csv", "html", "json", "vlf"}) {
    SCOPED_TRACE(to);
    const RunResult from_db = run_measured({"convert", "big.sqlite", "db." + to});
    ASSERT_EQ(from_db.exit_code, 0) << from_db.err;
    const RunResult from_binary = run_measured({"convert", "big.vlf", "binary." + to});
    ASSERT_EQ(from_binary.exit_code, 0) << from_binary.err;
    EXPECT_TRUE(ReadFile(dir / ("db." + to)) == ReadFile(dir / ("binary." + to)));
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "big.sqlite").c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, "UPDATE rows SET c1 = c1 || '日本' WHERE row = 30001", nullptr,
                                nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
  }
  const RunResult loaded = testutil::Run(testutil::BinDir() + "/vlftool", {"stats", "big.sqlite"},
                                         dir.Path(), testutil::Utf8Env(), 120);
  ASSERT_EQ(loaded.exit_code, 1);
  EXPECT_NE(loaded.err.find("row 30001"), std::string::npos) << loaded.err;
  for (const std::string out : {"bad.csv", "bad.vlf"}) {
    SCOPED_TRACE(out);
    const RunResult run = run_measured({"convert", "big.sqlite", out});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, loaded.err);
    EXPECT_FALSE(testutil::FileExists(dir / out));
  }
}

// A JSON film list as dump writes it is played row by row too (checked
// whole first, then parsed again as it is played): made from a binary list
// of about 50 MB, it gives every output of rows, find and diff as the
// binary list and the JSON loaded whole give them, in a fraction of its
// size; a cell that is no text in the middle of it is reported as loading
// reports it, at its path, before anything is written.
TEST(VlftoolRobustnessE2E, BigJsonFileIsPlayedInLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kGroups = 12000;  // per list, each a row and its child
  constexpr long kMostKib = 32 << 10;
  const testutil::VlfBuilder f = BigTwoLists(kGroups, " \"<&>\" ", "word");
  ScratchDir dir;
  WriteFile(dir / "big.vlf", f.bytes);
  const auto run_measured = [&](const std::vector<std::string>& args) {
    return RunVlftoolMeasured(dir, args, kMostKib);
  };
  ASSERT_EQ(run_measured({"convert", "big.vlf", "big.json"}).exit_code, 0);
  ASSERT_GT(ReadFile(dir / "big.json").size(), size_t{48} << 20);
  for (const std::string to : {"csv", "tsv", "html", "xvlf", "vlf"}) {
    SCOPED_TRACE(to);
    const RunResult from_json = run_measured({"convert", "big.json", "json." + to});
    ASSERT_EQ(from_json.exit_code, 0) << from_json.err;
    // Standard input is loaded whole.
    const RunResult loaded = testutil::Run(testutil::BinDir() + "/vlftool",
                                           {"convert", "-", "loaded." + to}, dir.Path(),
                                           testutil::Utf8Env(), 120, dir / "big.json");
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_TRUE(ReadFile(dir / ("json." + to)) == ReadFile(dir / ("loaded." + to)));
    const RunResult from_binary = run_measured({"convert", "big.vlf", "binary." + to});
    ASSERT_EQ(from_binary.exit_code, 0) << from_binary.err;
    EXPECT_TRUE(ReadFile(dir / ("json." + to)) == ReadFile(dir / ("binary." + to)));
  }
  {
    SCOPED_TRACE("find, diff");
    const RunResult found = run_measured({"find", "big.json", "ФИЛЬМ 24000 "});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_EQ(found.out, run_measured({"find", "big.vlf", "ФИЛЬМ 24000 "}).out);
    EXPECT_EQ(std::count(found.out.begin(), found.out.end(), '\n'), 2);
    const RunResult same = run_measured({"diff", "big.json", "big.vlf"});
    EXPECT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.out, "0 added, 0 removed, 0 changed: equal\n");
  }
  std::string damaged = ReadFile(dir / "big.json");
  const size_t middle = damaged.find("{\"ID\":24000,");
  ASSERT_NE(middle, std::string::npos);
  const size_t cell = damaged.find("\"Cells\":[\"\",", middle) + 9;
  damaged.replace(cell, 2, "7");
  WriteFile(dir / "bad.json", damaged);
  const RunResult loaded = testutil::Run(testutil::BinDir() + "/vlftool", {"stats", "bad.json"},
                                         dir.Path(), testutil::Utf8Env(), 120);
  ASSERT_EQ(loaded.exit_code, 1);
  EXPECT_NE(loaded.err.find("$.Lists[1].Rows[0].Cells[0]: expected a text, found an integer"),
            std::string::npos)
      << loaded.err;
  for (const std::string out : {"bad.csv", "bad.html", "-"}) {
    SCOPED_TRACE(out);
    const RunResult run = run_measured({"convert", "-t", "csv", "bad.json", out});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, loaded.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(testutil::FileExists(dir / out));
  }
}

// The page and diff of binary files go row by row too: a page of a film
// list of about 60 MB (many chunks of compressed rows, two lists) and the
// comparison of two such lists (a cell changed in every hundredth row, every
// thousandth row gone) take a fraction of a list's size, and give what the
// loaded lists give.
TEST(VlftoolRobustnessE2E, BigBinaryFilesMakeAPageAndADiffInLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kGroups = 15000;  // per list, each a row and its child
  constexpr long kMostKib = 48 << 10;
  const auto build = [&](bool edited) {
    testutil::VlfBuilder f;
    f.Header("A", 2);
    int id = 0;
    for (const char* title : {"Title", "Name"}) {
      f.Str(title).Int(kGroups - (edited ? kGroups / 1000 : 0));
      for (int c = 0; c < 21; ++c) f.Column(c == 1 ? title : "", 0, "", "", 0, 0);
      for (int g = 0; g < kGroups; ++g, id += 2) {
        if (edited && g % 1000 == 7) continue;
        // Words that vary from row to row, so that the rows compress as
        // text does, not to nothing.
        std::string text;
        for (int w = 0; text.size() < 1000; ++w)
          text += "word" + std::to_string((id * 7 + w * 13) % 997) + ' ';
        if (edited && g % 100 == 3) text += "changed";
        f.Row(id, -1, {{1, text}}, 1).Row(id + 1, id, {{1, W("диск ") + std::to_string(id)}}, 0);
      }
    }
    return f.bytes;
  };
  ScratchDir dir;
  WriteFile(dir / "big.vlf", build(false));
  WriteFile(dir / "big2.vlf", build(true));
  const auto run_measured = [&](const std::vector<std::string>& args) {
    return RunVlftoolMeasured(dir, args, kMostKib);
  };
  const auto old_lists = vlftool::LoadFilmList(dir / "big.vlf");
  {
    SCOPED_TRACE("page");
    const RunResult run = run_measured({"convert", "big.vlf", "big.html"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::ostringstream page;
    vlftool::WriteHtml(*old_lists, page);
    EXPECT_GT(page.str().size(), size_t{1} << 20);
    EXPECT_TRUE(ReadFile(dir / "big.html") == page.str());
  }
  {
    SCOPED_TRACE("diff");
    const RunResult run = run_measured({"diff", "big.vlf", "big2.vlf"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    std::ostringstream report;
    vlftool::WriteDiffText(
        vlftool::Compare(*old_lists, *vlftool::LoadFilmList(dir / "big2.vlf"), std::nullopt),
        Console::Encoding::kUtf8, report);
    EXPECT_NE(report.str().find("0 added, 60 removed, 300 changed"), std::string::npos)
        << report.str().substr(report.str().size() - 200);
    EXPECT_TRUE(run.out == report.str());
  }
}

// Two editions that differ in nearly every row (every text rewritten, a
// row in fifty gone, a few new): the report names every row with its cells
// before and after, far more than the memory allowed, so it must not be
// held; both forms give what the loaded lists give. Where no temporary file
// can be made for what waits, the run fails, writing nothing.
TEST(VlftoolRobustnessE2E, DiffOfEditionsThatDifferInEveryRowTakesLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  constexpr int kRows = 20000;
  constexpr long kMostKib = 40 << 10;
  const auto build = [&](bool edited) {
    testutil::VlfBuilder f;
    f.Header("A", 1);
    const int gone = edited ? kRows / 50 : 0;
    const int added = edited ? 7 : 0;
    f.Str("L").Int(kRows - gone + added);
    for (int c = 0; c < 21; ++c) f.Column(c == 1 ? "Title" : c == 7 ? "Sign" : "", 0, "", "", 0, 0);
    for (int r = 0; r < kRows + added; ++r) {
      if (r < kRows && edited && r % 50 == 11) continue;
      if (r >= kRows && !edited) break;
      std::string text;
      for (int w = 0; text.size() < 1500; ++w)
        text += "word" + std::to_string((r * 7 + w * 13) % 997) + (edited ? " new " : " ");
      f.Row(r, -1, {{1, "film " + std::to_string(r)}, {7, "S-" + std::to_string(r)}, {14, text}},
            0);
    }
    return f.bytes;
  };
  ScratchDir dir;
  WriteFile(dir / "old.vlf", build(false));
  WriteFile(dir / "new.vlf", build(true));
  const auto diff = vlftool::Compare(*vlftool::LoadFilmList(dir / "old.vlf"),
                                     *vlftool::LoadFilmList(dir / "new.vlf"), std::nullopt);
  ASSERT_EQ(diff.lists.size(), 1u);
  EXPECT_EQ(diff.lists[0].removed.size(), size_t{kRows / 50});
  EXPECT_EQ(diff.lists[0].added.size(), 7u);
  EXPECT_EQ(diff.lists[0].changed.size(), size_t{kRows - kRows / 50});
  std::ostringstream text, json;
  vlftool::WriteDiffText(diff, Console::Encoding::kUtf8, text);
  vlftool::WriteDiffJson(diff, json);
  ASSERT_GT(text.str().size(), size_t{kMostKib} << 10);
  for (const auto& [format, report] : {std::pair{"text", text.str()}, {"json", json.str()}}) {
    SCOPED_TRACE(format);
    const RunResult run =
        RunVlftoolMeasured(dir, {"diff", "-f", format, "old.vlf", "new.vlf"}, kMostKib);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out == report) << run.out.substr(0, 300);
  }
  auto env = testutil::Utf8Env();
  env["TMPDIR"] = dir / "missing";
  const RunResult no_room = testutil::Run(testutil::BinDir() + "/vlftool",
                                          {"diff", "old.vlf", "new.vlf"}, dir.Path(), env, 120);
  EXPECT_EQ(no_room.exit_code, 2);
  EXPECT_TRUE(no_room.out.empty()) << no_room.out.size() << " bytes";
  EXPECT_NE(no_room.err.find("TMPDIR=" + dir / "missing"), std::string::npos) << no_room.err;
}

// Loading and saving a big list use a second thread each (chunks of memory
// made ahead, the output synced while it grows), the page's compression one
// per core; where none can be started,
// the calling thread does that work, to the same bytes. Run as the test
// user, since the limit on processes does not bind root.
TEST(VlftoolRobustnessE2E, OneThreadIsEnough) {
  testutil::VlfBuilder f;  // 30,000 rows of 400 bytes: several chunks, an output of 12 MB
  f.Header("A", 1).Str("L").Int(30000);
  for (int c = 0; c < 21; ++c) f.Column(c == 1 ? "Title" : "", 0, "", "", 0, 0);
  for (int r = 0; r < 30000; ++r)
    f.Row(r, -1, {{1, "film " + std::to_string(r)}, {14, std::string(400, 'a' + r % 26)}}, 0);
  ScratchDir dir;
  WriteFile(dir / "big.vlf", f.bytes);
  testutil::GiveToTestUser(dir.Path());
  for (const std::string out : {"out.xvlf", "out.csv", "out.vlf", "out.tc", "out.html"}) {
    SCOPED_TRACE(out);
    const std::string in = out == "out.vlf" ? "two.xvlf" : "big.vlf";
    const auto run = [&](const std::string& to, bool one_thread) {
      auto env = testutil::Utf8Env();
      env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check at exit needs a thread of its own
      return testutil::Run("/bin/bash",
                           {"-c", std::string(one_thread ? "ulimit -u 1 && " : "") +
                                      "exec \"$0\" \"$@\"",
                            testutil::BinDir() + "/vlftool", "convert", in, to},
                           dir.Path(), env, 60, "/dev/null", true);
    };
    const RunResult two = run("two" + out.substr(3), false);
    ASSERT_EQ(two.exit_code, 0) << two.err;
    const RunResult one = run("one" + out.substr(3), true);
    EXPECT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(one.err, "");
    const std::string one_file = dir / ("one" + out.substr(3));
    const std::string two_file = dir / ("two" + out.substr(3));
    if (out == "out.tc") {  // the XML goes into the zip through a temporary file instead
      const std::string xml = TellicoXml(two_file);
      EXPECT_GT(xml.size(), 12'000'000u);
      EXPECT_TRUE(TellicoXml(one_file) == xml);
    } else {
      EXPECT_TRUE(ReadFile(one_file) == ReadFile(two_file));
    }
  }
}

// The XML streams into the archive while the rows come. A writer dropped
// after megabytes of it went into the zip (as when the input fails midway)
// leaves an earlier file as it was, creates none, and leaves no temporary
// file; the same rows committed give the whole document.
TEST(TellicoWriter, DroppedMidwayLeavesTheEarlierFileAndNothingElse) {
  constexpr int kRows = 20000;  // 400 bytes each: an XML of 9 MB, far past the pipe
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow& row = *list.NewRow();
  row.Cells[1] = "film";
  row.Cells[14] = std::string(400, 'a');
  filmfiles::CellViews cells;
  const auto write = [&](const std::string& path, bool commit) {
    const auto writer = vlftool::OpenTellicoWriter(path, "A", 1);
    writer->BeginList(list, kRows);
    for (int r = 0; r < kRows; ++r) writer->Row(filmfiles::RecordOf(row, cells), 0);
    if (!commit) return;
    writer->EndList();
    writer->Commit();
  };
  ScratchDir dir;
  WriteFile(dir / "old.tc", "earlier");
  write(dir / "old.tc", false);
  write(dir / "new.tc", false);
  EXPECT_EQ(ReadFile(dir / "old.tc"), "earlier");
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"old.tc"});

  write(dir / "old.tc", true);
  EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"old.tc"});
  const std::string xml = TellicoXml(dir / "old.tc");
  size_t entries = 0;
  for (size_t at = xml.find("<entry "); at != std::string::npos; at = xml.find("<entry ", at + 1))
    ++entries;
  EXPECT_EQ(entries, static_cast<size_t>(kRows));
  EXPECT_TRUE(xml.ends_with("</collection>\n</tellico>\n"));
}

// A signal while a Tellico file or an SQLite database is being written (once
// megabytes of it have gone out): the run ends, the earlier file is
// untouched and nothing else is left in the folder. The database is built
// in a named file beside the target (SQLite opens files by name), which
// only SIGKILL can leave behind.
TEST(VlftoolRobustnessE2E, SignalsDuringATellicoOrSqliteSaveLeaveNothingBehind) {
  testutil::VlfBuilder f;  // 100,000 rows of 400 bytes: an XML of 45 MB
  f.Header("A", 1).Str("L").Int(100000);
  for (int c = 0; c < 21; ++c) f.Column(c == 1 ? "Title" : "", 0, "", "", 0, 0);
  for (int r = 0; r < 100000; ++r)
    f.Row(r, -1, {{1, "film " + std::to_string(r)}, {14, std::string(400, 'a' + r % 26)}}, 0);
  ScratchDir dir;
  WriteFile(dir / "big.vlf", f.bytes);
  const std::string tool = testutil::BinDir() + "/vlftool";
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"old.tc", {SIGINT, SIGTERM, SIGKILL}}, {"old.sqlite", {SIGINT, SIGTERM, SIGHUP}}};
  for (const auto& [target, signals] : cases)
  for (const int sig : signals) {
    SCOPED_TRACE(std::string(target) + ": " + strsignal(sig));
    WriteFile(dir / target, "earlier");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(dir.Path().c_str()) != 0) _exit(126);
      for (const int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
      execl(tool.c_str(), tool.c_str(), "convert", "big.vlf", target, nullptr);
      _exit(127);
    }
    // The bytes it has written so far (the XML into the pipe, the archive).
    const auto written = [&] {
      const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
      const size_t at = io.find("wchar: ");
      return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
    };
    while (written() < 8'000'000) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != 0) FAIL() << "the run ended early: " << status;
      usleep(1000);
    }
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the save ended before the signal: " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(ReadFile(dir / target), "earlier");
    EXPECT_EQ(ListDir(dir.Path()), (std::vector<std::string>{"big.vlf", target}));
    std::remove((dir / target).c_str());
  }
}

// In a read-only folder a writable file is rewritten in place. SIGTERM sent
// once its first bytes have changed waits until it is whole: the file is
// the new film list (or, had the signal come before, the old one), never a
// part. Run as the test user, since folder permissions do not bind root.
TEST(VlftoolRobustnessE2E, SigtermDuringAnInPlaceRewriteLeavesAWholeFile) {
  testutil::VlfBuilder f;  // an XML file of some 40 MB: the rewrite takes a while
  f.Header("new", 1).Str("L").Int(60000);
  for (int c = 0; c < 21; ++c) f.Column(c == 1 ? "Title" : "", 0, "", "", 0, 0);
  for (int r = 0; r < 60000; ++r) f.Row(r, -1, {{14, std::string(500, 'a' + r % 26)}}, 0);
  ScratchDir dir;
  testutil::MakeDir(dir / "ro");
  WriteFile(dir / "src.vlf", f.bytes);
  WriteFile(dir / "ro/out.xvlf", SmallXml());
  const std::string old_file = SmallXml();
  ASSERT_EQ(RunTool(dir, {"convert", "src.vlf", "new.xvlf"}).exit_code, 0);
  const std::string new_file = ReadFile(dir / "new.xvlf");
  testutil::GiveToTestUser(dir.Path());
  chmod((dir / "ro/out.xvlf").c_str(), 0666);
  chmod((dir / "ro").c_str(), 0555);
  const std::string tool = testutil::BinDir() + "/vlftool";
  const std::string out = dir / "ro/out.xvlf";
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const std::string seen = testutil::AsTestUser([&] {
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(tool.c_str(), tool.c_str(), "convert", (dir / "src.vlf").c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      // The first bytes change as the rewrite starts.
      std::string head(512, '\0');
      bool sent = false;
      int status = 0;
      while (!sent && waitpid(pid, &status, WNOHANG) == 0) {
        const int fd = open(out.c_str(), O_RDONLY);
        const ssize_t n = pread(fd, head.data(), head.size(), 0);
        close(fd);
        if (n > 0 && head.compare(0, static_cast<size_t>(n), old_file, 0, static_cast<size_t>(n)) != 0)
          sent = kill(pid, SIGTERM) == 0;
      }
      if (sent) waitpid(pid, &status, 0);
      const std::string file = ReadFile(out);
      return std::string(sent ? "signalled, " : "not signalled, ") +
             (file == old_file ? "old" : file == new_file ? "new" : "damaged");
    });
    EXPECT_TRUE(seen == "signalled, new" || seen == "signalled, old") << seen;
    WriteFile(out, old_file);
  }
  chmod((dir / "ro").c_str(), 0755);
  EXPECT_EQ(ListDir(dir / "ro"), std::vector<std::string>{"out.xvlf"});
}

// Blanks before the first significant byte, or between tokens, cost no
// memory (held by the hundred megabytes, then copied, they took three times
// their size), and a document that starts with blanks is read as JSON
// unless '<' follows them: its error is the JSON reader's, not that of a
// damaged binary file.
TEST(VlftoolRobustnessE2E, BlanksBeforeADocumentCostNoMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "the sanitizers' own memory hides the program's";
  ScratchDir dir;
  auto env = testutil::Utf8Env();
  env["V"] = std::string(kTime) + " -f %M -o peak " + testutil::BinDir() + "/vlftool";
  const struct {
    std::string script;
    std::string error;
  } cases[] = {
      {"{ head -c 128M /dev/zero | tr '\\0' ' '; printf x; } | $V convert - out.vlf",
       "vlftool: standard input: $: parse error"},
      {"{ head -c 128M /dev/zero | tr '\\0' '\\n'; } | $V convert - out.vlf",
       "vlftool: standard input: $: parse error"},
      {"{ head -c 128M /dev/zero | tr '\\0' ' '; printf x; } > blanks && $V convert blanks out.vlf",
       "vlftool: blanks: $: parse error"},
      // Between tokens the parser would keep the run with the next token.
      {"{ printf '{\"Autor\":'; head -c 128M /dev/zero | tr '\\0' ' '; printf x; } > middle && "
       "$V convert middle out.vlf",
       "vlftool: middle: $.Autor: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const RunResult run = testutil::Run("/bin/bash", {"-c", c.script}, dir.Path(), env);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    EXPECT_LT(PeakKib(dir / "peak"), 64 << 10);
  }
  EXPECT_FALSE(testutil::FileExists(dir / "out.vlf"));
}

}  // namespace
}  // namespace tools_robustness_e2e
