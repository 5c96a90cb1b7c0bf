// Finds rows by ID while the XML reader builds a list: TVTList::FindRow's
// answer in O(log n) per row instead of a walk over the whole list.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "model/vtlist.h"

// Gives exactly FindRow's answer: the first row in depth-first pre-order
// with the ID, none for -1. Valid only while rows are added through AddRow
// (at the top level, or as the last child of a row already in the list) and
// each placed row is reported with Added.
//
// Rows are only ever appended as the last child of their parent, so a row's
// place among its siblings never changes, and pre-order between two rows is
// decided where their paths from the top part. For every ID the index keeps
// the row that comes first; a new row with a known ID is compared with it
// once, finding the parting point with jump pointers (each row keeps one
// pointer to an ancestor, chosen so that any ancestor is reached in
// O(log depth) steps). Per row: O(1) without a duplicate ID, O(log n) with
// one, whatever the shape of the tree.
class RowIdIndex {
 public:
  RowIdIndex();

  struct Found {
    TvtRow* row = nullptr;  // nullptr: no row has the ID
    int32_t node = -1;      // the index's handle of the row
  };

  // Reports a row just placed under `parent` (a Found from this index, or
  // the empty Found for the top level); returns the row's handle.
  Found Added(TvtRow* row, const Found& parent);
  Found Find(int32_t id) const;

 private:
  struct Node {
    TvtRow* row;
    int32_t parent;    // node 0 is the list itself, parent of the top level
    int32_t jump;      // an ancestor (node 0 for the top level)
    int32_t depth;     // 0 for node 0
    int32_t place;     // index among its parent's children
    int32_t children;  // children added so far
  };
  bool Precedes(int32_t a, int32_t b) const;
  int32_t AncestorAt(int32_t node, int32_t depth) const;
  // Where the node first in pre-order with the ID is kept: a new slot holds -1.
  int32_t& First(int32_t id);

  std::vector<Node> nodes_;
  // ID -> node first in pre-order. IDs are mostly the numbers 0, 1, 2, ...
  // and are then looked up by place in `dense_`, which never grows beyond
  // twice the rows plus a little; any other ID is kept in `sparse_`.
  std::vector<int32_t> dense_;
  std::unordered_map<int32_t, int32_t> sparse_;
};
