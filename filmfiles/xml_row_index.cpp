#include "filmfiles/xml_row_index.h"

void RowIdIndex::Added(TvtRow* row, int32_t top) {
  auto [it, inserted] = entries_.try_emplace(row->ID, Entry{row, top});
  if (inserted) return;
  Entry& e = it->second;
  if (top > e.top) return;  // a later tree: the earlier row still comes first
  if (top < e.top) {
    e = Entry{row, top};
    return;
  }
  e.first = nullptr;  // same tree: order unknown without a walk
}

RowIdIndex::Found RowIdIndex::Find(int32_t id) const {
  if (id == -1) return {};
  const auto it = entries_.find(id);
  if (it == entries_.end()) return {};
  const Entry& e = it->second;
  if (e.first != nullptr) return {e.first, e.top};
  TvtRow* root = list_.GetRow(e.top);
  return {root->ID == id ? root : root->FindChild(id), e.top};
}
