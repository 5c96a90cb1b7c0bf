#include "model/vtlist.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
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
