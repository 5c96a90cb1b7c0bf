// The input list: tag texts, disc types, bracket texts, and the record loop
// with its markers, title rules and grouping.
#include "converter/input_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "analysis/langs.h"
#include "platform/codepage.h"
#include "tests/synthetic.h"
#include "tests/testutil.h"

namespace converter {
namespace {

TEST(TagTextTest, TakesTextByFixedPositionUpToFirstClosingTag) {
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"<nameR>Title</nameR>", "Title"},
      {"  <nameR>Title</nameR>", "R>Title"},          // start does not follow an indent
      {"<nameR>Title", ""},                            // no closing tag
      {"</nameR><nameR>Title</nameR>", ""},            // closing tag too early
      {"<nameR></nameR>", ""},
      {"Title</nameR>", ""},                           // no opening tag
      {"<nameR>a</nameR>b</nameR>", "a"},
      {"<NAMER>Title</nameR>", ""},                    // exact case
      // The closing tag is the first one, however many "/" and "<" come before it.
      {"<nameR>a/b</nameR>", "a/b"},
      {"<nameR>a</</nameR>", "a</"},
      {"<nameR>/</nameR</nameR>", "/</nameR"},
      {"<nameR>x/</nameR", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TagText(c.line, "<nameR>", "</nameR>"), c.expected) << c.line;
  EXPECT_EQ(TagText("<sign>S-1</sign>", "<sign>", "</sign>"), "S-1");
  EXPECT_EQ(TagText("<obz>x</obz>", "<obz>", "</obz>"), "x");
}

TEST(GetDiscTypeTest, FirstTypeInFixedOrderExactCase) {
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"DVD9", "DVD-9"},          {"DVD-9", "DVD-9"},   {"DVD-5 DVD-9", "DVD-9"},
      {"DVD5", "DVD-5"},          {"DVD-10", "DVD-10"}, {"DVD10 DVD-5", "DVD-5"},
      {"dvd-9", ""},              {"", ""},             {"DVD-1", ""},
      // Overlapping and broken forms: every "DVD" is looked at, and only
      // one "-" may stand between it and the size.
      {"DVDVD9", "DVD-9"},        {"DVD--9", ""},       {"DVD-DVD5", "DVD-5"},
      {"DDVD-10", "DVD-10"},      {"DV D9", ""},        {"VD9 DVD", ""},
      {"DVD-10 DVD-1", "DVD-10"}, {"DVD", ""},          {"DVD-", ""},
      {"DVD1", ""},               {"DVD-105", "DVD-10"}, {"xDVD50", "DVD-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDiscType(c.line), c.expected) << c.line;
}

TEST(GetBracketTextTest, TextBetweenFirstBrackets) {
  struct Case {
    std::string line, expected;
  } cases[] = {
      {"<obz>x [16:9, PAL] y</obz>", "16:9, PAL"},
      {"<obz>x] y", "<obz>x"},       // "]" without "[": everything before it
      {"a] b [c", ""},               // "]" before "["
      {"no brackets", ""},
      {"only [ open", ""},
      {"[]", ""},
      {"[a] [b]", "a"},
      {"[a [b] c]", "a [b"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetBracketText(c.line), c.expected) << c.line;
}

// Builds an input list of records from (title, original title) pairs.
std::string Records(const std::vector<std::pair<std::string, std::string>>& titles) {
  std::vector<std::string> records;
  for (const auto& [r, o] : titles)
    records.push_back(testutil::InputRecord(r, o, "S" + std::to_string(records.size()), "<obz>d</obz>"));
  return testutil::InputList(records);
}

struct Loaded {
  TVTLists lists;
  TVTList* list = nullptr;
  std::vector<int32_t> progress;
  int32_t records = 0;
  bool found = false;
};

std::unique_ptr<Loaded> ReadAll(std::string text) {
  auto out = std::make_unique<Loaded>();
  out->list = out->lists.AddList(0, "list");
  InputListReader reader(LineReader::FromText(std::move(text)));
  out->found = reader.FindFirstRecord();
  if (out->found)
    out->records = reader.ReadRecords(*out->list, nullptr,
                                      [&](int32_t n) { out->progress.push_back(n); });
  return out;
}

TEST(ReadRecordsTest, GroupsRunsOfEqualTitlesUnderTheFirst) {
  auto r = ReadAll(Records({{"A", ""}, {"A", ""}, {"B", ""}, {"A", ""}, {"a", ""}}));
  TVTList& list = *r->list;
  ASSERT_EQ(list.RowCount(), 4);
  EXPECT_EQ(list.GetRow(0)->ID, 0);
  EXPECT_EQ(list.GetRow(0)->GroupID, -1);
  ASSERT_EQ(list.GetRow(0)->ChildCount(), 1);
  EXPECT_EQ(list.GetRow(0)->Child(0)->ID, 1);
  EXPECT_EQ(list.GetRow(0)->Child(0)->GroupID, 0);
  EXPECT_EQ(list.GetRow(1)->ID, 2);
  EXPECT_EQ(list.GetRow(2)->ID, 3);  // A again after B: a new head
  EXPECT_EQ(list.GetRow(2)->ChildCount(), 0);
  EXPECT_EQ(list.GetRow(3)->Cells[kTitle], "a");  // letter case counts
  EXPECT_EQ(list.MaxID, 4);
}

TEST(ReadRecordsTest, TitleRules) {
  auto r = ReadAll(Records({{"[music]", "Live"}, {"", "Orig"}, {"Rus", ""}, {"", ""},
                            {"[music]", ""}, {"[MUSIC]", "x"}}));
  TVTList& list = *r->list;
  struct Expect {
    std::string title, original, kind;
  } expected[] = {{"Live", "Live", "Music"}, {"Orig", "Orig", "Film"}, {"Rus", "Rus", "Film"},
                  {"", "", "Film"},          {"", "", "Music"},        {"[MUSIC]", "x", "Film"}};
  std::vector<TvtRow*> rows;
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t) { rows.push_back(const_cast<TvtRow*>(&row)); });
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i]->Cells[kTitle], expected[i].title) << i;
    EXPECT_EQ(rows[i]->Cells[kOriginalTitle], expected[i].original) << i;
    EXPECT_EQ(rows[i]->Cells[kKind], expected[i].kind) << i;
    EXPECT_EQ(rows[i]->Cells[kColour], "00FFFFFF") << i;
  }
}

TEST(ReadRecordsTest, FillsCellsFromTheDescriptionLine) {
  auto r = ReadAll(
      "<VeskList>\n<nameR>T</nameR>\n<nameO>O</nameO>\n<sign>VD-1</sign>\n"
      "pre <obz>text [16:9] DVD5</obz>\nline5\nline6\n"
      "<VeskList>\n<nameR>U</nameR>\n<nameO>O</nameO>\n<sign>VD-2</sign>\n"
      "no tag [4:3] DVD-10\nline5\nline6\n");
  TVTList& list = *r->list;
  ASSERT_EQ(list.RowCount(), 2);
  const auto& a = list.GetRow(0)->Cells;
  EXPECT_EQ(a[kSignature], "VD-1");
  EXPECT_EQ(a[kDescription], "obz>text [16:9] DVD5");  // fixed start, as if the tag began the line
  EXPECT_EQ(a[kDisc], "DVD-5");
  EXPECT_EQ(a[kVideo], "16:9");
  const auto& b = list.GetRow(1)->Cells;
  EXPECT_EQ(b[kDescription], "");
  EXPECT_EQ(b[kDisc], "DVD-10");
  EXPECT_EQ(b[kVideo], "4:3");
  for (int cell : {0, 3, 4, 6, 8, 9, 11, 12, 13, 15, 16, 18, 19, 21}) EXPECT_EQ(a[cell], "") << cell;
}

TEST(ReadRecordsTest, ProgressEveryTenthRecord) {
  std::vector<std::pair<std::string, std::string>> titles;
  for (int i = 0; i < 25; ++i) titles.push_back({"T" + std::to_string(i), ""});
  auto r = ReadAll(Records(titles));
  EXPECT_EQ(r->progress, (std::vector<int32_t>{10, 20}));
  EXPECT_EQ(r->records, 25);
  titles.resize(9);
  EXPECT_TRUE(ReadAll(Records(titles))->progress.empty());
}

TEST(ReadRecordsTest, MarkersAndLineStructure) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> titles;  // top-level and child rows in pre-order
  } cases[] = {
      {"lines before the first marker are passed over",
       "junk\n<VeskList> \n<nameR>X</nameR>\n<VeskList>\n<nameR>A</nameR>\n\n\n\n\n\n", {"A"}},
      {"end marker between records ends the list",
       Records({{"A", ""}}) + Records({{"B", ""}}), {"A"}},
      {"end marker as line 6 does not end the list",
       "<VeskList>\n<nameR>A</nameR>\n\n\n\n\n</ListAll>\n<VeskList>\n<nameR>B</nameR>\n\n\n\n\n\n",
       {"A", "B"}},
      {"marker as line 6 starts the next record at once",
       "<VeskList>\n<nameR>A</nameR>\n\n\n\n\n<VeskList>\n<nameR>B</nameR>\n\n\n\n\n\n", {"A", "B"}},
      {"marker among lines 1 to 5 is a record line; its record is skipped",
       "<VeskList>\n<nameR>A</nameR>\n\n<VeskList>\n<nameR>B</nameR>\n\n\nx\n<VeskList>\n"
       "<nameR>C</nameR>\n\n\n\n\n\n",
       {"A", "C"}},
      {"CR LF line ends", "<VeskList>\r\n<nameR>A</nameR>\r\n\r\n\r\n\r\n\r\n\r\n", {"A"}},
      {"byte 0x1A ends the input",
       "<VeskList>\n<nameR>A</nameR>\n\n\n\n\n\n\x1A<VeskList>\n<nameR>B</nameR>\n\n\n\n\n\n", {"A"}},
      {"record cut short by the end of the input still becomes a row",
       "<VeskList>\n<nameR>A</nameR>\n<nameO>B</nameO>\n<sign>S</sign>", {"A"}},
      {"marker on the last line reads no record", "x\n<VeskList>\n", {}},
  };
  for (const auto& c : cases) {
    auto r = ReadAll(c.text);
    std::vector<std::string> titles;
    ForEachRowPreOrder(*r->list, [&](const TvtRow& row, int32_t) { titles.emplace_back(row.Cells[kTitle]); });
    EXPECT_EQ(titles, c.titles) << c.name;
  }
}

TEST(ReadRecordsTest, RecordCutShortKeepsWhatItRead) {
  auto r = ReadAll("<VeskList>\n<nameR>A</nameR>\n<nameO>B</nameO>\n<sign>S</sign>\n");
  ASSERT_EQ(r->list->RowCount(), 1);
  const auto& cells = r->list->GetRow(0)->Cells;
  EXPECT_EQ(cells[kSignature], "S");
  EXPECT_EQ(cells[kKind], "Film");
  EXPECT_EQ(cells[kColour], "00FFFFFF");
}

// The input ending inside a record: the record is still converted, and the
// reader says which record it was and how many of its lines were missing.
TEST(ReadRecordsTest, InputEndingInsideARecordIsReported) {
  const std::string whole = "<VeskList>\n<nameR>A</nameR>\n<nameO>B</nameO>\n<sign>S</sign>\n"
                            "<obz>d</obz>\n<x/>\n</VeskList>";
  struct Case {
    const char* name;
    std::string text;
    std::optional<CutRecord> cut;
  } cases[] = {
      {"complete, last line with its line end", whole + "\n", std::nullopt},
      {"complete, last line without", whole, std::nullopt},
      {"complete, then the end marker", whole + "\n</ListAll>\n", std::nullopt},
      {"closing line missing", whole.substr(0, whole.rfind("</VeskList>")), CutRecord{1, "A", 1}},
      {"ends after the signature", whole.substr(0, whole.find("<obz>")), CutRecord{1, "A", 3}},
      {"ends inside the signature line, no line end",
       whole.substr(0, whole.find("</sign>")), CutRecord{1, "A", 3}},
      {"ends right after the marker of the second record",
       whole + "\n<VeskList>\nx", CutRecord{2, "", 5}},
      {"byte 0x1A inside the second record",
       whole + "\n<VeskList>\n<nameR>C</nameR>\n\x1A<nameO>D</nameO>\n\n\n\n\n",
       CutRecord{2, "C", 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVTLists lists;
    TVTList& list = *lists.AddList(0, "L");
    InputListReader reader(LineReader::FromText(c.text));
    ASSERT_TRUE(reader.FindFirstRecord());
    const int32_t records = reader.ReadRecords(list, nullptr, {});
    const std::optional<CutRecord>& cut = reader.Cut();
    EXPECT_EQ(records, c.cut ? c.cut->number : 1);
    ASSERT_EQ(cut.has_value(), c.cut.has_value());
    if (!cut) continue;
    EXPECT_EQ(cut->number, c.cut->number);
    EXPECT_EQ(cut->title, c.cut->title);
    EXPECT_EQ(cut->missing, c.cut->missing);
  }
  EXPECT_EQ(cp::Cp1251ToUtf8(CutRecordWarning("list-all.xml", CutRecord{12, testutil::W("Фильм"), 3})),
            "Внимание: list-all.xml обрывается внутри записи 12 \"Фильм\", недостающие строки: "
            "<obz>, 5-я, 6-я (закрывающая); они взяты пустыми");
  EXPECT_EQ(cp::Cp1251ToUtf8(CutRecordWarning("in.xml", CutRecord{1, "", 6})),
            "Внимание: in.xml обрывается внутри записи 1, недостающие строки: <nameR>, <nameO>, "
            "<sign>, <obz>, 5-я, 6-я (закрывающая); они взяты пустыми");
}


TEST(ReadRecordsTest, NoMarkerIsReported) {
  EXPECT_FALSE(ReadAll("")->found);
  EXPECT_FALSE(ReadAll("<ListAll>\n<veskList>\n</ListAll>\n")->found);
}

// The record loop that hands records on, with an analyser: records are read
// ahead a batch at a time, and their cells made on this thread or, with a
// second analyser, on two. It must give what the loop that reads, analyses
// and places one record after the other gives, and end as that one does.
struct Row {
  int32_t ID;
  int32_t GroupID;
  std::array<std::string, kColumnCount> Cells;
};

struct Streamed {
  std::vector<Row> rows;  // ID, GroupID and cells of each record handed on
  std::vector<int32_t> progress;
  int32_t records = -1;
  std::optional<CutRecord> cut;
  std::string error;
  size_t unmappable = 0, first_unmappable_line = 0;  // with a UTF-8 input
};

// A reader of `text`, UTF-8 or not.
LineReader Input(const std::string& text, bool utf8) {
  LineReader in = LineReader::FromText(text);
  if (utf8) in.DecodeUtf8();
  return in;
}

std::unique_ptr<TLangs> SampleLangs() {
  const std::string dir = testutil::SourceDir() + "/samples/";
  return TLangs::FromTexts(testutil::ReadFile(dir + "langs.txt"),
                           testutil::ReadFile(dir + "Transl.txt"),
                           testutil::ReadFile(dir + "manuf.txt"));
}

// `fail_at_record` and `fail_at_progress`: the callback throws there. The
// input read `block_bytes` at a time, decoded from UTF-8 with `utf8`.
Streamed Stream(const std::string& text, TLangs& langs, const LangsMaker& more_langs,
                int32_t fail_at_record = -1, int32_t fail_at_progress = -1,
                size_t block_bytes = InputListReader::kBlockBytes, bool utf8 = false) {
  Streamed out;
  InputListReader reader(Input(text, utf8), block_bytes);
  if (!reader.FindFirstRecord()) return out;
  try {
    out.records = reader.ReadRecords(
        &langs,
        [&](const Record& record) {
          Row& row = out.rows.emplace_back(Row{record.id, record.group_id, {}});
          for (size_t c = 0; c < row.Cells.size(); ++c) row.Cells[c] = record.cells[c];
          if (record.id == fail_at_record) throw std::runtime_error("record failed");
        },
        [&](int32_t n) {
          out.progress.push_back(n);
          if (n == fail_at_progress) throw std::runtime_error("progress failed");
        },
        more_langs);
  } catch (const std::runtime_error& e) {
    out.error = e.what();
  }
  out.cut = reader.Cut();
  out.unmappable = reader.Unmappable();
  out.first_unmappable_line = reader.FirstUnmappableLine();
  EXPECT_TRUE(langs.Streams().empty()) << "the analyser keeps a record's tracks";
  return out;
}

// The same from the loop that builds the film list, rows in pre-order.
Streamed Listed(const std::string& text, TLangs& langs, bool utf8 = false) {
  Streamed out;
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  InputListReader reader(Input(text, utf8));
  if (!reader.FindFirstRecord()) return out;
  out.records = reader.ReadRecords(list, &langs, [&](int32_t n) { out.progress.push_back(n); });
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t) {
    Row& copy = out.rows.emplace_back(Row{row.ID, row.GroupID, {}});
    for (size_t c = 0; c < copy.Cells.size(); ++c) copy.Cells[c].assign(row.Cells[c]);
  });
  out.cut = reader.Cut();
  out.unmappable = reader.Unmappable();
  out.first_unmappable_line = reader.FirstUnmappableLine();
  return out;
}

void ExpectSameRecords(const Streamed& streamed, const Streamed& listed) {
  EXPECT_EQ(streamed.records, listed.records);
  EXPECT_EQ(streamed.progress, listed.progress);
  ASSERT_EQ(streamed.rows.size(), listed.rows.size());
  for (size_t i = 0; i < listed.rows.size(); ++i) {
    EXPECT_EQ(streamed.rows[i].ID, listed.rows[i].ID) << i;
    EXPECT_EQ(streamed.rows[i].GroupID, listed.rows[i].GroupID) << i;
    EXPECT_EQ(streamed.rows[i].Cells, listed.rows[i].Cells) << i;
  }
  ASSERT_EQ(streamed.cut.has_value(), listed.cut.has_value());
  if (listed.cut) {
    EXPECT_EQ(streamed.cut->number, listed.cut->number);
    EXPECT_EQ(streamed.cut->title, listed.cut->title);
    EXPECT_EQ(streamed.cut->missing, listed.cut->missing);
  }
  EXPECT_EQ(streamed.unmappable, listed.unmappable);
  EXPECT_EQ(streamed.first_unmappable_line, listed.first_unmappable_line);
}

std::string GeneratedCatalogue(long records) {
  synthetic::Gen g(7);
  const auto langs = synthetic::Languages();
  std::string text;
  synthetic::Catalogue(g, records, 4, langs, synthetic::Surnames(g, 50),
                       synthetic::Companies(g, 50),
                       [&](std::string_view part) { text.append(part); });
  return text;
}

// `records` records in groups of two, each description `bytes` long, with a
// track, its codec and layout, a picture format and a disc type at its
// start.
std::string LongDescriptions(int records, size_t bytes) {
  std::string text;
  for (int i = 0; i < records; ++i) {
    std::string description = "Rus DD5.1 [16:9] DVD-9 ";
    description.resize(bytes, 'x');
    text += "<VeskList>\n<nameR>T" + std::to_string(i / 2) + "</nameR>\n<nameO>O</nameO>\n"
            "<sign>S</sign>\n<obz>" + description + "</obz>\n<x/>\n</VeskList>\n";
  }
  return text;
}

// The ways the loop can make cells: on the calling thread alone, on two
// threads, and on the calling thread alone because the second analyser could
// not be made.
std::vector<std::pair<const char*, LangsMaker>> Lanes(const TLangs& langs) {
  return {{"one thread", {}},
          {"two threads", [&langs] { return langs.Another(); }},
          {"no second analyser", []() -> std::unique_ptr<TLangs> { throw std::bad_alloc(); }}};
}

TEST(ReadRecordsInBatchesTest, SameRecordsAsOneAfterTheOther) {
  const auto langs = SampleLangs();
  const std::string sample = testutil::ReadFile(testutil::SourceDir() + "/samples/list-all.xml");
  const std::string record = "<VeskList>\n<nameR>A</nameR>\n<nameO>B</nameO>\n<sign>S</sign>\n"
                             "<obz>Rus DD5.1 [16:9] DVD-9</obz>\n<x/>\n</VeskList>\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"the sample", sample},
      {"one record", record},
      {"end marker between records", record + "</ListAll>\n" + record},
      {"marker as line 6", "<VeskList>\n<nameR>A</nameR>\n\n\n\n\n<VeskList>\n<nameR>B</nameR>\n"},
      {"marker on the last line", "x\n<VeskList>\n"},
      {"junk between records", record + "junk\n\n" + record + "junk"},
      {"cut short", record + "<VeskList>\n<nameR>C</nameR>\n<nameO>D"},
      // More records than the ring of batches holds, in groups.
      {"generated, 3000 records", GeneratedCatalogue(3000)},
      // Batches cut by their bytes, a few records each.
      {"descriptions of 300 KB", LongDescriptions(40, 300 << 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed listed = Listed(c.text, *langs);
    for (const auto& [lanes, more_langs] : Lanes(*langs)) {
      SCOPED_TRACE(lanes);
      const Streamed streamed = Stream(c.text, *langs, more_langs);
      EXPECT_EQ(streamed.error, "");
      ExpectSameRecords(streamed, listed);
    }
  }
}

// The input is read in blocks of whole lines, split into lines on either
// thread; only then are records told apart. Wherever a block ends (reads of
// a byte give blocks of one line each: every record's lines in several
// blocks), the records, cut record, progress and the count of characters
// CP1251 cannot hold (of the lines read: none after the end marker) are
// those of reading line by line.
TEST(ReadRecordsInBlocksTest, SameRecordsWhereverBlocksEnd) {
  const auto langs = SampleLangs();
  const std::string record = "<VeskList>\n<nameR>A</nameR>\n<nameO>B</nameO>\n<sign>S</sign>\n"
                             "<obz>Rus DD5.1 [16:9] DVD-9</obz>\n<x/>\n</VeskList>\n";
  std::string crlf;
  for (const char c : GeneratedCatalogue(200)) (c == '\n' && !crlf.ends_with('\r') ? crlf += "\r\n" : crlf += c);
  const std::string utf8_record =
      "<VeskList>\n<nameR>Фильм ★</nameR>\n<nameO>B</nameO>\n<sign>S</sign>\n"
      "<obz>Rus DD5.1 [16:9] DVD-9 漢字</obz>\n<x/>\n</VeskList>\n";
  const std::string utf8_cut = "<VeskList>\n<nameR>Ёж</nameR>\n<nameO>★";
  struct Case {
    const char* name;
    std::string text;
    bool utf8 = false;
  } cases[] = {
      {"generated, 300 records", GeneratedCatalogue(300)},
      {"CR LF, a CR last before the read ends", crlf},
      {"a description longer than a block", LongDescriptions(6, 3000)},
      {"cut short, the record over several blocks", record + record + "<VeskList>\n<nameR>C</nameR>\n<nameO>D"},
      {"cut short right after a marker", record + "<VeskList>\n"},
      {"marker as line 6, then the end", record + "<VeskList>\n<nameR>A</nameR>\n\n\n\n\n<VeskList>\n"},
      {"end marker between records", record + "</ListAll>\n" + record},
      {"end marker as the last line", record + "</ListAll>"},
      {"junk, empty lines and lone CRs between records",
       record + "junk\n\n\r\n" + record + "\r\n\n" + record + "junk"},
      {"byte 0x1A inside a record", record + "<VeskList>\n<nameR>C</nameR>\n\x1A<nameO>D\n\n\n\n"},
      {"byte 0x1A between records", record + "\x1A" + record},
      {"UTF-8, unmappable in records", "x ★\n" + utf8_record + utf8_record + utf8_cut, true},
      {"UTF-8, unmappable only after the end marker",
       "<?xml ?>\n" + record + "</ListAll>\n" + utf8_record, true},
      {"UTF-8, unmappable before the first marker only", "★\n" + record, true},
  };
  const size_t sizes[] = {1, 5, 64, 1000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed listed = Listed(c.text, *langs, c.utf8);
    for (const size_t size : sizes) {
      SCOPED_TRACE("reads of " + std::to_string(size));
      for (const auto& [lanes, more_langs] : Lanes(*langs)) {
        SCOPED_TRACE(lanes);
        const Streamed streamed = Stream(c.text, *langs, more_langs, -1, -1, size, c.utf8);
        EXPECT_EQ(streamed.error, "");
        ExpectSameRecords(streamed, listed);
      }
    }
  }
}

// A failure ends the loop where it would have ended it one record after the
// other: every record before it handed on, none after it, and the second
// thread stopped (the call returns).
TEST(ReadRecordsInBatchesTest, FailureEndsTheLoopInRecordOrder) {
  const auto langs = SampleLangs();
  // Batches of 128 records, eight of them in the ring.
  const std::string text = GeneratedCatalogue(3000);
  const int32_t total = Listed(text, *langs).records;
  ASSERT_GT(total, 2000);
  struct Case {
    const char* name;
    int32_t fail_at_record, fail_at_progress;
    size_t handed_on;  // records
  } cases[] = {
      {"handing on the first record", 0, -1, 1},
      {"handing on a record at the end of a batch", 127, -1, 128},
      {"handing on a record at the start of a batch", 128, -1, 129},
      {"handing on a record while later ones are read", 1500, -1, 1501},
      {"handing on the last record", total - 1, -1, static_cast<size_t>(total)},
      // Progress comes when record 10n is read, before its lines.
      {"reading the tenth record", -1, 10, 9},
      {"reading a record while the ring is full", -1, 2000, 1999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [lanes, more_langs] : Lanes(*langs)) {
      SCOPED_TRACE(lanes);
      const Streamed streamed =
          Stream(text, *langs, more_langs, c.fail_at_record, c.fail_at_progress);
      EXPECT_EQ(streamed.error, c.fail_at_record >= 0 ? "record failed" : "progress failed");
      ASSERT_EQ(streamed.rows.size(), c.handed_on);
      for (size_t i = 0; i < streamed.rows.size(); ++i)
        ASSERT_EQ(streamed.rows[i].ID, static_cast<int32_t>(i));
      if (c.fail_at_progress >= 0) {
        EXPECT_EQ(streamed.progress.back(), c.fail_at_progress);
      }
    }
  }
}

// Records handed on with what an encoder made of them on the lanes: the
// bytes of each record's own cells, whichever thread made them; a failure
// of the encoder comes with its record without ending the loop; cells too
// long to be held twice come unencoded.
TEST(ReadRecordsInBatchesTest, RecordsComeWithWhatTheEncoderMadeOfThem) {
  const auto langs = SampleLangs();
  // Cells joined by '|'; a title "T7" fails.
  const RecordEncoder encode = [](const filmfiles::CellViews& cells, std::string& out) {
    if (cells[kTitle] == "T7") throw std::runtime_error("cannot encode T7");
    for (const std::string_view cell : cells) (out += cell) += '|';
  };
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"generated, 3000 records", GeneratedCatalogue(3000)},
      // T7 among them; records of 300 KB are not encoded.
      {"descriptions of 100 KB", LongDescriptions(40, 100 << 10)},
      {"descriptions of 300 KB", LongDescriptions(12, 300 << 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed listed = Listed(c.text, *langs);
    for (const auto& [lanes, more_langs] : Lanes(*langs)) {
      SCOPED_TRACE(lanes);
      InputListReader reader(LineReader::FromText(c.text));
      ASSERT_TRUE(reader.FindFirstRecord());
      size_t n = 0;
      reader.ReadRecords(
          langs.get(),
          [&](const Record& record, const Encoded& encoded) {
            ASSERT_LT(n, listed.rows.size());
            const Row& expected = listed.rows[n++];
            EXPECT_EQ(record.id, expected.ID);
            size_t bytes = 0;
            for (const std::string_view cell : record.cells) bytes += cell.size();
            if (bytes > (256 << 10)) {
              EXPECT_FALSE(encoded.done) << record.id;
              return;
            }
            ASSERT_TRUE(encoded.done) << record.id;
            if (record.cells[kTitle] == "T7") {
              EXPECT_TRUE(encoded.failure) << record.id;
              EXPECT_EQ(encoded.bytes, "");
              return;
            }
            EXPECT_FALSE(encoded.failure) << record.id;
            std::string own;
            for (const std::string& cell : expected.Cells) (own += cell) += '|';
            EXPECT_EQ(encoded.bytes, own) << record.id;
          },
          {}, more_langs, encode);
      EXPECT_EQ(n, listed.rows.size());
    }
  }
}

}  // namespace
}  // namespace converter
