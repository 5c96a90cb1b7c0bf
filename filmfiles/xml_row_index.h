// Finds rows by ID while the XML reader builds a list, in constant time per
// row where TVTList::FindRow would walk the whole list.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "model/vtlist.h"

// Gives exactly FindRow's answer: the first row in depth-first pre-order
// with the ID, none for -1. Valid only while rows are added through AddRow
// (at the top level, or as the last child of a row already in the list) and
// each placed row is reported with Added.
//
// Pre-order between different top-level trees follows their order, so the
// index remembers for every ID the first tree that holds it. Within one tree
// a newly added child may land before or after an earlier row with the same
// ID; only then the index cannot tell, and Find walks that one tree.
class RowIdIndex {
 public:
  explicit RowIdIndex(const TVTList& list) : list_(list) {}

  struct Found {
    TvtRow* row = nullptr;  // nullptr: no row has the ID
    int32_t top = -1;       // index of the top-level row whose tree holds it
  };

  // Reports a row just placed: `top` is its own index when it went to the
  // top level, else its parent's Found::top.
  void Added(TvtRow* row, int32_t top);
  Found Find(int32_t id) const;

 private:
  struct Entry {
    TvtRow* first;  // nullptr when the tree holds several rows with the ID
    int32_t top;
  };
  const TVTList& list_;
  std::unordered_map<int32_t, Entry> entries_;
};
