#include "filmfiles/xml_row_index.h"

#include <algorithm>

RowIdIndex::RowIdIndex() { nodes_.push_back(Node{nullptr, -1, 0, 0, 0, 0}); }

RowIdIndex::Found RowIdIndex::Added(TvtRow* row, const Found& parent) {
  const int32_t p = parent.node < 0 ? 0 : parent.node;
  Node node{row, p, p, nodes_[p].depth + 1, nodes_[p].children++, 0};
  // Skew-binary jumps: when the parent's jump spans as many levels as the
  // jump after it, the new row spans both; otherwise it points at its parent.
  const Node& up = nodes_[p];
  const Node& upjump = nodes_[up.jump];
  if (p != 0 && up.depth - upjump.depth == upjump.depth - nodes_[upjump.jump].depth)
    node.jump = upjump.jump;
  const auto handle = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(node);
  int32_t& first = First(row->ID);
  if (first < 0 || Precedes(handle, first)) first = handle;
  return {row, handle};
}

int32_t& RowIdIndex::First(int32_t id) {
  if (id >= 0 && static_cast<size_t>(id) >= dense_.size() &&
      static_cast<size_t>(id) < 2 * nodes_.size() + 1024) {
    // Grows by doubling; IDs kept aside that the larger range covers move in.
    const size_t size = std::min(std::max(static_cast<size_t>(id) + 1, 2 * dense_.size()),
                                 2 * nodes_.size() + 1024);
    dense_.resize(size, -1);
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      if (it->first >= 0 && static_cast<size_t>(it->first) < size) {
        dense_[static_cast<size_t>(it->first)] = it->second;
        it = sparse_.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (id >= 0 && static_cast<size_t>(id) < dense_.size()) return dense_[static_cast<size_t>(id)];
  return sparse_.try_emplace(id, -1).first->second;
}

RowIdIndex::Found RowIdIndex::Find(int32_t id) const {
  if (id == -1) return {};
  int32_t node = -1;
  if (id >= 0 && static_cast<size_t>(id) < dense_.size()) {
    node = dense_[static_cast<size_t>(id)];
  } else if (const auto it = sparse_.find(id); it != sparse_.end()) {
    node = it->second;
  }
  if (node < 0) return {};
  return {nodes_[static_cast<size_t>(node)].row, node};
}

int32_t RowIdIndex::AncestorAt(int32_t node, int32_t depth) const {
  while (nodes_[node].depth > depth) {
    const Node& n = nodes_[node];
    node = nodes_[n.jump].depth >= depth ? n.jump : n.parent;
  }
  return node;
}

// Whether node a comes before node b (a != b) in depth-first pre-order: an
// ancestor comes first; otherwise the order of the two siblings where their
// paths part.
bool RowIdIndex::Precedes(int32_t a, int32_t b) const {
  const int32_t da = nodes_[a].depth;
  const int32_t db = nodes_[b].depth;
  if (da > db) {
    a = AncestorAt(a, db);
    if (a == b) return false;
  } else if (db > da) {
    b = AncestorAt(b, da);
    if (a == b) return true;
  }
  // Same depth, different nodes: climb to the children of the common
  // ancestor. Jumps depend on depth alone, so a and b jump in step.
  while (nodes_[a].parent != nodes_[b].parent) {
    const Node& na = nodes_[a];
    const Node& nb = nodes_[b];
    if (na.jump != nb.jump) {
      a = na.jump;
      b = nb.jump;
    } else {
      a = na.parent;
      b = nb.parent;
    }
  }
  return nodes_[a].place < nodes_[b].place;
}
