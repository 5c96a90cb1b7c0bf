#include "model/vtlist.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <limits>
#include <ostream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// Depth-first pre-order search over `rows`, each row before its descendants.
TvtRow* FindInSubtrees(const std::vector<TvtRow*>& roots, int32_t id) {
  std::vector<TvtRow*> stack(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    TvtRow* row = stack.back();
    stack.pop_back();
    if (row->ID == id) return row;
    for (int32_t i = row->ChildCount(); i-- > 0;) stack.push_back(row->Child(i));
  }
  return nullptr;
}

// MaxID + 1 wraps as 32-bit two's-complement arithmetic does, instead of
// overflowing (undefined behaviour); a list whose MaxID is the largest ID then
// hands out the smallest.
int32_t NextId(int32_t max_id) {
  return static_cast<int32_t>(static_cast<uint32_t>(max_id) + 1u);
}

}  // namespace

// ----------------------------------------------------------------- CellArena

namespace {

// A chunk of the arena. One of the largest size is aligned to it, so that
// the system can back it with one huge page where it offers them on
// request; a smaller one is plain memory, its untouched pages never taken.
char* AllocateChunk(size_t size, bool huge) {
  void* chunk = huge ? std::aligned_alloc(size, size) : std::malloc(size);
  if (chunk == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge) madvise(chunk, size, MADV_HUGEPAGE);  // only advice: failure changes nothing
#endif
  return static_cast<char*>(chunk);
}

}  // namespace

// The thread of an Ahead: keeps kReady chunks made and touched.
struct CellArena::Maker {
  static constexpr size_t kReady = 4;

  Maker() : thread([this] { Run(); }) {}
  ~Maker() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    thread.join();
    for (char* chunk : ready) std::free(chunk);
  }

  // A chunk made ready, or null when none is (the caller does not wait).
  char* Take() {
    char* chunk = nullptr;
    {
      std::lock_guard lock(mutex);
      if (ready.empty()) return nullptr;
      chunk = ready.front();
      ready.erase(ready.begin());
    }
    changed.notify_all();
    return chunk;
  }

  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || ready.size() < kReady; });
        if (stop) return;
      }
      char* chunk = nullptr;
      try {
        chunk = AllocateChunk(kChunk, true);
      } catch (const std::bad_alloc&) {
        return;  // the reader makes its chunks itself, and fails there if it must
      }
      const long page = sysconf(_SC_PAGESIZE);
      for (size_t at = 0; at < kChunk; at += static_cast<size_t>(page > 0 ? page : 4096))
        static_cast<volatile char*>(chunk)[at] = 0;
      std::lock_guard lock(mutex);
      ready.push_back(chunk);
    }
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char*> ready;
  bool stop = false;
  std::thread thread;  // last: starts once the rest is made
};

CellArena::CellArena() = default;

CellArena::~CellArena() {
  maker_.reset();
  for (char* chunk : chunks_) std::free(chunk);
}

char* CellArena::NewChunk(size_t bytes) {
  size_t size = last_size_ == 0 ? kFirstChunk : std::min(kChunk, 2 * last_size_);
  while (size < bytes) size *= 2;
  char* chunk = nullptr;
  if (size == kChunk) {
    // Lists of a few chunks do not start the thread.
    constexpr size_t kChunksBeforeAhead = 4;
    if (ahead_ && maker_ == nullptr && big_chunks_ >= kChunksBeforeAhead) {
      try {
        maker_ = std::make_unique<Maker>();
      } catch (const std::system_error&) {  // no thread to be had: the reader makes its chunks
        ahead_ = false;
      }
    }
    if (maker_ != nullptr) chunk = maker_->Take();
    if (chunk == nullptr) chunk = AllocateChunk(kChunk, true);
    ++big_chunks_;
  } else {
    chunk = AllocateChunk(size, false);
  }
  last_size_ = size;
  chunk_bytes_ += size;
  return chunk;
}

char* CellArena::Allocate(size_t bytes) {
  bytes = (bytes + 3) & ~size_t{3};
  if (bytes > kChunk / 8) return nullptr;
  if (last_size_ - used_ < bytes) {
    // Room first, so that the push cannot fail and lose the chunk.
    if (chunks_.size() == chunks_.capacity())
      chunks_.reserve(std::max<size_t>(4, 2 * chunks_.size()));
    chunks_.push_back(NewChunk(bytes));
    used_ = 0;
  }
  char* room = chunks_.back() + used_;
  used_ += bytes;
  return room;
}

CellArena::Ahead::Ahead(CellArena& arena) : arena_(arena) { arena_.ahead_ = true; }

CellArena::Ahead::~Ahead() {
  arena_.ahead_ = false;
  arena_.maker_.reset();
}

// ------------------------------------------------------------------ TvtCells

void TvtCells::Free() {
  if (block_ != nullptr) {
    uint32_t v;
    std::memcpy(&v, block_, sizeof v);
    if ((v & kInArena) == 0) delete[] block_;
  }
  block_ = nullptr;
}

size_t TvtCells::BlockBytes() const { return block_ == nullptr ? 0 : kHeader + Capacity(); }

void TvtCells::Assign(const std::array<std::string_view, kColumnCount>& texts,
                      CellArena* arena) {
  Fill(texts, false, arena);
}

void TvtCells::Set(size_t index, std::string_view text) {
  std::array<std::string_view, kColumnCount> texts;
  for (size_t i = 0; i < kColumnCount; ++i) texts[i] = (*this)[i];
  texts[index] = text;
  // The block of a row kept in a list should hold no spare room.
  Fill(texts, true, nullptr);
}

void TvtCells::Fill(const std::array<std::string_view, kColumnCount>& texts, bool exact,
                    CellArena* arena) {
  uint64_t total = 0;
  for (const std::string_view t : texts) total += t.size();
  if (total == 0) return Free();
  if (total >= kInArena) throw std::length_error("the cells of a row exceed 2 GB");
  // Texts taken from this block must be read before it is overwritten or freed.
  bool aliased = false;
  if (block_ != nullptr) {
    const std::less<const char*> before;
    const char* begin = block_;
    const char* end = block_ + kHeader + Capacity();
    for (const std::string_view t : texts)
      aliased = aliased || (!t.empty() && !before(t.data(), begin) && before(t.data(), end));
  }
  char* target = block_;
  if (block_ == nullptr || aliased || Capacity() < total || (exact && Capacity() != total)) {
    auto capacity = static_cast<uint32_t>(total);
    target = arena != nullptr ? arena->Allocate(kHeader + total) : nullptr;
    if (target != nullptr) capacity |= kInArena;
    else target = new char[kHeader + total];
    std::memcpy(target, &capacity, sizeof capacity);
  }
  uint32_t end = 0;
  for (size_t i = 0; i < kColumnCount; ++i) {
    if (!texts[i].empty()) std::memcpy(target + kHeader + end, texts[i].data(), texts[i].size());
    end += static_cast<uint32_t>(texts[i].size());
    std::memcpy(target + sizeof(uint32_t) * (1 + i), &end, sizeof end);
  }
  if (target != block_) {
    Free();
    block_ = target;
  }
}

TvtCells::Ref& TvtCells::Ref::operator+=(std::string_view text) {
  std::string joined(view());
  joined += text;
  return *this = joined;
}

std::ostream& operator<<(std::ostream& out, const TvtCells::Ref& cell) { return out << cell.view(); }

// -------------------------------------------------------------------- TvtRow

TvtRow::~TvtRow() {
  // Move every descendant into one flat list before freeing, so a deep chain
  // does not recurse through the destructors.
  std::vector<std::unique_ptr<TvtRow>> pending = std::move(children_);
  while (!pending.empty()) {
    std::unique_ptr<TvtRow> row = std::move(pending.back());
    pending.pop_back();
    for (auto& child : row->children_) pending.push_back(std::move(child));
    row->children_.clear();
  }
}

TvtRow* TvtRow::AddChild(std::unique_ptr<TvtRow> child) {
  child->GroupID = ID;
  children_.push_back(std::move(child));
  return children_.back().get();
}

TvtRow* TvtRow::FindChild(int32_t id) const {
  std::vector<TvtRow*> roots;
  roots.reserve(children_.size());
  for (const auto& c : children_) roots.push_back(c.get());
  return FindInSubtrees(roots, id);
}

// ------------------------------------------------------------------- TVTList

TVTList::TVTList(int32_t column_count, int32_t capacity)
    : columns_(std::make_shared<std::vector<TvtColumn>>(static_cast<size_t>(column_count))),
      rows_(static_cast<size_t>(capacity < 0 ? 0 : capacity)),
      capacity_(capacity < 0 ? 0 : capacity) {}

TVTList::~TVTList() = default;

TvtRow* TVTList::AddRow(std::unique_ptr<TvtRow> row, TvtRow* parent) {
  if (row_count_ == capacity_) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    capacity_ = capacity_ == 0 ? 2 : (capacity_ > kMax / 2 ? kMax : capacity_ * 2);
    rows_.resize(static_cast<size_t>(capacity_));
  }
  if (row->ID == -1) {
    MaxID = NextId(MaxID);
    row->ID = MaxID;
  }
  TvtRow* placed;
  if (parent == nullptr) {
    rows_[static_cast<size_t>(row_count_)] = std::move(row);
    placed = rows_[static_cast<size_t>(row_count_)].get();
    ++row_count_;
  } else {
    placed = parent->AddChild(std::move(row));
  }
  if (placed->ID > MaxID) MaxID = placed->ID;
  return placed;
}

TvtRow* TVTList::NewRow(TvtRow* parent) { return AddRow(std::make_unique<TvtRow>(), parent); }

TvtRow* TVTList::FindRow(int32_t id) const {
  if (id == -1) return nullptr;
  std::vector<TvtRow*> roots;
  roots.reserve(static_cast<size_t>(row_count_));
  for (int32_t i = 0; i < row_count_; ++i) roots.push_back(rows_[static_cast<size_t>(i)].get());
  return FindInSubtrees(roots, id);
}

// ------------------------------------------------------------------ TVTLists

TVTLists::~TVTLists() {
  // From the back: removing from the front would move every later list each time.
  while (ListCount() > 0) DeleteList(ListCount() - 1);
}

TVTList* TVTLists::AddList(int32_t capacity, const std::string& name) {
  if (lists_.size() >= 2) {
    TVTList& last = *lists_.back();
    const TVTList& before = *lists_[lists_.size() - 2];
    if (last.columns_ != before.columns_ && *last.columns_ == *before.columns_)
      last.columns_ = before.columns_;
  }
  auto list = std::make_unique<TVTList>(kColumnCount, capacity);
  list->Name = name;
  lists_.push_back(std::move(list));
  return lists_.back().get();
}

void TVTLists::DeleteList(int32_t position) {
  lists_.erase(lists_.begin() + position);
}
