#include "model/vtlist.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/testutil.h"

namespace {

using testutil::RunOnSmallStack;
using testutil::W;

std::unique_ptr<TvtRow> RowWithId(int32_t id) {
  auto row = std::make_unique<TvtRow>();
  row->ID = id;
  return row;
}

// ---------------------------------------------------------------- lists

TEST(TVTLists, AddListMakesAFreshListAtTheEnd) {
  TVTLists lists;
  EXPECT_EQ(lists.ListCount(), 0);
  EXPECT_EQ(lists.Autor, "");
  lists.AddList(0, W("Сигнатуры"));
  TVTList* second = lists.AddList(7, "B");
  ASSERT_EQ(lists.ListCount(), 2);
  EXPECT_EQ(lists.GetList(1), second);
  EXPECT_EQ(lists.GetList(0)->Name, W("Сигнатуры"));

  const TVTList& list = *lists.GetList(1);
  EXPECT_EQ(list.Name, "B");
  EXPECT_EQ(list.ColumnCount(), 22);
  EXPECT_EQ(list.Capacity(), 7);
  EXPECT_EQ(list.RowCount(), 0);
  EXPECT_EQ(list.MaxID, 0);
  EXPECT_TRUE(list.ImagePack.Ids.empty());
  EXPECT_TRUE(list.ImagePack.Images.empty());
  for (int c = 0; c < 22; ++c) {
    const TvtColumn& col = list.Columns(c);
    EXPECT_EQ(col.Name, "");
    EXPECT_FALSE(col.NamesWithDot);
    EXPECT_FALSE(col.SecondNames);
    EXPECT_EQ(col.Type, 0);
    EXPECT_EQ(col.ExtraText, "");
    EXPECT_EQ(col.Pattern, "");
    EXPECT_EQ(col.Width, 0);
  }
  EXPECT_EQ(list.FindRow(1), nullptr);  // slots beyond RowCount hold no rows
}

TEST(TVTLists, DeleteListRemovesOneAndKeepsTheOrder) {
  TVTLists lists;
  for (const char* name : {"A", "B", "C", "D"}) lists.AddList(0, name)->NewRow();
  TVTList* b = lists.GetList(1);
  lists.DeleteList(3);  // the last
  ASSERT_EQ(lists.ListCount(), 3);
  lists.DeleteList(0);  // the first
  ASSERT_EQ(lists.ListCount(), 2);
  EXPECT_EQ(lists.GetList(0), b);
  EXPECT_EQ(lists.GetList(0)->Name, "B");
  EXPECT_EQ(lists.GetList(1)->Name, "C");
  lists.AddList(0, "E");
  EXPECT_EQ(lists.GetList(2)->Name, "E");
}

// ---------------------------------------------------------------- rows

TEST(TVTList, TopLevelArrayDoublesWhenFull) {
  const struct {
    int32_t initial;
    int rows;
    int32_t capacity;
  } cases[] = {
      {0, 0, 0}, {0, 1, 2}, {0, 2, 2}, {0, 3, 4}, {0, 5, 8}, {0, 9, 16},
      {5, 5, 5}, {5, 6, 10}, {5, 11, 20}, {1, 1, 1}, {1, 2, 2}, {3, 4, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.initial << " then " << c.rows << " rows");
    TVTLists lists;
    TVTList& list = *lists.AddList(c.initial, "L");
    for (int i = 0; i < c.rows; ++i) list.NewRow();
    EXPECT_EQ(list.Capacity(), c.capacity);
    ASSERT_EQ(list.RowCount(), c.rows);
    for (int i = 0; i < c.rows; ++i) EXPECT_EQ(list.GetRow(i)->ID, i + 1);
  }
}

TEST(TVTList, RowsUnderAParentStillGrowTheTopLevelArray) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* parent = list.NewRow();
  list.NewRow();
  ASSERT_EQ(list.Capacity(), 2);
  // RowCount equals Capacity: the array doubles although the row goes below.
  TvtRow* child = list.AddRow(std::make_unique<TvtRow>(), parent);
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(list.RowCount(), 2);
  ASSERT_EQ(parent->ChildCount(), 1);
  EXPECT_EQ(parent->Child(0), child);
  EXPECT_EQ(child->ID, 3);
  EXPECT_EQ(child->GroupID, parent->ID);
  // Not full any more: no growth.
  list.NewRow(parent);
  EXPECT_EQ(list.Capacity(), 4);
  EXPECT_EQ(parent->ChildCount(), 2);
  EXPECT_EQ(parent->Child(1)->ID, 4);
}

TEST(TVTList, RowIdRules) {
  const struct {
    const char* name;
    int32_t max_before;
    std::vector<int32_t> given;     // IDs of the rows placed in order
    std::vector<int32_t> resulting;
    int32_t max_after;
  } cases[] = {
      {"rows without IDs count up", 0, {-1, -1, -1}, {1, 2, 3}, 3},
      {"zero is kept", 0, {0}, {0}, 0},
      {"zero below MaxID", 4, {0}, {0}, 4},
      {"other negatives are kept", 0, {-5, -1}, {-5, 1}, 1},
      {"negative below a negative MaxID is kept", -10, {-5}, {-5}, -5},
      {"a higher ID lifts MaxID", 3, {40, -1}, {40, 41}, 41},
      {"a lower ID leaves MaxID", 9, {2, -1}, {2, 10}, 10},
      {"duplicates are allowed", 0, {7, 7, -1}, {7, 7, 8}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVTLists lists;
    TVTList& list = *lists.AddList(0, "L");
    list.MaxID = c.max_before;
    std::vector<int32_t> ids;
    for (int32_t id : c.given) ids.push_back(list.AddRow(RowWithId(id))->ID);
    EXPECT_EQ(ids, c.resulting);
    EXPECT_EQ(list.MaxID, c.max_after);
  }
}

TEST(TVTList, AddRowReturnsTheRowItWasGivenWithFreshFields) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  auto row = std::make_unique<TvtRow>();
  EXPECT_EQ(row->ID, -1);
  EXPECT_EQ(row->GroupID, -1);
  EXPECT_EQ(row->ChildCount(), 0);
  for (size_t c = 0; c < TvtCells::size(); ++c) EXPECT_EQ(std::as_const(row->Cells)[c], "");
  row->Cells[21] = "last";
  TvtRow* raw = row.get();
  EXPECT_EQ(list.AddRow(std::move(row)), raw);
  EXPECT_EQ(list.GetRow(0), raw);
  EXPECT_EQ(raw->GroupID, -1);  // top-level rows keep theirs
  EXPECT_EQ(raw->Cells[21], "last");
}

TEST(TvtRow, AddChildSetsGroupIdOnlyAndKeepsOrder) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* head = list.NewRow();
  ASSERT_EQ(head->ID, 1);
  TvtRow* a = head->AddChild(std::make_unique<TvtRow>());
  TvtRow* b = head->AddChild(RowWithId(50));
  EXPECT_EQ(a->ID, -1);  // no ID given
  EXPECT_EQ(a->GroupID, 1);
  EXPECT_EQ(b->ID, 50);
  EXPECT_EQ(b->GroupID, 1);
  EXPECT_EQ(list.MaxID, 1);  // untouched
  ASSERT_EQ(head->ChildCount(), 2);
  EXPECT_EQ(head->Child(0), a);
  EXPECT_EQ(head->Child(1), b);
  EXPECT_EQ(list.RowCount(), 1);

  // A parent without an ID passes -1 on; the GroupID is that at attachment.
  TvtRow* c = a->AddChild(std::make_unique<TvtRow>());
  EXPECT_EQ(c->GroupID, -1);
  a->ID = 12;
  EXPECT_EQ(c->GroupID, -1);
}

// ---------------------------------------------------------------- searching

// IDs in pre-order, children in braces:  7 { 2 { 7 }, -1 { 5 } }, 7, 8 { -1 }
class SearchTest : public testing::Test {
 protected:
  void SetUp() override {
    list_ = lists_.AddList(16, "L");  // slots beyond RowCount stay empty
    first_ = list_->AddRow(RowWithId(7));
    two_ = list_->AddRow(RowWithId(2), first_);
    deep7_ = list_->AddRow(RowWithId(7), two_);
    minus_ = list_->AddRow(RowWithId(-5), first_);
    minus_->ID = -1;
    five_ = list_->AddRow(RowWithId(5), minus_);
    second7_ = list_->AddRow(RowWithId(7));
    eight_ = list_->AddRow(RowWithId(8));
    nine_ = eight_->AddChild(std::make_unique<TvtRow>());
  }

  TVTLists lists_;
  TVTList* list_ = nullptr;
  TvtRow* first_ = nullptr;
  TvtRow* two_ = nullptr;
  TvtRow* deep7_ = nullptr;
  TvtRow* minus_ = nullptr;
  TvtRow* five_ = nullptr;
  TvtRow* second7_ = nullptr;
  TvtRow* eight_ = nullptr;
  TvtRow* nine_ = nullptr;
};

TEST_F(SearchTest, FindRowReturnsTheFirstInPreOrder) {
  EXPECT_EQ(list_->FindRow(7), first_);  // a row before its own descendants
  EXPECT_EQ(list_->FindRow(2), two_);
  EXPECT_EQ(list_->FindRow(5), five_);   // an earlier subtree before later rows
  EXPECT_EQ(list_->FindRow(8), eight_);
  EXPECT_EQ(list_->FindRow(3), nullptr);
  EXPECT_EQ(list_->FindRow(1000), nullptr);
  EXPECT_EQ(list_->FindRow(-1), nullptr);  // never, though rows carry -1
  EXPECT_EQ(list_->FindRow(-5), nullptr);
}

TEST_F(SearchTest, FindChildSearchesOnlyBelowTheRow) {
  EXPECT_EQ(first_->FindChild(7), deep7_);  // not the row itself
  EXPECT_EQ(first_->FindChild(-1), minus_);  // -1 is searched for
  EXPECT_EQ(eight_->FindChild(-1), nine_);
  EXPECT_EQ(first_->FindChild(5), five_);
  EXPECT_EQ(first_->FindChild(8), nullptr);  // a later sibling is not below
  EXPECT_EQ(two_->FindChild(5), nullptr);
  EXPECT_EQ(five_->FindChild(5), nullptr);
}

TEST(TVTList, DuplicateIdInAnEarlierSubtreeWinsOverALaterTopLevelRow) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* a = list.NewRow();
  TvtRow* b = list.NewRow(a);
  TvtRow* deep = list.AddRow(RowWithId(9), b);
  list.AddRow(RowWithId(9));
  EXPECT_EQ(list.FindRow(9), deep);
}

// ---------------------------------------------------------------- deep trees

TEST(TVTList, DeepChainIsSearchedWalkedAndFreedWithoutRecursion) {
  constexpr int kDepth = 100000;
  bool found = false;
  bool found_child = false;
  int32_t deepest_level = 0;
  int visited = 0;
  RunOnSmallStack([&] {
    auto lists = std::make_unique<TVTLists>();
    TVTList& list = *lists->AddList(0, "L");
    TvtRow* row = list.NewRow();
    TvtRow* first = row;
    for (int i = 1; i < kDepth; ++i) row = list.NewRow(row);
    list.NewRow();  // a later top-level row
    found = list.FindRow(kDepth) == row;
    found_child = first->FindChild(kDepth) == row;
    ForEachRowPreOrder(list, [&](const TvtRow&, int32_t depth) {
      ++visited;
      if (depth > deepest_level) deepest_level = depth;
    });
    lists.reset();
  });
  EXPECT_TRUE(found);
  EXPECT_TRUE(found_child);
  EXPECT_EQ(visited, kDepth + 1);
  EXPECT_EQ(deepest_level, kDepth - 1);
}

TEST(TVTList, PreOrderWalkVisitsEveryRowOnceWithItsDepth) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* a = list.NewRow();        // 1
  TvtRow* b = list.NewRow(a);       // 2
  list.NewRow(b);                   // 3
  list.NewRow(a);                   // 4
  TvtRow* e = list.NewRow();        // 5
  list.NewRow(e);                   // 6
  std::vector<std::pair<int32_t, int32_t>> seen;
  ForEachRowPreOrder(list, [&](const TvtRow& r, int32_t depth) { seen.emplace_back(r.ID, depth); });
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 1}, {3, 2}, {4, 1}, {5, 0}, {6, 1}}));
}

}  // namespace

// ------------------------------------------------------------------ cells

namespace vtlist_cells_test {

// All 22 cells of a row, as a list to compare in one go.
std::vector<std::string> Texts(const TvtRow& row) {
  std::vector<std::string> out;
  for (size_t c = 0; c < TvtCells::size(); ++c) out.emplace_back(row.Cells[c]);
  return out;
}

// One cell set after others: its neighbours keep their texts whatever the
// new length, the block holds exactly the texts, and an empty row no block.
TEST(TvtCells, AssigningOneCellKeepsTheOthers) {
  struct Case {
    const char* name;
    size_t cell;
    std::string text;
  };
  const std::string long_text(100000, 'x');
  const std::vector<Case> cases = {
      {"longer, first cell", 0, "a much longer first text"},
      {"shorter, middle cell", 10, "s"},
      {"emptied", 5, ""},
      {"last cell, in memory only", 21, "only here"},
      {"long", 14, long_text},
      {"bytes of every value", 7, std::string("\0\x01\xFF<&>\r\n", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TvtRow row;
    std::vector<std::string> want(TvtCells::size());
    for (size_t i = 0; i < want.size(); i += 3) {
      want[i] = "cell " + std::to_string(i);
      row.Cells[i] = want[i];
    }
    row.Cells[c.cell] = c.text;
    want[c.cell] = c.text;
    EXPECT_EQ(Texts(row), want);
    size_t bytes = 0;
    for (const std::string& t : want) bytes += t.size();
    EXPECT_GE(row.Cells.BlockBytes(), bytes);
    EXPECT_LE(row.Cells.BlockBytes(), bytes + 100);  // bookkeeping, no spare room
  }
  TvtRow row;
  EXPECT_EQ(row.Cells.BlockBytes(), 0u);
  row.Cells[3] = "x";
  EXPECT_GT(row.Cells.BlockBytes(), 0u);
  row.Cells[3].clear();
  EXPECT_EQ(row.Cells.BlockBytes(), 0u);
  EXPECT_EQ(Texts(row), std::vector<std::string>(TvtCells::size()));
}

// Texts taken from the same row, moved, copied to a neighbour or grown in
// place, come out whole although the block they lie in is replaced.
TEST(TvtCells, TextsFromTheSameRow) {
  TvtRow row;
  row.Cells[1] = "first";
  row.Cells[2] = "second, longer";
  row.Cells[1] = row.Cells[2];
  EXPECT_EQ(row.Cells[1], "second, longer");
  row.Cells[2] = std::as_const(row.Cells)[1].substr(0, 6);
  EXPECT_EQ(row.Cells[2], "second");
  row.Cells[2] += row.Cells[1];
  EXPECT_EQ(row.Cells[2], "secondsecond, longer");

  std::array<std::string_view, kColumnCount> views{};
  for (size_t i = 0; i < views.size(); ++i) views[i] = std::as_const(row.Cells)[(i + 1) % 22];
  row.Cells.Assign(views);  // every cell from its neighbour in the old block
  EXPECT_EQ(row.Cells[0], "second, longer");
  EXPECT_EQ(row.Cells[1], "secondsecond, longer");
  EXPECT_EQ(row.Cells[21], "");
}

// Assign reuses a block with room (a row read again and again) and grows
// it when the texts need more.
TEST(TvtCells, AssignReusesRoomAndGrowsWhenNeeded) {
  TvtRow row;
  std::array<std::string, kColumnCount> texts;
  texts[4] = std::string(1000, 'a');
  texts[20] = "tail";
  row.Cells.AssignAll(texts);
  const size_t grown = row.Cells.BlockBytes();
  texts[4] = "short";
  row.Cells.AssignAll(texts);
  EXPECT_EQ(row.Cells.BlockBytes(), grown);
  EXPECT_EQ(row.Cells[4], "short");
  EXPECT_EQ(row.Cells[20], "tail");
  EXPECT_EQ(row.Cells[5], "");
  texts[9] = std::string(5000, 'b');
  row.Cells.AssignAll(texts);
  EXPECT_GT(row.Cells.BlockBytes(), grown);
  EXPECT_EQ(row.Cells[9].size(), 5000u);
  EXPECT_EQ(row.Cells[20], "tail");
  row.Cells.AssignAll(std::array<std::string, kColumnCount>{});
  EXPECT_EQ(row.Cells.BlockBytes(), 0u);
}

TEST(TvtCells, TenMegabyteCellBesideSmallOnes) {
  TvtRow row;
  row.Cells[0] = "before";
  std::string big(10 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  row.Cells[14] = big;
  row.Cells[21] = "after";
  EXPECT_TRUE(std::as_const(row.Cells)[14] == big);
  EXPECT_EQ(row.Cells[0], "before");
  EXPECT_EQ(row.Cells[21], "after");
  row.Cells[0] = "changed";  // the whole block is rebuilt around the big cell
  EXPECT_TRUE(std::as_const(row.Cells)[14] == big);
  EXPECT_EQ(row.Cells[0], "changed");
}

// A row keeps its cells wherever it goes: made alone, placed under a
// parent, its whole subtree handed from one list to another.
// Blocks taken while chunks are made ahead on the second thread, and after
// it has ended, hold what was written into them: every chunk is whole and
// handed out once. Enough blocks for the thread to start and for the reader
// to outrun it; the Ahead ends with chunks made and not taken.
TEST(CellArena, ChunksMadeAheadHoldWhatIsWritten) {
  struct Block {
    char* at;
    size_t size;
    char fill;
  };
  std::vector<Block> blocks;
  CellArena arena;
  size_t n = 0;
  const auto take = [&](size_t count) {
    for (size_t i = 0; i < count; ++i, ++n) {
      const size_t size = 1 + (n * 7919) % 60000;  // up to a few per chunk
      char* at = arena.Allocate(size);
      ASSERT_NE(at, nullptr);
      const char fill = static_cast<char>('a' + n % 26);
      std::memset(at, fill, size);
      blocks.push_back({at, size, fill});
    }
  };
  {
    CellArena::Ahead ahead(arena);
    take(2000);  // about 30 chunks
  }
  take(500);
  for (const Block& b : blocks)
    ASSERT_EQ(std::string(b.at, b.size), std::string(b.size, b.fill)) << b.size;
}

TEST(TvtCells, RowsKeepTheirCellsWhenPlacedOrMoved) {
  TVTLists lists;
  TVTList& a = *lists.AddList(0, "A");
  TVTList& b = *lists.AddList(0, "B");
  auto parent = std::make_unique<TvtRow>();
  parent->Cells[1] = "parent";
  auto child = std::make_unique<TvtRow>();
  child->Cells[1] = "child";
  child->Cells[21] = "memory";
  TvtRow* placed_parent = a.AddRow(std::move(parent));
  TvtRow* placed_child = a.AddRow(std::move(child), placed_parent);
  EXPECT_EQ(placed_child->Cells[1], "child");
  EXPECT_EQ(placed_child->Cells[21], "memory");
  // A subtree moves by its owner: the cells stay where they are.
  auto detached = std::make_unique<TvtRow>();
  detached->Cells[1] = "moved";
  TvtRow* moved = detached->AddChild(std::make_unique<TvtRow>());
  moved->Cells[2] = "grandchild";
  TvtRow* top = b.AddRow(std::move(detached));
  EXPECT_EQ(top->Cells[1], "moved");
  EXPECT_EQ(top->Child(0)->Cells[2], "grandchild");
  EXPECT_EQ(a.GetRow(0)->Child(0)->Cells[1], "child");
  lists.DeleteList(0);
  EXPECT_EQ(lists.GetList(0)->GetRow(0)->Child(0)->Cells[2], "grandchild");
}

}  // namespace vtlist_cells_test

namespace vtlist_columns_test {

// Lists of one film list may share their column descriptions; a change
// made through one list reaches no other, whichever list it is made in.
TEST(TVTLists, ColumnsSharedBetweenListsChangeInOneListOnly) {
  TVTLists lists;
  for (int l = 0; l < 4; ++l) {
    TVTList& list = *lists.AddList(0, "L" + std::to_string(l));
    list.Columns(1).Name = l == 2 ? "other" : "Title";
    list.Columns(5).Pattern = "p";
  }
  lists.AddList(0, "last");
  const auto& c = [&](int l) -> const TVTList& { return *lists.GetList(l); };
  EXPECT_EQ(&c(0).Columns(1), &c(1).Columns(1));  // the same columns, shared
  EXPECT_NE(&c(1).Columns(1), &c(2).Columns(1));
  EXPECT_EQ(c(3).Columns(1).Name, "Title");
  lists.GetList(1)->Columns(5).Pattern = "changed";
  lists.GetList(0)->Columns(7).Width = 9;
  EXPECT_EQ(c(0).Columns(5).Pattern, "p");
  EXPECT_EQ(c(1).Columns(5).Pattern, "changed");
  EXPECT_EQ(c(1).Columns(7).Width, 0);
  EXPECT_EQ(c(0).Columns(7).Width, 9);
  EXPECT_EQ(c(2).Columns(1).Name, "other");
  EXPECT_EQ(c(3).Columns(5).Pattern, "p");
  lists.DeleteList(0);
  EXPECT_EQ(c(0).Columns(5).Pattern, "changed");
  EXPECT_EQ(c(2).Columns(1).Name, "Title");
}

}  // namespace vtlist_columns_test
