// The index that answers "which name does this text contain" in time
// independent of the number of names.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// Aho–Corasick automaton over a fixed set of patterns, each with an id >= 0.
// Find reports, among all patterns contained in a text, the smallest id
// (Prefer::kFirst) or the largest one (Prefer::kLast); with ids in file
// order that is the first or last contained name of a linear scan. Empty
// patterns are never contained. Optional exact words (again with ids) are
// answered in the same pass: the smallest id of a word equal to the whole
// text. Cost of a lookup: amortised O(text length), whatever the number and
// length of the patterns, and no hashing.
class SubstringIndex {
 public:
  enum class Prefer { kFirst, kLast };
  using Entries = std::vector<std::pair<std::string_view, int32_t>>;

  SubstringIndex() { Build({}, Prefer::kFirst); }
  SubstringIndex(const Entries& patterns, Prefer prefer, const Entries& exact_words = {}) {
    Build(patterns, prefer, exact_words);
  }
  void Build(const Entries& patterns, Prefer prefer, const Entries& exact_words = {});

  struct Match {
    int32_t contained = -1;  // preferred id of the patterns contained in the text
    int32_t equal = -1;      // smallest id of the exact words equal to the text
  };
  Match Scan(std::string_view text) const;
  // Id of the preferred pattern contained in `text`; -1 when none is.
  int32_t Find(std::string_view text) const { return Scan(text).contained; }

  // Find over many suffixes of one text without scanning each: SuffixTable
  // scans `text` once into `table`, after which FindInSuffix(text, from,
  // table) equals Find(text.substr(from)) at a cost of O(MaxLength()).
  void SuffixTable(std::string_view text, std::vector<int32_t>& table) const;
  int32_t FindInSuffix(std::string_view text, size_t from,
                       const std::vector<int32_t>& table) const;
  // All suffixes of one text in one backward pass, for an index built over
  // the reversed patterns and reversed exact words: table[i], for every
  // i <= text.size(), is the Match that an index over the patterns
  // themselves gives for text.substr(i).
  void ReversedSuffixMatches(std::string_view text, std::vector<Match>& table) const;
  // Length of the longest pattern or exact word.
  size_t MaxLength() const { return max_depth_; }

  size_t StateCount() const { return nodes_.size(); }

 private:
  struct Node {
    uint32_t first_edge = 0;  // this node's edges: [first_edge, first_edge + edge_count)
    uint32_t edge_count = 0;  // sorted by byte
    uint32_t fail = 0;        // longest proper suffix that is a trie node
    int32_t best = -1;        // preferred id of the patterns ending here or at a suffix
    int32_t exact = -1;       // smallest id of the exact words spelling this node
    uint32_t depth = 0;       // length of the text this node spells
  };

  uint32_t Next(uint32_t state, unsigned char c) const;
  int32_t Better(int32_t a, int32_t b) const;

  Prefer prefer_ = Prefer::kFirst;
  std::vector<Node> nodes_;  // node 0 is the root
  uint32_t max_depth_ = 0;
  std::vector<unsigned char> edge_bytes_;
  std::vector<uint32_t> edge_targets_;
  std::array<uint32_t, 256> root_next_{};  // complete transitions of the root
};
