// One automaton over all three dictionaries, so that a token of a
// description is read once for its language key, translator and company.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/substring_index.h"

// Aho–Corasick automaton over several sets of patterns at once. Each set has
// its own ids and its own rule (SubstringIndex::Prefer) for which contained
// pattern wins, and optional exact words; a scan answers every set as a
// SubstringIndex over that set alone would (Match per set).
//
// Layout for the hot loop: nodes are numbered breadth first near the root,
// so the shallow nodes every scan passes through sit together, and depth
// first below, so a long name's own bytes are read from a few cache lines;
// a node is 16 bytes; the few nodes that report anything point into a side
// table; the root's moves are one table lookup; and a bit per pair of bytes
// tells, at the root, whether a byte can start a match at all given the
// byte after it, so that ordinary words are mostly skipped without entering
// the trie.
class NameMatcher {
 public:
  static constexpr int kSets = 3;
  struct SetEntries {
    SubstringIndex::Entries patterns;
    SubstringIndex::Prefer prefer = SubstringIndex::Prefer::kFirst;
    SubstringIndex::Entries exact_words;
  };

  NameMatcher() { Build({}); }
  void Build(const std::array<SetEntries, kSets>& sets);

  using Matches = std::array<SubstringIndex::Match, kSets>;
  // Scans `text` once. A set whose bit (1 << set) is in `without_last_byte`
  // is answered for `text` without its last byte; the others for `text`.
  Matches Scan(std::string_view text, unsigned without_last_byte = 0) const;

  size_t StateCount() const { return nodes_.size() - 1; }

  // False when a scan that reads `a` at the root, followed by `b` (or by
  // nothing, for any `b`), cannot report anything there: neither does "ab"
  // begin a pattern nor does `a` alone report. A text in which this is false
  // at every byte (the last one paired with any byte) scans to no match.
  bool MayStart(unsigned char a, unsigned char b) const {
    const unsigned bit = static_cast<unsigned>(a) << 8 | b;
    return (may_start_[bit >> 6] >> (bit & 63)) & 1;
  }

  // Which patterns occur in a text that only ever grows at its end (a list
  // of the names found so far): each appended byte is read once, and each
  // pattern's answer is one lookup, however long the text gets. A text is
  // fed by one matcher from its first Append to its next Clear.
  class Text {
   public:
    // Forgets the text; the matcher that fed it stays the same.
    void Clear();

   private:
    friend class NameMatcher;
    uint32_t state_ = 0;
    std::vector<uint8_t> seen_;      // per node: its pattern occurs in the text
    std::vector<uint32_t> touched_;  // nodes whose seen_ is set
  };
  // Appends `bytes` to `text`.
  void Append(Text& text, std::string_view bytes) const;
  // Whether the pattern with this id in `set` occurs in `text`; never for an
  // empty pattern or an id that is not in the set.
  bool Occurs(const Text& text, int set, int32_t id) const;

 private:
  struct Node {
    uint32_t first_edge;  // edges up to the next node's first_edge
    uint32_t fail;        // longest proper suffix that is a node
    uint32_t depth;       // length of the text this node spells
    uint32_t out;         // index into outs_; 0: reports nothing
  };
  struct Out {
    std::array<int32_t, kSets> contained;  // preferred id ending here or at a suffix
    std::array<int32_t, kSets> equal;      // smallest exact word spelling this node
  };

  uint32_t Next(uint32_t state, unsigned char c) const;
  int32_t Better(int set, int32_t a, int32_t b) const;
  void Merge(uint32_t out, unsigned sets, Matches& m) const;

  std::array<SubstringIndex::Prefer, kSets> prefer_{};
  std::vector<Node> nodes_;  // node 0 is the root; one more node ends the last edge range
  std::vector<unsigned char> edge_bytes_;  // sorted within a node
  std::vector<uint32_t> edge_targets_;
  std::vector<Out> outs_;                  // outs_[0] reports nothing
  // Per node: the longest proper suffix that ends a pattern (of any set), or 0.
  std::vector<uint32_t> suffix_end_;
  std::vector<uint8_t> ends_;  // per node: some pattern ends here
  std::array<std::vector<uint32_t>, kSets> node_of_;  // pattern id -> its node, 0: none
  std::array<uint32_t, 256> root_next_{};  // complete moves of the root
  // Bit (a << 8 | b): a byte a, read at the root and followed by b, may lead
  // to a report: "ab" begins a word, or a alone reports something.
  std::vector<uint64_t> may_start_;
};
