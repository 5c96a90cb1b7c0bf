// The in-memory film list: lists of rows under named columns.
//
// A film list (TVTLists) owns its lists; a list (TVTList) owns 22 column
// descriptions, an image store and its top-level rows; a row (TvtRow) owns its
// child rows, to any depth. Every text is a CP1251 byte string. Columns and
// cells are numbered 0 to 21; the film-list files store only 0 to 20.
//
// Indexes passed to the model are not checked: callers keep them in range.
// Deep row trees are handled without recursion (search and destruction), so
// no input can exhaust the stack.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kColumnCount = 22;
// Columns and cells 0..20 reach the film-list files; 21 exists only in memory.
constexpr int kStoredColumns = 21;

// One column description. Only Name is set by the converter; the other fields
// are carried unchanged between memory and the files that store them.
struct TvtColumn {
  std::string Name;
  bool NamesWithDot = false;
  bool SecondNames = false;
  uint8_t Type = 0;
  std::string ExtraText;  // stored by the binary file only
  std::string Pattern;
  int32_t Width = 0;      // stored by the XML file only
};

// Image store of a list. Nothing fills or stores it; kept so that a list has
// the shape its files describe.
struct TImagePack {
  std::vector<int32_t> Ids;
  std::vector<std::vector<uint8_t>> Images;
};

class TvtRow {
 public:
  TvtRow() = default;
  ~TvtRow();  // iterative: a row chain of any depth is freed without recursion
  TvtRow(const TvtRow&) = delete;
  TvtRow& operator=(const TvtRow&) = delete;

  int32_t ID = -1;       // -1: no ID given yet
  int32_t GroupID = -1;  // ID of the parent when attached; -1 at creation
  std::array<std::string, kColumnCount> Cells;

  int32_t ChildCount() const { return static_cast<int32_t>(children_.size()); }
  TvtRow* Child(int32_t index) const { return children_[static_cast<size_t>(index)].get(); }

  // Appends `child` as the last child and sets its GroupID to this row's ID.
  // Gives the child no ID and touches no list's MaxID. Returns the child.
  TvtRow* AddChild(std::unique_ptr<TvtRow> child);

  // The first descendant (not this row) with the given ID in depth-first
  // pre-order, or nullptr. Unlike TVTList::FindRow, -1 is searched for too.
  TvtRow* FindChild(int32_t id) const;

 private:
  std::vector<std::unique_ptr<TvtRow>> children_;
};

class TVTList {
 public:
  // Only TVTLists::AddList creates lists, always with 22 columns.
  TVTList(int32_t column_count, int32_t capacity);
  ~TVTList();
  TVTList(const TVTList&) = delete;
  TVTList& operator=(const TVTList&) = delete;

  std::string Name;
  int32_t MaxID = 0;  // highest row ID known to the list
  TImagePack ImagePack;

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  TvtColumn& Columns(int32_t index) { return columns_[static_cast<size_t>(index)]; }
  const TvtColumn& Columns(int32_t index) const { return columns_[static_cast<size_t>(index)]; }

  // Number of slots of the top-level row array; doubles when full (0 -> 2).
  int32_t Capacity() const { return capacity_; }
  int32_t RowCount() const { return row_count_; }
  TvtRow* GetRow(int32_t index) const { return rows_[static_cast<size_t>(index)].get(); }

  // Places `row` at the top level (parent == nullptr) or as parent's last
  // child. In order: the top-level array grows if full (also when the row
  // goes under a parent); a row whose ID is exactly -1 gets MaxID + 1; the row
  // is placed; MaxID rises to the row's ID if that is higher. Returns the row.
  TvtRow* AddRow(std::unique_ptr<TvtRow> row, TvtRow* parent = nullptr);
  // Creates a fresh row and places it with AddRow.
  TvtRow* NewRow(TvtRow* parent = nullptr);

  // The first row at any depth, in depth-first pre-order, whose ID is `id`;
  // nullptr when none, and always for -1.
  TvtRow* FindRow(int32_t id) const;

 private:
  std::vector<TvtColumn> columns_;
  std::vector<std::unique_ptr<TvtRow>> rows_;  // Capacity() slots
  int32_t capacity_ = 0;
  int32_t row_count_ = 0;
};

class TVTLists {
 public:
  TVTLists() = default;
  ~TVTLists();
  TVTLists(const TVTLists&) = delete;
  TVTLists& operator=(const TVTLists&) = delete;

  std::string Autor;  // author of the film list

  int32_t ListCount() const { return static_cast<int32_t>(lists_.size()); }
  // Appends a list with 22 fresh columns, `capacity` top-level slots, no
  // rows, MaxID 0 and the given name. Returns it (also GetList(ListCount()-1)).
  TVTList* AddList(int32_t capacity, const std::string& name);
  TVTList* GetList(int32_t index) const { return lists_[static_cast<size_t>(index)].get(); }
  // Destroys the list at 0-based `position`; later lists move up one place.
  void DeleteList(int32_t position);

 private:
  std::vector<std::unique_ptr<TVTList>> lists_;
};

// Calls visit(row, depth) for every row of `list` in depth-first pre-order
// (depth 0 for top-level rows), without recursion.
template <typename Visit>
void ForEachRowPreOrder(const TVTList& list, Visit&& visit) {
  struct Frame {
    const TvtRow* row;
    int32_t next_child;
  };
  std::vector<Frame> stack;
  for (int32_t i = 0; i < list.RowCount(); ++i) {
    const TvtRow* top = list.GetRow(i);
    visit(*top, 0);
    stack.push_back({top, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next_child == f.row->ChildCount()) {
        stack.pop_back();
        continue;
      }
      const TvtRow* child = f.row->Child(f.next_child++);
      visit(*child, static_cast<int32_t>(stack.size()));
      stack.push_back({child, 0});
    }
  }
}
