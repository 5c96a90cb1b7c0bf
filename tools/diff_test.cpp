// Comparing two editions of a film list: which rows are added, removed and
// changed, how rows are matched, and the two reports.
#include "tools/diff.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "filmfiles/film_format.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tools/film_io.h"
#include "tools/filmlist_view.h"
#include "tests/testutil.h"

using testutil::W;

namespace {

struct R {
  int32_t id;
  std::string sign;   // UTF-8
  std::string title;  // UTF-8
  int parent = -1;    // index of an earlier row, -1 at top level
};

// A list like the converter's: title in 1, signature in 7.
std::unique_ptr<TVTLists> Edition(const std::vector<R>& rows, bool with_signature = true) {
  auto lists = std::make_unique<TVTLists>();
  lists->Autor = "Vesk";
  TVTList& list = *lists->AddList(0, W("Сигнатуры"));
  list.Columns(1).Name = W("Название");
  if (with_signature) list.Columns(7).Name = W("Сигнатура");
  std::vector<TvtRow*> made;
  for (const R& r : rows) {
    TvtRow* row = list.NewRow(r.parent < 0 ? nullptr : made[static_cast<size_t>(r.parent)]);
    row->ID = r.id;
    row->Cells[1] = W(r.title);
    row->Cells[7] = W(r.sign);
    made.push_back(row);
  }
  return lists;
}

std::string Text(const vlftool::FilmListDiff& diff) {
  std::ostringstream out;
  vlftool::WriteDiffText(diff, Console::Encoding::kUtf8, out);
  return out.str();
}

const std::vector<R> kOld = {
    {0, "VD-1", "Война и мир"}, {1, "VD-2", "Война и мир, диск 2", 0}, {2, "VD-3", "Зеркало"},
    {3, "VD-4", "Сад камней"}};

TEST(Diff, AddedRemovedChangedBySignatureWhateverTheIds) {
  // New edition: a row inserted first renumbers everything; VD-3 gone;
  // VD-4 retitled; VD-2 moved to the top level; VD-9 new.
  const std::vector<R> fresh = {{0, "VD-9", "Новинка"},
                                {1, "VD-1", "Война и мир"},
                                {2, "VD-2", "Война и мир, диск 2"},
                                {3, "VD-4", "Сад камней (реставрация)"}};
  const auto diff = vlftool::Compare(*Edition(kOld), *Edition(fresh), std::nullopt);
  EXPECT_FALSE(diff.Equal());
  EXPECT_EQ(Text(diff),
            "List 1 \"Сигнатуры\", rows keyed by Сигнатура\n"
            "  - \"VD-3\" (ID 2) \"Зеркало\"\n"
            "  + \"VD-9\" (ID 0) \"Новинка\"\n"
            "  ~ \"VD-2\" (ID 1 → 2)\n"
            "      parent: \"VD-1\" → (top level)\n"
            "  ~ \"VD-4\" (ID 3)\n"
            "      Название: \"Сад камней\" → \"Сад камней (реставрация)\"\n"
            "1 added, 1 removed, 2 changed\n");
}

TEST(Diff, EqualEditionsAndTheKeyChoice) {
  EXPECT_TRUE(vlftool::Compare(*Edition(kOld), *Edition(kOld), std::nullopt).Equal());
  EXPECT_EQ(Text(vlftool::Compare(*Edition(kOld), *Edition(kOld), std::nullopt)),
            "0 added, 0 removed, 0 changed: equal\n");
  // Without a signature column rows are matched by ID: the renumbered
  // edition then changes cells instead of adding rows.
  std::vector<R> renumbered = kOld;
  std::swap(renumbered[2].id, renumbered[3].id);
  const auto by_id = vlftool::Compare(*Edition(kOld, false), *Edition(renumbered, false), std::nullopt);
  EXPECT_EQ(by_id.lists[0].key_name, "ID");
  EXPECT_EQ(by_id.lists[0].changed.size(), 2u);
  EXPECT_TRUE(by_id.lists[0].added.empty());
  // By signature the same editions are equal; --key takes names, numbers, ID.
  EXPECT_TRUE(vlftool::Compare(*Edition(kOld), *Edition(renumbered), std::nullopt).Equal());
  for (const std::string key : {"сигнатура", "7"})
    EXPECT_TRUE(vlftool::Compare(*Edition(kOld), *Edition(renumbered), key).Equal()) << key;
  EXPECT_FALSE(vlftool::Compare(*Edition(kOld), *Edition(renumbered), "ID").Equal());
  EXPECT_EQ(vlftool::Compare(*Edition(kOld), *Edition(renumbered), "Название").lists[0].key_name,
            "Название");
  EXPECT_THROW(vlftool::Compare(*Edition(kOld), *Edition(kOld), "Режиссёр"), VeskError);
}

// A key twice in one edition is reported, and its rows are matched in
// order, never merged into one.
TEST(Diff, DuplicateKeysReportedAndMatchedInOrder) {
  const std::vector<R> old_rows = {{0, "VD-1", "A"}, {1, "VD-1", "B"}, {2, "VD-2", "C"}};
  const std::vector<R> new_rows = {{0, "VD-1", "A"}, {1, "VD-1", "B2"}, {2, "VD-1", "D"},
                                   {3, "VD-2", "C"}};
  const auto diff = vlftool::Compare(*Edition(old_rows), *Edition(new_rows), std::nullopt);
  EXPECT_EQ(Text(diff),
            "List 1 \"Сигнатуры\", rows keyed by Сигнатура\n"
            "  duplicate key \"VD-1\" in OLD: 2 rows (IDs 0, 1)\n"
            "  duplicate key \"VD-1\" in NEW: 3 rows (IDs 0, 1, 2)\n"
            "  + \"VD-1\" (ID 2) \"D\"\n"
            "  ~ \"VD-1\" (ID 1)\n"
            "      Название: \"B\" → \"B2\"\n"
            "1 added, 0 removed, 1 changed\n");
  // Duplicates alone do not make two equal editions differ.
  const auto same = vlftool::Compare(*Edition(old_rows), *Edition(old_rows), std::nullopt);
  EXPECT_TRUE(same.Equal());
  EXPECT_EQ(same.lists[0].duplicates.size(), 2u);
}

TEST(Diff, AuthorColumnsAndListsOnlyOneSideHas) {
  auto fresh = Edition(kOld);
  fresh->Autor = "Vesk 2";
  fresh->GetList(0)->Columns(3).Name = W("Год");
  fresh->GetList(0)->Columns(1).Width = 100;
  TVTList& extra = *fresh->AddList(0, "Extra");
  extra.NewRow()->ID = 1;
  const auto diff = vlftool::Compare(*Edition(kOld), *fresh, std::nullopt);
  EXPECT_EQ(Text(diff),
            "Author: \"Vesk\" → \"Vesk 2\"\n"
            "List 1 \"Сигнатуры\", rows keyed by Сигнатура\n"
            "  column 1: \"Название\" settings changed\n"
            "  column 3: \"\" → \"Год\"\n"
            "List 2 \"Extra\", rows keyed by ID\n"
            "  + \"1\" (ID 1) \"\"\n"
            "1 added, 0 removed, 0 changed\n");
  const auto json = nlohmann::json::parse([&] {
    std::ostringstream out;
    vlftool::WriteDiffJson(diff, out);
    return out.str();
  }());
  EXPECT_EQ(json["equal"], false);
  EXPECT_EQ(json["author"]["new"], "Vesk 2");
  EXPECT_EQ(json["lists"][0]["columns"][1]["new"], "Год");
  EXPECT_EQ(json["lists"][1]["added"][0]["id"], 1);
}

// The text report puts each text on one line as show does (OneLine), in
// quotes: a control character, CR LF or the byte 0x98 anywhere in a text,
// around runs of printable ASCII of any length, is rewritten as show
// rewrites it; everything else is decoded as it is.
TEST(Diff, TextReportQuotesTextsOnOneLine) {
  const std::vector<std::string> specials = {"\r\n", "\n", "\x01", "\x7f", "\x98", "\t",
                                             W("ё"), "\"\\"};
  for (const std::string& special : specials)
    for (const size_t at : {size_t{0}, size_t{3}, size_t{7}, size_t{8}, size_t{12}, size_t{16}}) {
      std::string text = std::string(17, 'x');
      text.insert(at, special);
      SCOPED_TRACE(testing::PrintToString(text));
      std::vector<R> fresh = kOld;
      fresh[2].title = "";
      auto old_lists = Edition(kOld);
      auto new_lists = Edition(fresh);
      old_lists->GetList(0)->GetRow(1)->Cells[1] = text;  // VD-3
      const std::string report = Text(vlftool::Compare(*old_lists, *new_lists, std::nullopt));
      const std::string expected =
          "      Название: \"" + cp::Cp1251ToUtf8(vlftool::OneLine(text)) + "\" → \"\"\n";
      EXPECT_NE(report.find(expected), std::string::npos) << report;
    }
}

TEST(Diff, JsonReportOfChangedCells) {
  std::vector<R> fresh = kOld;
  fresh[0].title = "Война и мир\r\n(2 диска)";
  const auto diff = vlftool::Compare(*Edition(kOld), *Edition(fresh), std::nullopt);
  std::ostringstream out;
  vlftool::WriteDiffJson(diff, out);
  EXPECT_EQ(out.str(),
            R"j({"equal":false,"lists":[{"list":1,"name":"Сигнатуры","key":"Сигнатура","columns":[],)j"
            R"j("removed":[],"added":[],"changed":[{"key":"VD-1","old_id":0,"new_id":0,"cells":[)j"
            R"j({"column":1,"name":"Название","old":"Война и мир","new":"Война и мир\r\n(2 диска)"}]}],)j"
            R"j("duplicates":[]}]})j"
            "\n");
}

// What the report names waits in memory and, past a megabyte, in a
// temporary file: every removed, added and changed row comes back whole and
// in order, a text of several megabytes too.
TEST(Diff, RowsReportedComeBackWholeAndInOrderHoweverLong) {
  std::vector<R> old_rows, new_rows;
  const auto title = [](int r, const char* edition) {
    return std::string(r == 1500 ? 5 << 20 : 2000 + r % 7, static_cast<char>('a' + r % 26)) +
           edition + std::to_string(r);
  };
  constexpr int kRows = 3000;
  for (int r = 0; r < kRows; ++r) {
    old_rows.push_back({r, "VD-" + std::to_string(r), title(r, "old")});
    if (r % 100 != 5) new_rows.push_back({r, "VD-" + std::to_string(r), title(r, "new")});
  }
  new_rows.push_back({kRows, "VD-new", title(kRows, "new")});
  const auto diff = vlftool::Compare(*Edition(old_rows), *Edition(new_rows), std::nullopt);
  const vlftool::ListDiff& d = diff.lists.at(0);
  ASSERT_EQ(d.removed.size(), size_t{kRows / 100});
  for (size_t i = 0; i < d.removed.size(); ++i) {
    const int r = static_cast<int>(i) * 100 + 5;
    EXPECT_EQ(d.removed[i].id, r);
    EXPECT_TRUE(d.removed[i].title == title(r, "old")) << r;
  }
  ASSERT_EQ(d.added.size(), 1u);
  EXPECT_EQ(d.added[0].key, "VD-new");
  ASSERT_EQ(d.changed.size(), size_t{kRows - kRows / 100});
  int r = 0;
  for (const vlftool::RowChange& c : d.changed) {
    if (r % 100 == 5) ++r;
    ASSERT_EQ(c.key, "VD-" + std::to_string(r));
    ASSERT_EQ(c.cells.size(), 1u);
    EXPECT_EQ(c.cells[0].column, 1);
    EXPECT_TRUE(c.cells[0].old_text == title(r, "old")) << r;
    EXPECT_TRUE(c.cells[0].new_text == title(r, "new")) << r;
    ++r;
  }
}

// Files are played twice (keys and digests, then the rows reported): a
// binary file read again as a stream, an XML file from the list it was
// loaded into; the same reports as of the loaded lists, for editions that
// move, duplicate, add, remove and change rows, change columns and the
// author, and have lists only one side has, by every kind of key.
TEST(Diff, FilesPlayedTwiceGiveTheReportsOfTheLoadedLists) {
  const std::vector<R> moved = {{0, "VD-1", "Война и мир"}, {1, "VD-2", "Война и мир, диск 2"},
                                {2, "VD-3", "Зеркало", 1}, {5, "VD-1", "Дубль"},
                                {7, "VD-9", "Новый"}};
  const auto extra = [](std::unique_ptr<TVTLists> lists) {
    lists->Autor = "Vesk 2";
    lists->GetList(0)->Columns(1).Type = 3;
    lists->GetList(0)->Columns(3).Name = W("Год");
    TVTList& more = *lists->AddList(0, "Extra");
    more.Columns(0).Name = "A";
    more.NewRow()->Cells[0] = "a";
    more.NewRow(more.NewRow())->Cells[0] = "b";
    return lists;
  };
  const struct {
    const char* name;
    std::unique_ptr<TVTLists> old_lists, new_lists;
  } cases[] = {
      {"moved, duplicated, added, removed", Edition(kOld), Edition(moved)},
      {"the other way", Edition(moved), Edition(kOld)},
      {"columns, author, a list more", Edition(kOld), extra(Edition(moved))},
      {"a list less", extra(Edition(kOld)), Edition(kOld)},
      {"equal", Edition(kOld), Edition(kOld)},
  };
  testutil::ScratchDir dir;
  for (const auto& c : cases) {
    for (const auto& [file_format, ext] : {std::pair{filmfiles::FileFormat::kBinary, ".vlf"},
                                           std::pair{filmfiles::FileFormat::kXml, ".xvlf"}}) {
      const filmfiles::FileFormat format = file_format;  // clang before 16 captures no binding
      const auto save = [&](const TVTLists& lists, const std::string& name) {
        filmfiles::MakeSerializer(format)->Save(dir / name, lists);
        // As read back: only what the file holds (a column's width is not).
        return vlftool::LoadFilmList(dir / name);
      };
      const std::string old_name = std::string("old") + ext;
      const std::string new_name = std::string("new") + ext;
      const auto old_lists = save(*c.old_lists, old_name);
      const auto new_lists = save(*c.new_lists, new_name);
      for (const std::optional<std::string>& key :
           {std::optional<std::string>(), std::optional<std::string>("ID"),
            std::optional<std::string>("1")}) {
        SCOPED_TRACE(std::string(c.name) + ", " + ext + ", key " + key.value_or("default"));
        const auto old_side = vlftool::OpenDiffSource(dir / old_name);
        const auto new_side = vlftool::OpenDiffSource(dir / new_name);
        const auto loaded = vlftool::Compare(*old_lists, *new_lists, key);
        const auto streamed = vlftool::Compare(*old_side, *new_side, key);
        EXPECT_EQ(Text(streamed), Text(loaded));
        std::ostringstream json_loaded, json_streamed;
        vlftool::WriteDiffJson(loaded, json_loaded);
        vlftool::WriteDiffJson(streamed, json_streamed);
        EXPECT_EQ(json_streamed.str(), json_loaded.str());
      }
    }
  }
}

}  // namespace
