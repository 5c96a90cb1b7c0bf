/*
 * Checks the binary film-list serializer against files assembled by hand, so a mistake made alike
 * in saving and loading cannot cancel itself out. The fixture holds a scratch directory, one path
 * in it and one serializer; tests either save a list and compare the bytes on disk, or write bytes
 * and load them, expecting a film list or a VeskError. Later sections start from a small sound
 * file and damage it: cut short, lengthened, or with one length or count replaced. The last test
 * nests rows very deeply on a small stack to show that the depth of a file costs no stack.
 */
#include "filmfiles/vlf_serializer.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/int_text.h"
#include "tests/testutil.h"
#include "tests/vlf_bytes.h"

namespace {

using testutil::Le;
using testutil::ListDir;
using testutil::ReadFile;
using testutil::ScratchDir;
using testutil::VlfBuilder;
using testutil::RunOnSmallStack;
using testutil::W;
using testutil::WriteFile;


class VlfTest : public testing::Test {
 protected:
  // Goes through the disk, so what is compared is the finished file. It uses the same path as Put,
  // so a call replaces whatever the test loaded or saved there before.
  std::string Saved(const TVTLists& lists) {
    serializer_.Save(path_, lists);
    return ReadFile(path_);
  }
  // A fresh file each time: rewriting a truncated one makes some file
  // systems flush it to disk on close, which is slow on a busy machine.
  void Put(const std::string& bytes) {
    // The result is ignored on purpose: on the first call of a test there is usually no file to
    // remove.
    unlink(path_.c_str());
    WriteFile(path_, bytes);
  }
  // An exception from Load is not caught here and fails the test. An OnProgress set by the test
  // stays on the serializer for later calls.
  std::unique_ptr<TVTLists> Loaded(const std::string& bytes) {
    Put(bytes);
    return serializer_.Load(path_);
  }
  // The VeskError that loading `bytes` throws; fails the test when none does.
  VeskError LoadError(const std::string& bytes) {
    Put(bytes);
    try {
      serializer_.Load(path_);
    } catch (const VeskError& e) {
      return e;
    }
    // FAIL() returns without a value and so cannot be used in a function that returns one. The
    // failure is recorded here and an error of kind kInternal is returned, which also fails a
    // caller's check for a damaged or malformed file.
    ADD_FAILURE() << "loaded without an error";
    return VeskError(ErrorKind::kInternal, "");
  }

  // Must stay declared before path_, whose initializer uses it; members are initialized in order
  // of declaration.
  ScratchDir dir_;
  std::string path_ = dir_ / "vesk.vlf";
  TFilmListSerialiazerV2_1 serializer_;
};

// ------------------------------------------------------------ exact layout

TEST_F(VlfTest, EmptyFilmListIsSixteenBytes) {
  TVTLists lists;
  // The length 16 has to be given because a string built from the literal alone would end at the
  // first zero byte, after 8. The bytes are 8 of magic, 4 for the empty author's length and 4 for
  // the list count.
  EXPECT_EQ(Saved(lists), std::string("vlf v2.1\0\0\0\0\0\0\0\0", 16));
}

// An empty column takes 4 (Name) + 1 (Type) + 4 (ExtraText) + 4 (Pattern) + 1 + 1 (the two flags)
// = 15 bytes, and only 21 of a list's 22 columns are stored.
TEST_F(VlfTest, ListWithoutRowsHasTwentyOneEmptyColumnsOfFifteenBytes) {
  TVTLists lists;
  lists.AddList(0, "A");
  const std::string expected = std::string("vlf v2.1\0\0\0\0\x01\0\0\0", 16) +
                               std::string("\x01\0\0\0" "A", 5) + std::string(4, '\0') +
                               std::string(21 * 15, '\0');
  EXPECT_EQ(Saved(lists), expected);
}

TEST_F(VlfTest, RowWithIdFiveIsOneHundredBytes) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "A");
  auto row = std::make_unique<TvtRow>();
  // AddRow keeps an ID set beforehand, where NewRow hands out the next one. GroupID is left alone
  // and is expected in the file as "-1".
  row->ID = 5;
  list.AddRow(std::move(row));
  const std::string file = Saved(lists);
  // The literals are split before "5" and "0" because a digit right after \0 would be read as part
  // of the octal escape. The sum is 5 (ID) + 6 (GroupID) + 84 (21 empty cells) + 5 (child count) =
  // 100.
  const std::string row_bytes = std::string("\x01\0\0\0" "5", 5) + std::string("\x02\0\0\0-1", 6) +
                                std::string(21 * 4, '\0') + std::string("\x01\0\0\0" "0", 5);
  ASSERT_EQ(row_bytes.size(), 100u);
  // Has to stop the test on failure: with a file under 100 bytes the subtraction below would wrap
  // around and substr would throw.
  ASSERT_EQ(file.size(), 16 + 5 + 4 + 21 * 15 + 100);
  EXPECT_EQ(file.substr(file.size() - 100), row_bytes);
  // Offset 21 is the 16-byte file head plus the 5 bytes of the list name "A".
  EXPECT_EQ(file.substr(21, 4), Le(1));  // the list's row count
}

// A film list using every stored field: the file matches the hand-made
// layout byte for byte, and loading it restores every stored field.
class RichFilmList : public VlfTest {
 protected:
  // Builds the film list and, independently, the bytes it must give. The two halves describe the
  // same data, so a change to one needs the matching change in the other.
  void SetUp() override {
    lists_.Autor = W("Автор");
    TVTList& sig = *lists_.AddList(0, W("Сигнатуры"));
    TvtColumn& col = sig.Columns(3);
    col.Name = W("Название");
    // A value above 127 would come back negative if the byte were read as signed.
    col.Type = 0xFE;
    col.ExtraText = "extra\r\n";
    col.Pattern = "<br>";
    col.NamesWithDot = true;
    col.Width = 120;                    // not stored
    sig.Columns(20).SecondNames = true;
    sig.Columns(21).Name = "invisible";  // not stored
    TvtRow* head = sig.NewRow();         // 1
    head->Cells[0] = W("Ёжик в тумане");
    head->Cells[4] = "line one\r\nline two";
    head->Cells[20] = "last stored";
    head->Cells[21] = "not stored";
    TvtRow* child = sig.NewRow(head);    // 2
    // Differs from the parent's ID, 1, to show that nesting comes from row order and child counts,
    // while GroupID is merely carried along.
    child->GroupID = 77;                 // restored as stored
    auto deepest = std::make_unique<TvtRow>();
    // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit an
    // int. AddRow gives this row the GroupID 2 of its parent, as the expected bytes below show.
    deepest->ID = -2147483647 - 1;  // kept by AddRow, MaxID unchanged
    sig.AddRow(std::move(deepest), child);
    sig.NewRow(head);                    // 3
    sig.NewRow();                        // 4
    lists_.AddList(0, "empty");

    // The list head is spelled out field by field because columns 3 and 20 are not empty. The 2
    // counts only the top-level rows, 1 and 4; the other three are reached through child counts.
    expected_.Header(W("Автор"), 2).Str(W("Сигнатуры")).Int(2);
    for (int c = 0; c < 21; ++c) {
      if (c == 3)
        expected_.Column(W("Название"), 0xFE, "extra\r\n", "<br>", 1, 0);
      else if (c == 20)
        expected_.Column("", 0, "", "", 0, 1);
      else
        expected_.Column();
    }
    std::vector<std::string> cells(21);
    cells[0] = W("Ёжик в тумане");
    cells[4] = "line one<br>line two";
    cells[20] = "last stored";
    // Rows follow in depth-first order: row 1 announces two children, the first of them, row 2,
    // brings its own child, and only then comes row 3, the second child.
    expected_.Row("1", "-1", "2", cells)
        .Row("2", "77", "1")
        .Row("-2147483648", "2", "0")
        .Row("3", "1", "0")
        .Row("4", "-1", "0")
        .List("empty", 0);
  }

  TVTLists lists_;
  VlfBuilder expected_;
};

TEST_F(RichFilmList, IsWrittenByteForByte) { EXPECT_EQ(Saved(lists_), expected_.bytes); }

TEST_F(RichFilmList, LoadsBackEveryStoredField) {
  // Loads the hand-made bytes rather than a saved file, so this test does not depend on Save being
  // right.
  const auto loaded = Loaded(expected_.bytes);
  EXPECT_EQ(loaded->Autor, W("Автор"));
  ASSERT_EQ(loaded->ListCount(), 2);
  const TVTList& sig = *loaded->GetList(0);
  EXPECT_EQ(sig.Name, W("Сигнатуры"));
  // The file stores 21 columns; loading adds the last one, which has no name, as checked below.
  EXPECT_EQ(sig.ColumnCount(), 22);
  const TvtColumn& col = sig.Columns(3);
  EXPECT_EQ(col.Name, W("Название"));
  EXPECT_EQ(col.Type, 0xFE);
  EXPECT_EQ(col.ExtraText, "extra\r\n");  // only cells are converted
  EXPECT_EQ(col.Pattern, "<br>");
  EXPECT_TRUE(col.NamesWithDot);
  EXPECT_FALSE(col.SecondNames);
  EXPECT_EQ(col.Width, 0);
  EXPECT_TRUE(sig.Columns(20).SecondNames);
  EXPECT_EQ(sig.Columns(21).Name, "");

  // The row and child counts are asserted, not just expected, because the lines after them reach
  // into those rows.
  ASSERT_EQ(sig.RowCount(), 2);
  const TvtRow& head = *sig.GetRow(0);
  EXPECT_EQ(head.ID, 1);
  EXPECT_EQ(head.GroupID, -1);
  EXPECT_EQ(head.Cells[0], W("Ёжик в тумане"));
  EXPECT_EQ(head.Cells[4], "line one\r\nline two");
  EXPECT_EQ(head.Cells[20], "last stored");
  EXPECT_EQ(head.Cells[21], "");
  ASSERT_EQ(head.ChildCount(), 2);
  EXPECT_EQ(head.Child(0)->ID, 2);
  EXPECT_EQ(head.Child(0)->GroupID, 77);
  ASSERT_EQ(head.Child(0)->ChildCount(), 1);
  EXPECT_EQ(head.Child(0)->Child(0)->ID, -2147483647 - 1);
  EXPECT_EQ(head.Child(0)->Child(0)->GroupID, 2);
  EXPECT_EQ(head.Child(1)->ID, 3);
  EXPECT_EQ(head.Child(1)->GroupID, 1);
  EXPECT_EQ(sig.GetRow(1)->ID, 4);
  // The row with the smallest integer as its ID leaves the maximum at 4.
  EXPECT_EQ(sig.MaxID, 4);
  // Compares addresses: the lookup by ID has to give the very row that hangs in the tree, not an
  // equal one.
  EXPECT_EQ(sig.FindRow(3), head.Child(1));

  EXPECT_EQ(loaded->GetList(1)->Name, "empty");
  EXPECT_EQ(loaded->GetList(1)->RowCount(), 0);

  // Written again, the loaded film list gives the same bytes.
  EXPECT_EQ(Saved(*loaded), expected_.bytes);
}

// ---------------------------------------------------------- line breaks

TEST_F(VlfTest, LineBreaksInCellsBecomeBrTagsAndBack) {
  // Only the pair CR LF is converted; a lone CR or LF stays. In "\r\r\n\n" the first CR is
  // followed by another CR and is kept, the middle pair becomes "<br>", and the last LF is kept.
  const struct {
    std::string memory;
    std::string stored;
  } written[] = {
      {"a\r\nb", "a<br>b"},
      {"a\rb\nc", "a\rb\nc"},
      {"\r\n\r\n", "<br><br>"},
      {"\r\r\n\n", "\r<br>\n"},
      {"\n\r", "\n\r"},
      {"x\r\n", "x<br>"},
  };
  for (const auto& c : written) {
    SCOPED_TRACE(c.memory);
    EXPECT_EQ(vlf::CellToFile(c.memory), c.stored);
    TVTLists lists;
    // The same text also goes through Save, which shows that the serializer applies the conversion
    // to cells.
    lists.AddList(0, "L")->NewRow()->Cells[7] = c.memory;
    VlfBuilder expected;
    std::vector<std::string> cells(21);
    cells[7] = c.stored;
    expected.Header("", 1).List("L", 1).Row("1", "-1", "0", cells);
    EXPECT_EQ(Saved(lists), expected.bytes);
  }

  // Reading has its own table because the conversion is not reversible: a cell that held a literal
  // "<br>" comes back as CR LF. Only the exact lower-case tag counts. In "<br<br>>" the scan
  // passes the unfinished "<br", replaces the whole tag after it and does not look at the result
  // again, which gives "<br\r\n>".
  const struct {
    std::string stored;
    std::string memory;
  } read[] = {
      {"x<br>y<br>", "x\r\ny\r\n"},
      {"<BR><Br><br/><br />< br>", "<BR><Br><br/><br />< br>"},
      {"<br<br>>", "<br\r\n>"},
      {"<br><br>", "\r\n\r\n"},
      {"<b", "<b"},
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(vlf::CellFromFile(c.stored), c.memory);
    VlfBuilder file;
    std::vector<std::string> cells(21);
    // Cell 20 is the last one stored, so the conversion is shown to reach the end of the row.
    cells[20] = c.stored;
    file.Header("", 1).List("L", 1).Row("1", "-1", "0", cells);
    EXPECT_EQ(Loaded(file.bytes)->GetList(0)->GetRow(0)->Cells[20], c.memory);
  }
}

TEST_F(VlfTest, NamesAndAuthorKeepTheirBytes) {
  TVTLists lists;
  lists.Autor = "a\r\nb<br>";
  TVTList& list = *lists.AddList(0, "x\r\ny<br>");
  list.Columns(0).Name = "c\r\nd<br>";
  const auto loaded = Loaded(Saved(lists));
  EXPECT_EQ(loaded->Autor, "a\r\nb<br>");
  EXPECT_EQ(loaded->GetList(0)->Name, "x\r\ny<br>");
  EXPECT_EQ(loaded->GetList(0)->Columns(0).Name, "c\r\nd<br>");
}

// ---------------------------------------------------------- saving

TEST_F(VlfTest, SavingOverALongerFileLeavesOnlyTheNewContent) {
  // Far longer than the 440 bytes saved next, so leftovers of the old content would show in the
  // size.
  WriteFile(path_, std::string(100000, 'x'));
  TVTLists lists;
  lists.AddList(0, "A")->NewRow();
  const std::string file = Saved(lists);
  EXPECT_EQ(file.size(), 16 + 5 + 4 + 21 * 15 + 100u);
  EXPECT_EQ(file.substr(0, 8), "vlf v2.1");
  // The directory must hold just the target, with no temporary file left beside it.
  EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{"vesk.vlf"});
}

TEST_F(VlfTest, FailedSavesNameTheFileAndLeaveNothingBehind) {
  TVTLists lists;
  testutil::MakeDir(dir_ / "folder.vlf");
  // The first target is an existing directory, the second lies in a directory that does not exist.
  // Both give the same message, unlike the read-only file further down.
  for (const std::string& target : {dir_ / "folder.vlf", dir_ / "missing/vesk.vlf"}) {
    SCOPED_TRACE(target);
    try {
      serializer_.Save(target, lists);
      ADD_FAILURE() << "saved";
    } catch (const VeskError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot create file " + target);
    }
  }
  EXPECT_EQ(ListDir(dir_.Path()), std::vector<std::string>{"folder.vlf"});

  WriteFile(path_, "earlier");
  testutil::GiveToTestUser(dir_.Path());  // root passes permission checks
  chmod(path_.c_str(), 0444);
  EXPECT_EQ(testutil::AsTestUser([&] {
              // The error is turned into its text inside the callback, so that the comparison
              // outside needs only a string. The text returned when nothing is thrown cannot match
              // the expected message.
              try {
                serializer_.Save(path_, lists);
              } catch (const VeskError& e) {
                return std::string(e.what());
              }
              return std::string("saved over a read-only file");
            }),
            "Cannot open file " + path_);
  EXPECT_EQ(ReadFile(path_), "earlier");
}

// ---------------------------------------------------------- loading

TEST_F(VlfTest, AnyEightBytesAreAcceptedAsTheMagic) {
  // Each magic has exactly eight bytes: Load ignores their values, but the fields after them still
  // start at offset 8.
  for (const std::string& magic : {std::string("XXXXXXXX"), std::string(8, '\0'),
                                  std::string("vlf v9.9"), std::string("\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8")}) {
    VlfBuilder file;
    file.Header("me", 1, magic).List("L", 1).Row("3", "-1", "0");
    const auto loaded = Loaded(file.bytes);
    EXPECT_EQ(loaded->Autor, "me");
    EXPECT_EQ(loaded->GetList(0)->GetRow(0)->ID, 3);
  }
}

TEST_F(VlfTest, MaxIdIsTheGreatestStoredIdOfEachList) {
  VlfBuilder file;
  // In list "a" the greatest ID belongs to a child and is followed by a smaller one, so neither
  // the top-level rows alone nor the last row would give 9. The other lists hold no ID above 0,
  // and their maximum stays 0.
  file.Header("", 4)
      .List("a", 2).Row("3", "-1", "1").Row("9", "3", "0").Row("4", "-1", "0")
      .List("b", 2).Row("-1", "-1", "0").Row("-1", "-1", "0")
      .List("c", 1).Row("-7", "-1", "0")
      .List("d", 1).Row("0", "-1", "0");
  const auto loaded = Loaded(file.bytes);
  ASSERT_EQ(loaded->ListCount(), 4);
  EXPECT_EQ(loaded->GetList(0)->MaxID, 9);
  EXPECT_EQ(loaded->GetList(1)->MaxID, 0);
  EXPECT_EQ(loaded->GetList(2)->MaxID, 0);
  EXPECT_EQ(loaded->GetList(3)->MaxID, 0);
  // IDs are restored as stored, not handed out.
  EXPECT_EQ(loaded->GetList(1)->GetRow(1)->ID, -1);
  // Capacity follows the stored count of top-level rows, 2, although the list holds three rows in
  // all.
  EXPECT_EQ(loaded->GetList(0)->Capacity(), 2);
  // The next new row follows the greatest ID.
  EXPECT_EQ(loaded->GetList(0)->NewRow()->ID, 10);
}

TEST_F(VlfTest, ChildCountOfZeroOrLessGivesNoChildren) {
  for (const char* count : {"0", "-1", "-2147483648"}) {
    SCOPED_TRACE(count);
    VlfBuilder file;
    // The second row shows that reading goes on right behind the first one, with nothing taken as
    // its child.
    file.Header("", 1).List("L", 2).Row("1", "-1", count).Row("2", "-1", "0");
    const auto loaded = Loaded(file.bytes);
    const TVTList& list = *loaded->GetList(0);
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_EQ(list.GetRow(0)->ChildCount(), 0);
    EXPECT_EQ(list.GetRow(1)->ID, 2);
  }
}

TEST_F(VlfTest, NegativeOrZeroListCountGivesNoLists) {
  for (int32_t count : {0, -1}) {
    VlfBuilder file;
    file.Header("a", count);
    EXPECT_EQ(Loaded(file.bytes)->ListCount(), 0);
  }
}

TEST_F(VlfTest, ProgressCountsTopLevelRowsInHundredths) {
  // The number of calls is rows / step with step = max(1, rows / 100), both in whole numbers. For
  // 250 rows step is 2 and gives 125 calls; for 199 it is 1 and gives 199; for 1099 it is 10 and
  // gives 109.
  const struct {
    int32_t rows;
    int32_t calls;  // values 1..calls
  } cases[] = {{1000, 100}, {99, 99}, {0, 0}, {250, 125}, {50, 50},
               {1, 1},      {100, 100}, {199, 199}, {200, 100}, {1099, 109}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    VlfBuilder file;
    file.Header("", 1).List("L", c.rows);
    for (int32_t i = 1; i <= c.rows; ++i) {
      file.Row(std::to_string(i), "-1", i == 1 ? "2" : "0");
      if (i == 1) file.Row("100000", "1", "0").Row("100001", "1", "0");  // children do not count
    }
    std::vector<int32_t> values;
    // Set anew in each pass before loading, because the callback refers to a vector that lives
    // only for that pass.
    serializer_.OnProgress = [&](int32_t v) { values.push_back(v); };
    const auto loaded = Loaded(file.bytes);
    std::vector<int32_t> expected;
    for (int32_t v = 1; v <= c.calls; ++v) expected.push_back(v);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(loaded->GetList(0)->RowCount(), c.rows);
  }
}

TEST_F(VlfTest, ProgressStartsAgainWithEveryListAndIsOptional) {
  VlfBuilder file;
  file.Header("", 2).List("a", 3).Row("1", "-1", "0").Row("2", "-1", "0").Row("3", "-1", "0")
      .List("b", 2).Row("1", "-1", "0").Row("2", "-1", "0");
  std::vector<int32_t> values;
  serializer_.OnProgress = [&](int32_t v) { values.push_back(v); };
  Loaded(file.bytes);
  // With fewer than 200 rows the step is 1, so the lists of 3 and 2 rows report 1 to 3 and then 1
  // to 2.
  EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 3, 1, 2}));
  serializer_.OnProgress = nullptr;
  EXPECT_EQ(Loaded(file.bytes)->GetList(1)->RowCount(), 2);
}

TEST_F(VlfTest, MalformedNumberTextsStopTheLoadNamingTheText) {
  // These files have a sound layout, and only the text of a number is wrong, so the kind is
  // kConvert and not kDamagedFile. 2147483648 is one more than the largest 32-bit integer; a blank
  // or a plus sign is refused as well. The last case stores W() text but expects the plain literal
  // in the message.
  const struct {
    const char* name;
    std::string id, group, children, shown;
  } cases[] = {
      {"empty ID", "", "-1", "0", ""},
      {"letters in ID", "1a", "-1", "0", "1a"},
      {"ID too large", "2147483648", "-1", "0", "2147483648"},
      {"blank in GroupID", "1", " -1", "0", " -1"},
      {"plus in child count", "1", "-1", "+1", "+1"},
      {"empty child count", "1", "-1", "", ""},
      {"Cyrillic ID", W("один"), "-1", "0", "один"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VlfBuilder file;
    file.Header("", 1).List("L", 1).Row(c.id, c.group, c.children);
    const VeskError e = LoadError(file.bytes);
    EXPECT_EQ(e.Kind(), ErrorKind::kConvert);
    EXPECT_EQ(std::string(e.what()), "'" + c.shown + "' is not a valid integer value");
  }
}

TEST_F(VlfTest, EmptyFileIsDamagedAndMissingFileCannotBeOpened) {
  // An empty file can be opened, so it counts as damaged; a missing one fails earlier, with the
  // message for opening.
  EXPECT_EQ(LoadError("").Kind(), ErrorKind::kDamagedFile);
  unlink(path_.c_str());
  try {
    serializer_.Load(path_);
    FAIL();
  } catch (const VeskError& err) {
    EXPECT_EQ(std::string(err.what()), "Cannot open file " + path_);
  }
}

// ---------------------------------------------------------- damaged files

// A small file with every kind of field: two lists, nested rows, texts.
VlfBuilder SmallFile() {
  // Row 1 has the children 2 and 4, and row 2 has the child 3, so the first list has two top-level
  // rows, 1 and 5. The second list uses ID 1 again, as IDs belong to their own list. The damage
  // tests rely on this shape, among others on its six child counts.
  VlfBuilder file;
  std::vector<std::string> cells(21);
  cells[0] = "t";
  cells[20] = "a<br>b";
  file.Header("au", 2)
      .List("first", 2)
      .Row("1", "-1", "2", cells)
      .Row("2", "1", "1")
      .Row("3", "2", "0")
      .Row("4", "1", "0")
      .Row("5", "-1", "0")
      .List("second", 1)
      .Row("1", "-1", "0", cells);
  return file;
}

void ExpectDamaged(const VeskError& e, const std::string& path) {
  EXPECT_EQ(e.Kind(), ErrorKind::kDamagedFile) << e.what();
  const std::string text = e.what();
  EXPECT_NE(text.find(path), std::string::npos) << text;
  EXPECT_NE(text.find("offset "), std::string::npos) << text;
}

// The damage tests prove something only if the undamaged file loads, which is shown here.
TEST_F(VlfTest, SmallFileLoadsWhole) {
  const auto loaded = Loaded(SmallFile().bytes);
  ASSERT_EQ(loaded->ListCount(), 2);
  EXPECT_EQ(loaded->GetList(0)->GetRow(0)->Child(0)->Child(0)->ID, 3);
  EXPECT_EQ(Saved(*loaded), SmallFile().bytes);
}

TEST_F(VlfTest, FileCutAtAnyOffsetIsReportedAsDamaged) {
  const std::string whole = SmallFile().bytes;
  // Runs over every proper prefix, the empty one included. A cut inside a number text must also
  // count as damage and not as a malformed number, so its length has to be checked before the
  // digits are parsed.
  for (size_t size = 0; size < whole.size(); ++size) {
    SCOPED_TRACE(size);
    ExpectDamaged(LoadError(whole.substr(0, size)), path_);
  }
}

TEST_F(VlfTest, ExtraBytesAfterTheLastListAreReportedAsDamaged) {
  ExpectDamaged(LoadError(SmallFile().bytes + "x"), path_);
  VlfBuilder empty;
  // With no lists announced, nothing may follow the 16-byte head, not even zero bytes.
  empty.Header("", 0).Raw(std::string(400, '\0'));
  ExpectDamaged(LoadError(empty.bytes), path_);
}

TEST_F(VlfTest, DamagedMessageNamesFileAndOffset) {
  VlfBuilder file;
  // The length 100 stands at offset 8 with only three bytes behind it. The message has to name the
  // offset of the length itself, not 12, where the text starts.
  file.Raw("vlf v2.1").Int(100).Raw("abc");
  const VeskError e = LoadError(file.bytes);
  EXPECT_EQ(e.Kind(), ErrorKind::kDamagedFile);
  EXPECT_NE(std::string(e.what()).find("Damaged film-list file " + path_), std::string::npos) << e.what();
  EXPECT_NE(std::string(e.what()).find("at offset 8"), std::string::npos) << e.what();
}

// Every binary length and count, and every child-count text, set to values
// no sound file holds: the load fails cleanly instead of reading past the end,
// allocating from the count, or misreading the rest as rows.
TEST_F(VlfTest, ImpossibleLengthsAndCountsAreReportedAsDamaged) {
  const VlfBuilder file = SmallFile();
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t kMin = std::numeric_limits<int32_t>::min();
  // Without this check a builder that recorded no fields would let the loop below pass without
  // testing anything.
  ASSERT_GT(file.binary_fields.size(), 100u);
  for (size_t at : file.binary_fields) {
    // The file's own size is the subtle value: it is positive and modest, yet cannot fit, since
    // part of the file already lies before the field.
    for (int32_t value : {-1, kMax, kMin, static_cast<int32_t>(file.bytes.size())}) {
      SCOPED_TRACE(testing::Message() << "field at " << at << " set to " << value);
      std::string bytes = file.bytes;
      // Four bytes replace four, so the rest of the file keeps its place and only this field is
      // wrong.
      bytes.replace(at, 4, Le(value));
      const VeskError e = LoadError(bytes);
      // Either kind is right: a wrong length or count may be refused itself, or may shift the
      // reading so that other bytes are taken for a number text.
      EXPECT_TRUE(e.Kind() == ErrorKind::kDamagedFile || e.Kind() == ErrorKind::kConvert)
          << ErrorKindName(e.Kind());
      if (e.Kind() == ErrorKind::kDamagedFile) ExpectDamaged(e, path_);
    }
  }
  ASSERT_EQ(file.child_counts.size(), 6u);
  for (const VlfBuilder::Span& span : file.child_counts) {
    // A wrong child count shifts what follows. With row 1's count set to "0", row 2 becomes the
    // second and last top-level row, and the bytes of row 4 are then read as the head of the next
    // list.
    for (const char* literal : {"-1", "2147483647", "0", "99"}) {
      const std::string text = literal;
      // A span covers the 4-byte length and the digits, so the digits start at +4.
      const std::string original = file.bytes.substr(span.at + 4, span.size - 4);
      // Zero and negative counts mean the same: no children.
      if (ParseInt32(text) <= 0 && ParseInt32(original) <= 0) continue;
      SCOPED_TRACE(testing::Message() << "child count at " << span.at << " set to " << text);
      std::string bytes = file.bytes;
      // The new text may differ in length, so the length is written anew with it. The change is
      // made to a copy, which keeps the recorded spans valid for the next round.
      bytes.replace(span.at, span.size, Le(static_cast<int32_t>(text.size())) + text);
      const VeskError e = LoadError(bytes);
      EXPECT_TRUE(e.Kind() == ErrorKind::kDamagedFile || e.Kind() == ErrorKind::kConvert)
          << ErrorKindName(e.Kind());
    }
  }
}

// ---------------------------------------------------------- deep nesting

TEST_F(VlfTest, DeeplyNestedRowsSaveAndLoadWithoutRecursion) {
  constexpr int kDepth = 50000;
  VlfBuilder file;
  file.Header("", 1).List("L", 1);
  // One chain: each row is the only child of the row before it, and the last has none. Row 1 gets
  // the GroupID "0", which must come back unchanged for the files to match.
  for (int i = 1; i <= kDepth; ++i)
    file.Row(std::to_string(i), std::to_string(i - 1), i == kDepth ? "0" : "1");
  WriteFile(path_, file.bytes);

  int depth = 0;
  int32_t max_id = 0;
  std::string saved;
  // Loading, walking, saving and freeing the rows all happen on the small stack, where one nested
  // call per level would run out of room at 50000 levels. The results are copied out and checked
  // afterwards.
  RunOnSmallStack([&] {
    auto loaded = serializer_.Load(path_);
    const TVTList& list = *loaded->GetList(0);
    max_id = list.MaxID;
    // The depth passed in starts at 0 for top-level rows, hence the + 1 to get the number of
    // levels.
    ForEachRowPreOrder(list, [&](const TvtRow&, int32_t d) { depth = std::max(depth, d + 1); });
    serializer_.Save(dir_ / "again.vlf", *loaded);
    // Frees the chain while still on the small stack, so the destruction of nested rows is tested
    // too.
    loaded.reset();
  });
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(max_id, kDepth);
  // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing both files, which are over 5 MB
  // each at 100 bytes or more a row.
  EXPECT_TRUE(ReadFile(dir_ / "again.vlf") == file.bytes);
}

}  // namespace
