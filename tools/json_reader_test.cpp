// Reading the JSON of `dump` back: exactly what was dumped, from any key
// order and depth, and every kind of bad document refused at its JSON path.
#include "tools/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "tests/testutil.h"
#include "tools/json_writer.h"

using nlohmann::ordered_json;
using testutil::ScratchDir;
using testutil::W;

namespace {

std::string Dump(const TVTLists& lists) {
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  return out.str();
}

std::unique_ptr<TVTLists> Read(const std::string& json) {
  std::istringstream in(json);
  return vlftool::ReadJsonFilmList(in);
}

// The document read through a JsonFilmListStream of a file: whether it
// plays, and what it plays (or loads, when it does not) as dump writes it.
struct Streamed {
  bool playable;
  std::string dump;
};
Streamed Stream(const std::string& json) {
  ScratchDir dir;
  testutil::WriteFile(dir / "f.json", json);
  vlftool::JsonFilmListStream stream(std::make_unique<FileReader>(dir / "f.json"));
  std::ostringstream out;
  if (stream.Playable()) {
    vlftool::DumpWriter dump(out, stream.Lists().Autor);
    stream.Play(dump);
  } else {
    vlftool::WriteDump(*stream.Load(), out);
  }
  return {stream.Playable(), out.str()};
}

// The document read once, as `convert` into a file reads it: checked as it
// is played (JsonFilmListStream made `once`), played again into a new
// writer when the head taken before its rows does not hold, loaded when it
// cannot be played. `once` tells whether the first reading was committed.
struct ReadOnce {
  bool once;
  std::string dump;
};
ReadOnce Once(const std::string& json) {
  ScratchDir dir;
  testutil::WriteFile(dir / "f.json", json);
  vlftool::JsonFilmListStream stream(std::make_unique<FileReader>(dir / "f.json"), true);
  std::ostringstream out;
  bool once = false;
  if (stream.ReadOnce()) {
    std::ostringstream dropped;
    vlftool::DumpWriter dump(dropped, stream.Lists().Autor);
    once = stream.PlayOnce(dump);
    if (once) return {true, dropped.str()};
  }
  if (stream.Playable()) {
    vlftool::DumpWriter dump(out, stream.Lists().Autor);
    stream.Play(dump);
  } else {
    vlftool::WriteDump(*stream.Load(), out);
  }
  return {once, out.str()};
}

template <typename Reading>
std::string ErrorOf(const Reading& reading) {
  try {
    reading();
  } catch (const VeskError& e) {
    return e.what();
  }
  return "accepted";
}

// Everything a film list holds that a dump carries: both lists' every
// column field (column 21 included), IDs and GroupIDs that disagree with
// the tree, a MaxID below the IDs, all 256 CP1251 bytes, CR LF and "<br>".
std::unique_ptr<TVTLists> Tricky() {
  auto lists = std::make_unique<TVTLists>();
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  lists->Autor = W("Веск ") + all_bytes;
  TVTList& a = *lists->AddList(0, W("Сигнатуры"));
  for (int c = 0; c < kColumnCount; ++c) {
    TvtColumn& col = a.Columns(c);
    col.Name = c % 3 == 0 ? "" : W("Колонка ") + std::to_string(c);
    col.Type = static_cast<uint8_t>(c * 12);
    col.Width = c == 5 ? -7 : c * 100;
    col.Pattern = c == 2 ? all_bytes : "";
    col.ExtraText = c == 4 ? W("доп.\r\n<br>") : "";
    col.NamesWithDot = c % 2 == 0;
    col.SecondNames = c % 5 == 0;
  }
  TvtRow* p = a.NewRow();
  p->ID = 2147483647;
  p->Cells[0] = all_bytes;
  p->Cells[1] = "x\r\ny<br>z\rq\n";
  p->Cells[21] = W("только в памяти");
  TvtRow* c1 = a.NewRow(p);
  c1->ID = -1;
  c1->GroupID = -2147483647 - 1;
  c1->Cells[20] = "\t\x01\x7f\x98";
  TvtRow* g = a.NewRow(c1);
  g->ID = 0;
  a.NewRow()->ID = 7;
  a.MaxID = 3;
  TVTList& b = *lists->AddList(0, "");
  b.MaxID = -5;
  return lists;
}

std::string SaveBytes(TFilmListSerialiazer& serializer, const TVTLists& lists) {
  ScratchDir dir;
  serializer.Save(dir / "f", lists);
  return testutil::ReadFile(dir / "f");
}

TEST(JsonReader, GivesBackExactlyWhatWasDumped) {
  const auto original = Tricky();
  const std::string json = Dump(*original);
  const auto back = Read(json);
  EXPECT_EQ(Dump(*back), json);
  // What the dump does not show must not differ either: the files.
  TFilmListSerialiazerV2_1 binary;
  EXPECT_EQ(SaveBytes(binary, *back), SaveBytes(binary, *original));
  EXPECT_EQ(back->GetList(0)->MaxID, 3);
  EXPECT_EQ(back->GetList(0)->GetRow(0)->Child(0)->GroupID, -2147483647 - 1);
}

TEST(JsonReader, XmlFileBytesSurviveTheRoundTrip) {
  auto lists = Tricky();
  // XML cannot carry control bytes; everything else stays.
  lists->Autor = W("Веск");
  lists->GetList(0)->Columns(2).Pattern = "&<>\"'";
  lists->GetList(0)->GetRow(0)->Cells[0] = W("«ёЁ» \r\n\t <br> &amp;");
  lists->GetList(0)->GetRow(0)->Child(0)->Cells[20] = "\x98";
  lists->GetList(0)->GetRow(0)->Child(0)->ID = 5;  // the XML reader renumbers ID -1
  TFilmListXMLSerialiazerV2_1 xml;
  const std::string before = SaveBytes(xml, *lists);
  const auto loaded = xml.LoadFromMemory(before);
  EXPECT_EQ(SaveBytes(xml, *Read(Dump(*loaded))), before);
}

// Keys in another order, blanks and a byte-order mark change nothing.
TEST(JsonReader, KeysInAnyOrderAndBlanksBetweenTokens) {
  const auto original = Tricky();
  const std::string json = Dump(*original);
  ordered_json doc = ordered_json::parse(json);
  // Reverse the keys of every object, at every depth.
  std::vector<ordered_json*> todo = {&doc};
  while (!todo.empty()) {
    ordered_json* j = todo.back();
    todo.pop_back();
    if (j->is_object()) {
      ordered_json reversed = ordered_json::object();
      std::vector<std::string> keys;
      for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
      for (auto k = keys.rbegin(); k != keys.rend(); ++k) reversed[*k] = std::move((*j)[*k]);
      *j = std::move(reversed);
    }
    if (j->is_structured())
      for (auto& child : *j) todo.push_back(&child);
  }
  EXPECT_EQ(Dump(*Read("\xEF\xBB\xBF\r\n" + doc.dump(2) + "\n\n")), json);
}

TEST(JsonReader, DeepTreesWithoutRecursion) {
  constexpr int kDepth = 100000;
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* row = nullptr;
  for (int i = 0; i < kDepth; ++i) row = list.NewRow(row);
  const std::string json = Dump(lists);
  testutil::RunOnSmallStack([&] {
    const auto back = Read(json);
    int depth = 0;
    ForEachRowPreOrder(*back->GetList(0), [&](const TvtRow&, int32_t d) { depth = d; });
    EXPECT_EQ(depth, kDepth - 1);
  });
}

// A document of one list with one row (ID 9) and one child (ID 10), as the
// cases below change it.
ordered_json Small() {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  list.NewRow()->ID = 9;
  list.NewRow(list.GetRow(0))->ID = 10;
  list.MaxID = 10;
  return ordered_json::parse(Dump(lists));
}

TEST(JsonReader, BadDocumentsRefusedAtTheirPath) {
  using Change = void (*)(ordered_json&);
  const struct {
    const char* name;
    Change change;
    std::string message;
  } cases[] = {
      {"21 columns", [](ordered_json& j) { j["Lists"][0]["Columns"].erase(21); },
       "$.Lists[0].Columns: 22 columns expected, found 21"},
      {"23 columns",
       [](ordered_json& j) { j["Lists"][0]["Columns"].push_back(j["Lists"][0]["Columns"][0]); },
       "$.Lists[0].Columns[22]: more than 22 columns"},
      {"21 cells", [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Cells"].erase(0); },
       "$.Lists[0].Rows[0].Cells: 22 cells expected, found 21"},
      {"23 cells of a child",
       [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Children"][0]["Cells"].push_back(""); },
       "$.Lists[0].Rows[0].Children[0].Cells[22]: more than 22 cells"},
      {"a number as a cell", [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Cells"][5] = 5; },
       "$.Lists[0].Rows[0].Cells[5]: expected a text, found an integer"},
      {"a text as an ID", [](ordered_json& j) { j["Lists"][0]["Rows"][0]["ID"] = "9"; },
       "$.Lists[0].Rows[0].ID: expected an integer, found a text"},
      {"a fraction as an ID", [](ordered_json& j) { j["Lists"][0]["Rows"][0]["ID"] = 9.5; },
       "$.Lists[0].Rows[0].ID: expected an integer, found a number with a fraction"},
      {"null as a flag",
       [](ordered_json& j) { j["Lists"][0]["Columns"][3]["NamesWithDot"] = nullptr; },
       "$.Lists[0].Columns[3].NamesWithDot: expected true or false, found null"},
      {"ID beyond 32 bits",
       [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Children"][0]["ID"] = 2147483648LL; },
       "$.Lists[0].Rows[0].Children[0].ID: 2147483648 is outside 32 bits"},
      {"GroupID below 32 bits",
       [](ordered_json& j) { j["Lists"][0]["Rows"][0]["GroupID"] = -2147483649LL; },
       "$.Lists[0].Rows[0].GroupID: -2147483649 is outside 32 bits"},
      {"huge MaxID", [](ordered_json& j) { j["Lists"][0]["MaxID"] = 18446744073709551615ULL; },
       "$.Lists[0].MaxID: 18446744073709551615 is outside 32 bits"},
      {"Type 256", [](ordered_json& j) { j["Lists"][0]["Columns"][0]["Type"] = 256; },
       "$.Lists[0].Columns[0].Type: 256 is outside 0 to 255"},
      {"Type -1", [](ordered_json& j) { j["Lists"][0]["Columns"][0]["Type"] = -1; },
       "$.Lists[0].Columns[0].Type: -1 is outside 0 to 255"},
      {"a character CP1251 lacks",
       [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Cells"][3] = "a\u20ACb\u4E2D"; },
       "$.Lists[0].Rows[0].Cells[3]: the character U+4E2D cannot be written in CP1251"},
      // Two bytes of UTF-8, as Cyrillic takes, but not a CP1251 letter.
      {"a two-byte character CP1251 lacks",
       [](ordered_json& j) { j["Lists"][0]["Name"] = "\u0416\u00AB\u0100"; },
       "$.Lists[0].Name: the character U+0100 cannot be written in CP1251"},
      {"an emoji in the author", [](ordered_json& j) { j["Autor"] = "\U0001F600"; },
       "$.Autor: the character U+1F600 cannot be written in CP1251"},
      {"RowCount too high", [](ordered_json& j) { j["Lists"][0]["RowCount"] = 2; },
       "$.Lists[0]: RowCount is 2 but there are 1 top-level rows"},
      {"RowCount counting children too", [](ordered_json& j) { j["Lists"][0]["RowCount"] = 0; },
       "$.Lists[0]: RowCount is 0 but there are 1 top-level rows"},
      {"missing key", [](ordered_json& j) { j["Lists"][0]["Rows"][0].erase("GroupID"); },
       "$.Lists[0].Rows[0]: missing key \"GroupID\""},
      {"unknown key", [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Cels"] = 1; },
       "$.Lists[0].Rows[0].Cels: unknown key"},
      {"a list that is an array", [](ordered_json& j) { j["Lists"][0] = ordered_json::array(); },
       "$.Lists[0]: expected an object, found an array"},
      {"an array at the top", [](ordered_json& j) { j = ordered_json::array(); },
       "$: expected an object, found an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json doc = Small();
    ASSERT_NO_THROW(Read(doc.dump()));
    c.change(doc);
    // The check before a play, and the one of a play as read, refuse what
    // loading refuses, alike.
    EXPECT_EQ(ErrorOf([&] { Stream(doc.dump()); }), ErrorOf([&] { Read(doc.dump()); }));
    EXPECT_EQ(ErrorOf([&] { Once(doc.dump()); }), ErrorOf([&] { Read(doc.dump()); }));
    try {
      Read(doc.dump());
      ADD_FAILURE() << "accepted";
    } catch (const VeskError& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::kJson);
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// Faults of the JSON text itself, found by the parser, carry the path too.
TEST(JsonReader, MalformedTextRefusedAtItsPath) {
  const std::string good = Small().dump();
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", "$: parse error at line 1, column 1"},
      {"cut among the cells", good.substr(0, good.find("\"Cells\":[\"\",") + 12),
       "$.Lists[0].Rows[0].Cells[0]: parse error"},
      {"trailing garbage", good + "x", "$: parse error"},
      {"repeated key", R"({"Autor":"a","Autor":"b","Lists":[]})", "$.Autor: repeated key"},
      {"invalid UTF-8", "{\"Autor\":\"\xC0\xAF\",\"Lists\":[]}", "$.Autor: parse error"},
      {"lone surrogate", R"({"Autor":"\ud800","Lists":[]})", "$.Autor: parse error"},
      {"raw control character", "{\"Autor\":\"a\x01\",\"Lists\":[]}", "$.Autor: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { Stream(c.text); }), ErrorOf([&] { Read(c.text); }));
    EXPECT_EQ(ErrorOf([&] { Once(c.text); }), ErrorOf([&] { Read(c.text); }));
    try {
      Read(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const VeskError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find("[json.exception"), std::string::npos) << e.what();
    }
  }
}

// A run of blanks between tokens reaches the parser cut to its first 1,024
// bytes: the parser keeps what it reads before a token with the token, so a
// long run would cost its size in memory. The positions of errors count
// only what the parser saw: a run inside a text (escaped quotes do not end
// one) is never cut, and each token starts a new run.
TEST(JsonReader, LongBlankRunsCutBetweenTokensOnly) {
  const std::string blanks(3000, ' ');
  const std::string kept(1024, ' ');
  // A backslash as the last byte of the reader's first 64 KiB: the quote
  // after it, in the next block, does not end the text.
  const std::string long_text = std::string(65536 - 11, 'a') + "\\";
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"before a value", "{\"Autor\":" + blanks + "x",
       "$.Autor: parse error at line 1, column 1034: syntax error while parsing value - "
       "invalid literal; last read: '\"Autor\":" + kept + "x'"},
      {"of line ends", "{\"Autor\":" + std::string(2000, '\n') + "x",
       "$.Autor: parse error at line 1025, column 1: syntax error while parsing value - "
       "invalid literal; last read: '\"Autor\":" + [] {
         std::string s;
         for (int i = 0; i < 1024; ++i) s += "<U+000A>";
         return s;
       }() + "x'"},
      {"of mixed blanks", "{" + std::string(1500, '\t') + std::string(1500, '\r') + "x",
       "$: parse error at line 1, column 1026: syntax error while parsing object key - "
       "invalid literal; last read: '{" + [] {
         std::string s;
         for (int i = 0; i < 1024; ++i) s += "<U+0009>";
         return s;
       }() + "x'; expected string literal"},
      {"each token starts a run",
       "{" + blanks + "\"Autor\"" + blanks + ":" + blanks + "\"a\"" + blanks + "x",
       "$.Autor: parse error at line 1, column 4109: syntax error while parsing object - "
       "invalid literal; last read: '\"a\"" + kept + "x'; expected '}'"},
      {"inside a text", "{\"Autor\":\"" + blanks + "\x01",
       "$.Autor: parse error at line 1, column 3011: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; "
       "last read: '\"" + blanks + "<U+0001>'"},
      {"after an escaped quote", "{\"Autor\":\"\\\"" + blanks + "\x01",
       "$.Autor: parse error at line 1, column 3013: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; "
       "last read: '\"\\\"" + blanks + "<U+0001>'"},
      {"after an escaped backslash", "{\"Autor\":\"\\\\\"" + blanks + "x",
       "$.Autor: parse error at line 1, column 1038: syntax error while parsing object - "
       "invalid literal; last read: '\"\\\\\"" + kept + "x'; expected '}'"},
      {"after an escape across blocks", "{\"Autor\":\"" + long_text + "\"" + blanks + "\x01",
       "$.Autor: parse error at line 1, column 68538: syntax error while parsing value - "
       "invalid string: control character U+0001 (SOH) must be escaped to \\u0001; "
       "last read: '\"" + long_text + "\"" + blanks + "<U+0001>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { Read(c.text); }), c.message);
    EXPECT_EQ(ErrorOf([&] { Stream(c.text); }), c.message);
    EXPECT_EQ(ErrorOf([&] { Once(c.text); }), c.message);
  }
}

// A document whose rows have their ID, GroupID and Cells before their
// Children is played as it is read, whatever the order of the other keys;
// one row with its Children first makes the document one to load whole.
// Either way the film list is the one loading gives.
TEST(JsonFilmListStream, PlaysWhatLoadingGives) {
  const std::string tricky = Dump(*Tricky());
  const auto reorder = [&](const auto& change) {
    ordered_json doc = ordered_json::parse(tricky);
    change(doc);
    return doc.dump();
  };
  const auto reversed = [](ordered_json& object) {
    ordered_json r = ordered_json::object();
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) r[*k] = std::move(object[*k]);
    object = std::move(r);
  };
  TVTLists many;
  for (int i = 0; i < 300; ++i) many.AddList(0, "L" + std::to_string(i))->NewRow()->ID = i;
  TvtRow* row = nullptr;
  TVTLists chain;
  TVTList& list = *chain.AddList(0, "L");
  for (int i = 0; i < 100000; ++i) row = list.NewRow(row);
  const std::unique_ptr<TVTLists> one = Tricky();
  one->DeleteList(1);
  const std::string first_only = Dump(*one);
  // `once`: whether reading it once, as played, is the whole reading.
  const struct {
    const char* name;
    std::string json;
    bool playable;
    bool once;
  } cases[] = {
      {"as dumped", tricky, true, false},
      {"one list as dumped", first_only, true, true},
      {"blanks and a byte-order mark",
       "\xEF\xBB\xBF\r\n" + ordered_json::parse(first_only).dump(2) + "\n", true, true},
      {"heads' keys reversed, Rows first", reorder([&](ordered_json& j) {
         reversed(j);
         for (auto& l : j["Lists"]) reversed(l);
       }),
       true, false},
      {"the author after the lists", reorder([&](ordered_json& j) {
         ordered_json lists_first = ordered_json::object();
         lists_first["Lists"] = ordered_json::parse(first_only)["Lists"];
         lists_first["Autor"] = j["Autor"];
         j = std::move(lists_first);
       }),
       true, false},
      {"the rows before the columns", reorder([&](ordered_json& j) {
         j["Lists"].erase(1);
         ordered_json columns = j["Lists"][0]["Columns"];
         j["Lists"][0].erase("Columns");
         j["Lists"][0]["Columns"] = columns;
       }),
       true, false},
      {"a child's Children first", reorder([&](ordered_json& j) {
         reversed(j["Lists"][0]["Rows"][0]["Children"][0]);
       }),
       false, false},
      {"one list, a child's Children first", reorder([&](ordered_json& j) {
         j["Lists"].erase(1);
         reversed(j["Lists"][0]["Rows"][0]["Children"][0]);
       }),
       false, false},
      {"a chain of 100,000 rows", Dump(chain), true, true},
      {"300 lists", Dump(many), true, false},
      {"no list", Dump(TVTLists()), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Streamed streamed = Stream(c.json);
    EXPECT_EQ(streamed.playable, c.playable);
    EXPECT_TRUE(streamed.dump == Dump(*Read(c.json)));
    const ReadOnce once = Once(c.json);
    EXPECT_EQ(once.once, c.once);
    EXPECT_TRUE(once.dump == Dump(*Read(c.json)));
  }
}

// What a writer hears from a document read once: every call up to a fault,
// or a writer's own fault, which counts only once the document is found
// sound.
class Recorder final : public filmfiles::FilmListWriter {
 public:
  explicit Recorder(int fail_at_row = -1) : fail_at_row_(fail_at_row) {}
  void BeginList(const TVTList& head, int32_t rows) override {
    calls += "B(" + head.Name + "," + std::to_string(rows) + "," + std::to_string(head.MaxID) + ")";
  }
  void Row(const filmfiles::RowRecord& row, int32_t depth) override {
    if (rows_++ == fail_at_row_) throw VeskError(ErrorKind::kFileWrite, "out.x: No space left on device");
    calls += "R" + std::to_string(row.id) + "/" + std::to_string(depth);
  }
  void EndList() override { calls += "E"; }
  void Commit() override { calls += "C"; }
  std::string calls;

 private:
  int fail_at_row_;
  int rows_ = 0;
};

TEST(JsonFilmListStream, ReadOnceHandsRowsOnBeforeTheEndProvesThem) {
  using Change = void (*)(ordered_json&);
  const struct {
    const char* name;
    Change change;
    int fail_at_row;
    std::string calls;   // what the writer heard
    std::string result;  // "committed", "again" (to be played again) or the error
    bool input_failed;
  } cases[] = {
      {"sound", [](ordered_json&) {}, -1, "B(L,1,10)R9/0R10/1EC", "committed", false},
      {"RowCount too high", [](ordered_json& j) { j["Lists"][0]["RowCount"] = 2; }, -1,
       "B(L,2,10)R9/0R10/1", "$.Lists[0]: RowCount is 2 but there are 1 top-level rows", true},
      {"RowCount too low", [](ordered_json& j) { j["Lists"][0]["RowCount"] = 0; }, -1,
       "B(L,0,10)R9/0R10/1", "$.Lists[0]: RowCount is 0 but there are 1 top-level rows", true},
      // MaxID is the list's as stated: no row proves or disproves it.
      {"MaxID below the IDs", [](ordered_json& j) { j["Lists"][0]["MaxID"] = 3; }, -1,
       "B(L,1,3)R9/0R10/1EC", "committed", false},
      {"a fault in the last row",
       [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Children"][0]["Cels"] = 1; }, -1,
       "B(L,1,10)R9/0R10/1", "$.Lists[0].Rows[0].Children[0].Cels: unknown key", true},
      {"a second list", [](ordered_json& j) { j["Lists"].push_back(j["Lists"][0]); }, -1,
       "B(L,1,10)R9/0R10/1E", "again", false},
      {"a fault in the last row of a second list",
       [](ordered_json& j) {
         j["Lists"].push_back(j["Lists"][0]);
         j["Lists"][1]["Rows"][0]["Children"][0]["ID"] = "x";
       },
       -1, "B(L,1,10)R9/0R10/1E", "$.Lists[1].Rows[0].Children[0].ID: expected an integer, found a text",
       true},
      {"the writer fails", [](ordered_json&) {}, 0, "B(L,1,10)", "out.x: No space left on device",
       false},
      // The document's fault is the one told, as when it is checked first.
      {"the writer fails before a fault of the document",
       [](ordered_json& j) { j["Lists"][0]["Rows"][0]["Children"][0]["Cels"] = 1; }, 0,
       "B(L,1,10)", "$.Lists[0].Rows[0].Children[0].Cels: unknown key", true},
      {"the writer fails on a document to be played again",
       [](ordered_json& j) { j["Lists"].push_back(j["Lists"][0]); }, 1, "B(L,1,10)R9/0",
       "out.x: No space left on device", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json doc = Small();
    c.change(doc);
    ScratchDir dir;
    testutil::WriteFile(dir / "f.json", doc.dump());
    vlftool::JsonFilmListStream stream(std::make_unique<FileReader>(dir / "f.json"), true);
    ASSERT_TRUE(stream.ReadOnce());
    ASSERT_EQ(stream.Lists().ListCount(), 1);
    Recorder writer(c.fail_at_row);
    const std::string result = ErrorOf([&] {
      if (!stream.PlayOnce(writer)) throw VeskError(ErrorKind::kJson, "again");
    });
    EXPECT_EQ(writer.calls, c.calls);
    EXPECT_EQ(result == "accepted" ? "committed" : result, c.result);
    EXPECT_EQ(stream.InputFailed(), c.input_failed);
    if (c.result == "again") {
      // Checked whole now: both lists, each row counted, to be played.
      EXPECT_FALSE(stream.ReadOnce());
      EXPECT_EQ(stream.Lists().ListCount(), 2);
      EXPECT_EQ(stream.AllRows(1), 2);
      std::ostringstream out;
      vlftool::DumpWriter dump(out, stream.Lists().Autor);
      stream.Play(dump);
      EXPECT_EQ(ordered_json::parse(out.str()), doc);
    }
  }
}

}  // namespace
