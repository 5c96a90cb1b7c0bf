// The in-memory film list: lists of rows under named columns.
//
// A film list (TVTLists) owns its lists; a list (TVTList) owns 22 column
// descriptions, an image store and its top-level rows; a row (TvtRow) owns its
// 22 cells, held together in one block (TvtCells), and its child rows, to any
// depth. Every text is a CP1251 byte string. Columns and cells are numbered 0
// to 21; the film-list files store only 0 to 20.
//
// Indexes passed to the model are not checked: callers keep them in range.
// Deep row trees are handled without recursion (search and destruction), so
// no input can exhaust the stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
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

  bool operator==(const TvtColumn&) const = default;
};

// Image store of a list. Nothing fills or stores it; kept so that a list has
// the shape its files describe.
struct TImagePack {
  std::vector<int32_t> Ids;
  std::vector<std::vector<uint8_t>> Images;
};

// Memory for the cell blocks of the rows of one list, taken in chunks and
// given back only with the list: a list read from a file costs no allocation
// per row for its cells. Chunks grow geometrically from 256 bytes to 2 MB, so that
// memory follows the bytes a list holds, not the number of lists (a film list
// of 20,000 one-row lists takes a small chunk for each); only the 2 MB chunks
// of a big list are aligned for huge pages and asked to get them. A block
// replaced later (a cell assigned anew) leaves its room unused until then.
class CellArena {
 public:
  CellArena();
  ~CellArena();
  CellArena(const CellArena&) = delete;
  CellArena& operator=(const CellArena&) = delete;

  // Room for `bytes` bytes (4-byte aligned), or nullptr for a block that
  // should rather have its own allocation.
  char* Allocate(size_t bytes);

  // Bytes of the chunks taken so far.
  size_t ChunkBytes() const { return chunk_bytes_; }

  // While one lives, the arena's next chunks are made ready on a second
  // thread, their pages touched: the system clears a page when it is first
  // touched, and a reader filling a big list would otherwise wait for that
  // (a fifth of the time of loading one). The thread starts only once the
  // list has taken a few chunks of the largest size, so small lists start
  // none; it ends with the object, and chunks made ready and not taken are
  // given back then. Where no thread can be started, the reader makes its
  // chunks itself, to the same result.
  class Ahead {
   public:
    explicit Ahead(CellArena& arena);
    ~Ahead();
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

   private:
    CellArena& arena_;
  };

 private:
  static constexpr size_t kFirstChunk = 256;
  static constexpr size_t kChunk = size_t{2} << 20;  // the largest: a huge page of x86-64
  struct Maker;
  // A new chunk of at least `bytes`; sets last_size_.
  char* NewChunk(size_t bytes);

  std::vector<char*> chunks_;
  size_t last_size_ = 0;    // of the last chunk
  size_t used_ = 0;         // in the last chunk
  size_t chunk_bytes_ = 0;  // of all chunks
  size_t big_chunks_ = 0;   // of size kChunk
  bool ahead_ = false;      // an Ahead lives
  std::unique_ptr<Maker> maker_;
};

// The 22 cells of a row in one heap block: the end offset of every cell,
// then their bytes back to back (no block at all while every cell is
// empty). A row of a big list thus costs one block of a few dozen bytes
// besides its text, instead of 22 strings. Reading a cell gives a view
// into the block, valid until the row's cells are next assigned; a cell of a
// row that is not const reads through a Ref, which can also be assigned.
// Assigning one cell rebuilds the block; readers that fill a whole row use
// Assign, which writes all cells in one go.
class TvtCells {
 public:
  TvtCells() = default;
  ~TvtCells() { Free(); }
  TvtCells(const TvtCells&) = delete;
  TvtCells& operator=(const TvtCells&) = delete;

  // A cell of a row that is not const: reads as a std::string_view,
  // assigning replaces the cell's text (any length, also a text that is
  // part of the same row).
  class Ref {
   public:
    Ref& operator=(std::string_view text) {
      cells_->Set(index_, text);
      return *this;
    }
    Ref& operator=(const Ref& other) { return *this = other.view(); }
    Ref& operator+=(std::string_view text);
    void clear() { *this = std::string_view(); }

    std::string_view view() const { return static_cast<const TvtCells&>(*cells_)[index_]; }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    bool empty() const { return view().empty(); }
    size_t size() const { return view().size(); }

    friend bool operator==(const Ref& a, std::string_view b) { return a.view() == b; }
    friend std::ostream& operator<<(std::ostream& out, const Ref& cell);

   private:
    friend class TvtCells;
    Ref(TvtCells* cells, size_t index) : cells_(cells), index_(index) {}
    TvtCells* cells_;
    size_t index_;
  };

  static constexpr size_t size() { return kColumnCount; }
  std::string_view operator[](size_t index) const {
    if (block_ == nullptr) return {};
    const uint32_t start = index == 0 ? 0 : End(index - 1);
    return std::string_view(Text() + start, End(index) - start);
  }
  Ref operator[](size_t index) { return Ref(this, index); }

  // Replaces every cell: cell i becomes texts[i]. The texts may lie inside
  // this row's own block. A block with room for the new texts is reused
  // (a row read again and again costs no allocation once it has grown);
  // otherwise the new block has exactly their size, taken from `arena` when
  // one is given: that of the list the row is in (TVTList::Arena), since
  // the block lives only as long as the arena.
  void Assign(const std::array<std::string_view, kColumnCount>& texts,
              CellArena* arena = nullptr);
  template <typename Strings>  // 22 strings or views, e.g. std::array<std::string, 22>
  void AssignAll(const Strings& texts, CellArena* arena = nullptr) {
    std::array<std::string_view, kColumnCount> views;
    for (size_t i = 0; i < kColumnCount; ++i) views[i] = texts[i];
    Assign(views, arena);
  }
  // Every cell empty; the block is freed.
  void Clear() { Free(); }

  // Bytes the cells occupy on the heap, the block's own bookkeeping included.
  size_t BlockBytes() const;

 private:
  // Block: uint32 capacity (bytes of text it has room for; the top bit
  // marks a block in an arena), uint32 end of each of the 22 cells, then
  // the text. The cells of a row together hold at most 2 GB - 1 (more
  // throws std::length_error).
  static constexpr size_t kHeader = sizeof(uint32_t) * (1 + kColumnCount);
  static constexpr uint32_t kInArena = uint32_t{1} << 31;

  uint32_t Capacity() const {
    uint32_t v;
    std::memcpy(&v, block_, sizeof v);
    return v & ~kInArena;
  }
  uint32_t End(size_t index) const {
    uint32_t v;
    std::memcpy(&v, block_ + sizeof(uint32_t) * (1 + index), sizeof v);
    return v;
  }
  const char* Text() const { return block_ + kHeader; }
  void Set(size_t index, std::string_view text);
  void Fill(const std::array<std::string_view, kColumnCount>& texts, bool exact,
            CellArena* arena);
  void Free();

  char* block_ = nullptr;
};

class TvtRow {
 public:
  TvtRow() = default;
  ~TvtRow();  // iterative: a row chain of any depth is freed without recursion
  TvtRow(const TvtRow&) = delete;
  TvtRow& operator=(const TvtRow&) = delete;

  int32_t ID = -1;       // -1: no ID given yet
  int32_t GroupID = -1;  // ID of the parent when attached; -1 at creation
  TvtCells Cells;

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

  // Where readers place the cell blocks of this list's rows (see
  // TvtCells::Assign). Rows never leave their list, so the blocks live long
  // enough.
  CellArena& Arena() { return arena_; }

  // The columns may be shared with other lists of the same film list (see
  // TVTLists::AddList): a column reached through a list that is not const is
  // the list's own, copied first where shared, so a change reaches no other
  // list. A reference stays valid until the next such call on the list.
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_->size()); }
  TvtColumn& Columns(int32_t index) {
    if (columns_.use_count() > 1) columns_ = std::make_shared<std::vector<TvtColumn>>(*columns_);
    return (*columns_)[static_cast<size_t>(index)];
  }
  const TvtColumn& Columns(int32_t index) const { return (*columns_)[static_cast<size_t>(index)]; }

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
  friend class TVTLists;
  std::shared_ptr<std::vector<TvtColumn>> columns_;  // never null
  CellArena arena_;  // before the rows: their blocks are freed first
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
  // The list before it, which a reader has filled by then, shares its columns
  // with the one before that when the two have the same: 22 column
  // descriptions cost some 2.5 KB, and a film list of thousands of small
  // lists would otherwise hold mostly copies of them.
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
