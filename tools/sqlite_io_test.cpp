// Film lists as SQLite databases: everything comes back, edits made with SQL
// are read as such, misfits are refused naming table and row, the user's
// notes survive a new edition, and a failed save leaves the database as it
// was.
#include "tools/sqlite_io.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <climits>
#include <sstream>
#include <string>

#include "filmfiles/film_format.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/testutil.h"
#include "tools/film_io.h"
#include "tools/json_writer.h"

using testutil::W;

namespace {

std::string DumpText(const TVTLists& lists) {
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  return out.str();
}

// Everything a film list can hold: odd IDs and GroupIDs, every column
// field, every CP1251 byte, a deep tree, an empty list.
std::unique_ptr<TVTLists> AllAFilmListHolds() {
  auto lists = std::make_unique<TVTLists>();
  lists->Autor = W("Автор \"с кавычками\"");
  TVTList& list = *lists->AddList(0, W("Сигнатуры"));
  list.Columns(1).Name = W("Название");
  list.Columns(7).Name = W("Сигнатура");
  list.Columns(9).Name = W("Название");  // a name used twice
  TvtColumn& odd = list.Columns(3);
  odd.Width = -7;
  odd.Type = 255;
  odd.ExtraText = "extra\r\n";
  odd.Pattern = "a<b'\"";
  odd.NamesWithDot = true;
  odd.SecondNames = true;
  list.Columns(21).Name = "last";
  TvtRow* a = list.NewRow();
  a->Cells[1] = W("Тайна третьей планеты");
  a->Cells[7] = "VD-1";
  // Every byte: those an XML file can carry in a stored cell, the others
  // (and NUL) in cell 21, which only memory and the database hold.
  std::string text = "\t\r\n";
  std::string control("nul\0", 4);
  for (int b = 1; b < 256; ++b)
    (b < 0x20 ? control : text).push_back(static_cast<char>(b));
  a->Cells[20] = text;
  a->Cells[21] = control;
  TvtRow* b = list.NewRow(a);
  b->Cells[7] = "VD-1-2";
  b->GroupID = 77;  // kept as stored, not the parent's ID
  TvtRow* c = list.NewRow(b);
  c->ID = -1;  // stored as such, not replaced by the next free one
  TvtRow* d = list.NewRow();
  d->ID = INT_MIN;
  d->GroupID = INT_MAX;
  list.MaxID = 1000;
  lists->AddList(0, "");  // no rows
  return lists;
}

// Runs SQL on a database as a user's sqlite3 session would.
void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

std::string QuerySql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string out;
  sqlite3_exec(
      db, sql.c_str(),
      [](void* o, int n, char** values, char**) {
        auto& text = *static_cast<std::string*>(o);
        for (int i = 0; i < n; ++i) text += std::string(i ? "|" : "") + (values[i] ? values[i] : "~");
        text += "\n";
        return 0;
      },
      &out, nullptr);
  sqlite3_close(db);
  return out;
}

TEST(SqliteFilmList, EverythingComesBackAndSavesToTheSameBytes) {
  testutil::ScratchDir dir;
  const auto lists = AllAFilmListHolds();
  vlftool::WriteSqliteFilmList(*lists, dir / "a.sqlite");
  EXPECT_TRUE(vlftool::IsSqliteFile(dir / "a.sqlite"));
  const auto back = vlftool::ReadSqliteFilmList(dir / "a.sqlite");
  EXPECT_EQ(DumpText(*back), DumpText(*lists));
  // Read from memory, as standard input is, the same.
  EXPECT_EQ(DumpText(*vlftool::ReadSqliteImage(testutil::ReadFile(dir / "a.sqlite"), "x")),
            DumpText(*lists));
  for (const auto format : {filmfiles::FileFormat::kBinary, filmfiles::FileFormat::kXml}) {
    filmfiles::MakeSerializer(format)->Save(dir / "1", *lists);
    filmfiles::MakeSerializer(format)->Save(dir / "2", *back);
    EXPECT_EQ(testutil::ReadFile(dir / "1"), testutil::ReadFile(dir / "2"));
  }
}

TEST(SqliteFilmList, SchemaForPeopleViewsAndCaseBlindFullTextSearch) {
  testutil::ScratchDir dir;
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), dir / "a.sqlite");
  const std::string db = dir / "a.sqlite";
  EXPECT_EQ(QuerySql(db, "PRAGMA user_version"), "2\n");
  // Named columns under their names; the second "Название" by its column.
  EXPECT_EQ(QuerySql(db, "SELECT ID, parent_ID, \"Название\", \"Сигнатура\" FROM list_1"),
            "1|~|Тайна третьей планеты|VD-1\n2|1||VD-1-2\n-1|2||\n-2147483648|~||\n");
  EXPECT_EQ(QuerySql(db, "SELECT count(*) FROM pragma_table_info('list_1') "
                      "WHERE name = 'Название (9)'"),
            "1\n");
  for (const char* query : {"ТАЙНА", "тайна", "Планеты"})
    EXPECT_EQ(QuerySql(db, std::string("SELECT rowid FROM rows_fts WHERE rows_fts MATCH '") + query +
                            "'"),
              "1\n")
        << query;
  // An edit made later is found too (the triggers keep the index).
  RunSql(db, "UPDATE rows SET c1 = 'Зеркало' WHERE row = 4");
  EXPECT_EQ(QuerySql(db, "SELECT rowid FROM rows_fts WHERE rows_fts MATCH 'зеркало'"), "4\n");
}

// The index is built beside the rows once the last list's columns are
// known: from the first row for one list, from the rows already written for
// the lists before the last, and at Commit() without lists. Each way, FTS5's
// own check finds it agreeing with the rows, and every list's rows are found.
TEST(SqliteFilmList, FullTextIndexAgreesWithTheRowsHoweverTheListsCome) {
  struct Case {
    const char* what;
    int lists;
    int rows_per_list;  // past a few batches of rows handed to the index
  };
  const Case cases[] = {{"one list", 1, 1000}, {"rows in two lists", 2, 700}, {"no list", 0, 0}};
  testutil::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVTLists lists;
    for (int l = 0; l < c.lists; ++l) {
      TVTList& list = *lists.AddList(0, "L" + std::to_string(l));
      list.Columns(1).Name = W("Название");
      list.Columns(7).Name = W("Сигнатура");
      list.Columns(14).Name = W("Описание");  // not indexed
      for (int r = 0; r < c.rows_per_list; ++r) {
        TvtRow* row = list.NewRow();
        row->Cells[1] = W(r % 100 == 7 ? "Тайна планеты" : "Фильм") + " " + std::to_string(r);
        row->Cells[7] = "VD-" + std::to_string(l) + "-" + std::to_string(r);
        row->Cells[14] = W("описание");
      }
    }
    const std::string db = dir / "fts.sqlite";
    vlftool::WriteSqliteFilmList(lists, db);
    RunSql(db, "INSERT INTO rows_fts(rows_fts, rank) VALUES('integrity-check', 1)");
    const int per_list = c.rows_per_list / 100;
    EXPECT_EQ(QuerySql(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH 'тайна'"),
              std::to_string(per_list * c.lists) + "\n");
    EXPECT_EQ(QuerySql(db, "SELECT count(*) FROM rows_fts WHERE rows_fts MATCH 'ОПИСАНИЕ'"), "0\n");
    if (c.lists == 2) {
      EXPECT_EQ(QuerySql(db, "SELECT r.c7 FROM rows_fts JOIN rows r ON r.row = rows_fts.rowid "
                             "WHERE rows_fts MATCH '\"vd 1 607\"'"),
                "VD-1-607\n");
    }
    EXPECT_EQ(DumpText(*vlftool::ReadSqliteFilmList(db)), DumpText(lists));
  }
}

TEST(SqliteFilmList, EditsMadeWithSqlAreReadAsTheEditedList) {
  testutil::ScratchDir dir;
  const std::string db = dir / "a.sqlite";
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), db);
  RunSql(db,
      "UPDATE rows SET c1 = 'Новое' WHERE row = 1;"
      "DELETE FROM rows WHERE row = 3;"
      // Only what a person would give: the next ID and the parent's ID
      // come from the list.
      "INSERT INTO rows(list, parent, c7) VALUES(1, 1, 'VD-1-3');"
      "INSERT INTO rows(list, c1) VALUES(2, 'Вставка');");
  const auto lists = vlftool::ReadSqliteFilmList(db);
  const TVTList& list = *lists->GetList(0);
  ASSERT_EQ(list.RowCount(), 2);
  const TvtRow& a = *list.GetRow(0);
  EXPECT_EQ(a.Cells[1], W("Новое"));
  ASSERT_EQ(a.ChildCount(), 2);
  EXPECT_EQ(a.Child(0)->ChildCount(), 0);
  EXPECT_EQ(a.Child(1)->Cells[7], "VD-1-3");
  EXPECT_EQ(a.Child(1)->ID, 1001);  // MaxID was 1000
  EXPECT_EQ(a.Child(1)->GroupID, a.ID);
  const TVTList& second = *lists->GetList(1);
  ASSERT_EQ(second.RowCount(), 1);
  EXPECT_EQ(second.GetRow(0)->Cells[1], W("Вставка"));
  EXPECT_EQ(second.GetRow(0)->ID, 1);  // after MaxID 0
  EXPECT_EQ(second.GetRow(0)->GroupID, -1);
}

TEST(SqliteFilmList, MisfitsAreRefusedNamingTableRowAndWhy) {
  struct Case {
    const char* what;
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      {"missing table", "DROP TABLE columns", "table columns: missing"},
      {"missing column", "ALTER TABLE rows DROP COLUMN c5", "table rows: no such column: c5"},
      {"schema version to come", "PRAGMA user_version = 3", "schema version 3"},
      {"no schema version", "PRAGMA user_version = 0", "schema version 0"},
      {"text CP1251 cannot hold", "UPDATE rows SET c3 = '日本' WHERE row = 2",
       "table rows, row 2: c3 holds 2 character(s) that CP1251 cannot hold"},
      {"not UTF-8", "UPDATE rows SET c3 = CAST(x'C0FF' AS TEXT) WHERE row = 2",
       "table rows, row 2: c3 is not UTF-8"},
      {"parent that does not exist", "UPDATE rows SET parent = 99 WHERE row = 2",
       "table rows, row 2: parent 99 is not a row of list 1"},
      {"parent after its child", "UPDATE rows SET parent = 4 WHERE row = 2",
       "table rows, row 2: parent 4 is not a row of list 1 before this one"},
      {"unknown list", "UPDATE rows SET list = 9 WHERE row = 4",
       "table rows, row 4: list 9 is not in table lists"},
      {"ID beyond 32 bits", "UPDATE rows SET id = 4294967296 WHERE row = 1",
       "table rows, row 1: id 4294967296 is outside"},
      {"column out of range",
       "PRAGMA ignore_check_constraints = ON; UPDATE columns SET col = 30 WHERE list = 1 AND col = 3",
       "table columns, row 4: col 30 is outside 0 to 21"},
      {"a view instead of a table",
       "ALTER TABLE lists RENAME TO l2; CREATE VIEW lists AS SELECT * FROM l2",
       "table lists: not a plain table"},
  };
  testutil::ScratchDir dir;
  const std::string good = dir / "good.sqlite";
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), good);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string db = dir / "bad.sqlite";
    testutil::WriteFile(db, testutil::ReadFile(good));
    RunSql(db, c.sql);
    try {
      vlftool::ReadSqliteFilmList(db);
      ADD_FAILURE() << "read";
    } catch (const VeskError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // Converted into a file, a database is read as it is written: the same
    // refusal, found before or while the rows go out, names the input and
    // leaves the file that was there.
    for (const auto format : {vlftool::OutputFormat::kVlf, vlftool::OutputFormat::kSqlite}) {
      const std::string out =
          dir / (format == vlftool::OutputFormat::kVlf ? "out.vlf" : "out.sqlite");
      testutil::WriteFile(out, "before");
      // Which file an error is about: the output once the input is read,
      // the input again when it fails after all.
      std::string named = db;
      try {
        vlftool::ConvertFilmList(
            db, format, out, [&] { named = out; }, {}, [&] { named = db; });
        ADD_FAILURE() << "converted";
      } catch (const VeskError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        EXPECT_EQ(e.File(), db);
      }
      EXPECT_EQ(named, db);
      EXPECT_EQ(testutil::ReadFile(out), "before");
    }
  }
  EXPECT_EQ(testutil::ListDir(dir.Path()),
            (std::vector<std::string>{"bad.sqlite", "good.sqlite", "out.sqlite", "out.vlf"}));
}

// A database converted into a file is played as it is read when its rows
// come in the tree's order, and read whole when an edit placed a row
// elsewhere; either way the output is that of the film list read whole:
// the same rows in the same order, the IDs given to rows inserted without
// one, the GroupIDs of rows inserted without one, and each list's MaxID.
TEST(SqliteFilmList, ConversionPlayedAsReadGivesWhatReadingWholeGives) {
  const std::pair<const char*, const char*> cases[] = {
      {"as written", ""},
      {"rows inserted in order without ID or GroupID",
       "INSERT INTO rows(row, list, parent, c7) VALUES(5, 1, 4, 'VD-9');"
       "INSERT INTO rows(row, list, id, parent) VALUES(6, 1, 5000, 5);"
       "INSERT INTO rows(row, list, parent) VALUES(7, 1, 4);"
       "INSERT INTO rows(row, list, id) VALUES(8, 1, -1);"
       "INSERT INTO rows(row, list) VALUES(9, 1);"
       "INSERT INTO rows(row, list, c1) VALUES(10, 2, 'Вставка')"},
      {"a child inserted under an earlier row",
       "INSERT INTO rows(list, parent, c7) VALUES(1, 1, 'VD-1-3')"},
      {"a row of the first list after the second's",
       "INSERT INTO rows(row, list) VALUES(10, 2); INSERT INTO rows(row, list) VALUES(11, 1)"},
      {"rows deleted and renumbered",
       "DELETE FROM rows WHERE row = 3; UPDATE rows SET row = row + 100, parent = parent + 100"},
      {"IDs near the largest",
       "UPDATE lists SET max_id = 2147483647 WHERE list = 2; INSERT INTO rows(list) VALUES(2);"
       "INSERT INTO rows(list) VALUES(2)"},
  };
  testutil::ScratchDir dir;
  const std::string good = dir / "good.sqlite";
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), good);
  for (const auto& [what, sql] : cases) {
    SCOPED_TRACE(what);
    const std::string db = dir / "edited.sqlite";
    testutil::WriteFile(db, testutil::ReadFile(good));
    RunSql(db, sql);
    const auto whole = vlftool::ReadSqliteFilmList(db);
    for (const auto format :
         {vlftool::OutputFormat::kVlf, vlftool::OutputFormat::kXvlf, vlftool::OutputFormat::kCsv}) {
      vlftool::WriteFilmList(*whole, format, {}, dir / "whole");
      vlftool::ConvertFilmList(db, format, dir / "played", [] {});
      EXPECT_EQ(testutil::ReadFile(dir / "played"), testutil::ReadFile(dir / "whole"))
          << static_cast<int>(format);
    }
  }
}

// The rows are read on a thread of their own ahead of the writer: a writer
// that fails (a full disk) stops that reading wherever it is and gets its
// own error back, and one that takes every row gets them all in order.
TEST(SqliteFilmList, PlayedRowsStopWithAWriterThatFails) {
  struct Counting final : filmfiles::FilmListWriter {
    int64_t fail_at;
    int64_t rows = 0;
    std::string signatures;
    explicit Counting(int64_t at) : fail_at(at) {}
    void BeginList(const TVTList&, int32_t) override {}
    void Row(const filmfiles::RowRecord& row, int32_t) override {
      if (++rows == fail_at) throw std::runtime_error("disk full");
      signatures += std::string(row.cells[7]) + ",";
    }
    void EndList() override {}
    void Commit() override {}
  };
  constexpr int kRows = 5000;  // many batches ahead of the writer
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  list.Columns(7).Name = W("Сигнатура");
  std::string all;
  for (int r = 0; r < kRows; ++r) {
    list.NewRow()->Cells[7] = "VD-" + std::to_string(r);
    all += "VD-" + std::to_string(r) + ",";
  }
  testutil::ScratchDir dir;
  vlftool::WriteSqliteFilmList(lists, dir / "a.sqlite");
  for (const int64_t fail_at : {int64_t{1}, int64_t{300}, int64_t{kRows}, int64_t{-1}}) {
    SCOPED_TRACE(fail_at);
    const auto stream = vlftool::OpenSqliteStream(dir / "a.sqlite");
    ASSERT_TRUE(stream->Playable());
    Counting writer(fail_at);
    if (fail_at < 0) {
      stream->Play(writer);
      EXPECT_EQ(writer.signatures, all);
    } else {
      EXPECT_THROW(stream->Play(writer), std::runtime_error);
      EXPECT_EQ(writer.rows, fail_at);
    }
  }
}

// Damage that only the integrity check finds (a page of the full-text
// index, which the rows do not need) fails a conversion whose rows were
// already written, and writes nothing.
TEST(SqliteFilmList, DamageFoundBesideTheRowsWritesNothing) {
  testutil::ScratchDir dir;
  const std::string db = dir / "a.sqlite";
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), db);
  const std::string page =
      QuerySql(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'rows_fts_data'");
  const std::string size = QuerySql(db, "PRAGMA page_size");
  std::string bytes = testutil::ReadFile(db);
  const size_t at = (std::stoul(page) - 1) * std::stoul(size);
  ASSERT_LT(at, bytes.size());
  bytes[at] = '\x7F';  // no page type
  testutil::WriteFile(db, bytes);
  for (const auto format : {vlftool::OutputFormat::kCsv, vlftool::OutputFormat::kSqlite}) {
    const std::string out = dir / "out";
    testutil::WriteFile(out, "before");
    try {
      vlftool::ConvertFilmList(db, format, out, [] {});
      ADD_FAILURE() << "converted";
    } catch (const VeskError& e) {
      EXPECT_NE(std::string(e.what()).find("damaged database"), std::string::npos) << e.what();
      EXPECT_EQ(e.File(), db);
    }
    EXPECT_EQ(testutil::ReadFile(out), "before");
  }
  EXPECT_EQ(testutil::ListDir(dir.Path()), (std::vector<std::string>{"a.sqlite", "out"}));
}

TEST(SqliteFilmList, DamagedOrForeignFilesAreErrorsNotCrashes) {
  testutil::ScratchDir dir;
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), dir / "good.sqlite");
  const std::string good = testutil::ReadFile(dir / "good.sqlite");
  std::string scribbled = good;
  for (size_t i = 4096; i < scribbled.size(); i += 97) scribbled[i] = static_cast<char>(i);
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", good.substr(0, 6000)},
      {"scribbled over", scribbled},
      {"header only", good.substr(0, 100)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    testutil::WriteFile(dir / "bad.sqlite", bytes);
    EXPECT_THROW(vlftool::ReadSqliteFilmList(dir / "bad.sqlite"), VeskError);
    EXPECT_THROW(vlftool::ReadSqliteImage(bytes, "x"), VeskError);
  }
  // Another program's database.
  RunSql(dir / "other.db", "CREATE TABLE t(x)");
  EXPECT_THROW(vlftool::ReadSqliteFilmList(dir / "other.db"), VeskError);
}

TEST(SqliteFilmList, NotesSurviveANewEditionAndFailuresLeaveTheDatabase) {
  testutil::ScratchDir dir;
  const std::string db = dir / "films.sqlite";
  vlftool::WriteSqliteFilmList(*AllAFilmListHolds(), db);
  EXPECT_EQ(QuerySql(db, "SELECT count(*) FROM notes"), "0\n");
  RunSql(db,
      "ALTER TABLE notes ADD COLUMN box TEXT;"
      "INSERT INTO notes(signature, owned, box) VALUES('VD-1', 1, 'A');"
      "INSERT INTO notes(signature) VALUES('VD-GONE');");
  // The next edition: VD-1 is still there, retitled.
  auto next = AllAFilmListHolds();
  next->GetList(0)->GetRow(0)->Cells[1] = W("Переиздание");
  vlftool::WriteSqliteFilmList(*next, db);
  EXPECT_EQ(QuerySql(db, "SELECT * FROM notes ORDER BY signature"), "VD-1|1|~|~|~|~|~|A\nVD-GONE|~|~|~|~|~|~|~\n");
  EXPECT_EQ(QuerySql(db, "SELECT \"Название\", owned, box FROM list_1 WHERE \"Сигнатура\" = 'VD-1'"),
            "Переиздание|1|A\n");
  EXPECT_EQ(QuerySql(db, "SELECT signature FROM notes_orphans"), "VD-GONE\n");
  EXPECT_EQ(DumpText(*vlftool::ReadSqliteFilmList(db)), DumpText(*next));

  // A save that fails halfway (the writer dropped before Commit) leaves the
  // database and its notes as they were, and nothing beside them.
  const std::string before = testutil::ReadFile(db);
  {
    const auto writer = vlftool::OpenSqliteWriter(db, "x", 1);
    writer->BeginList(*AllAFilmListHolds()->GetList(0), -1);
  }
  EXPECT_EQ(testutil::ReadFile(db), before);
  EXPECT_EQ(testutil::ListDir(dir.Path()), std::vector<std::string>{"films.sqlite"});

  // A database vlftool did not write is not replaced.
  RunSql(dir / "own.db", "CREATE TABLE mine(x); INSERT INTO mine VALUES(1)");
  const std::string own = testutil::ReadFile(dir / "own.db");
  EXPECT_THROW(vlftool::WriteSqliteFilmList(*next, dir / "own.db"), VeskError);
  EXPECT_EQ(testutil::ReadFile(dir / "own.db"), own);
}

}  // namespace
