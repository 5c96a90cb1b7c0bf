#include "analysis/substring_index.h"

#include <algorithm>
#include <deque>

#include "analysis/trie_builder.h"

int32_t SubstringIndex::Better(int32_t a, int32_t b) const {
  if (a < 0) return b;
  if (b < 0) return a;
  return prefer_ == Prefer::kFirst ? std::min(a, b) : std::max(a, b);
}

void SubstringIndex::Build(const Entries& patterns, Prefer prefer, const Entries& exact_words) {
  prefer_ = prefer;
  max_depth_ = 0;
  // The trie, flattened into sorted edge arrays once all patterns are in.
  struct Out {
    int32_t own = -1;    // preferred id of the patterns ending here
    int32_t exact = -1;  // smallest id of the exact words spelling this node
  };
  size_t bytes = 0;
  for (const auto& [pattern, id] : patterns) bytes += pattern.size();
  for (const auto& [word, id] : exact_words) bytes += word.size();
  TrieBuilder<Out> builder(Out{}, bytes);
  auto& trie = builder.nodes;
  auto insert = [&builder](std::string_view word) { return builder.Insert(word); };
  for (const auto& [pattern, id] : patterns) {
    if (pattern.empty()) continue;
    const uint32_t node = insert(pattern);
    trie[node].out.own = Better(trie[node].out.own, id);
  }
  for (const auto& [word, id] : exact_words) {
    if (word.empty()) continue;
    const uint32_t node = insert(word);
    trie[node].out.exact = trie[node].out.exact < 0 ? id : std::min(trie[node].out.exact, id);
  }

  nodes_.assign(trie.size(), Node{});
  edge_bytes_.clear();
  edge_targets_.clear();
  for (size_t n = 0; n < trie.size(); ++n) {
    nodes_[n].first_edge = static_cast<uint32_t>(edge_bytes_.size());
    nodes_[n].exact = trie[n].out.exact;
    nodes_[n].depth = trie[n].depth;
    max_depth_ = std::max(max_depth_, trie[n].depth);
    for (const auto& [c, child] : builder.Children(static_cast<uint32_t>(n))) {
      edge_bytes_.push_back(c);
      edge_targets_.push_back(child);
    }
    nodes_[n].edge_count = static_cast<uint32_t>(edge_bytes_.size()) - nodes_[n].first_edge;
  }

  // Failure links and preferred ids breadth first: a node's failure target
  // is shallower, so its `best` is final when the node is reached.
  root_next_.fill(0);
  std::deque<uint32_t> queue;
  nodes_[0].best = trie[0].out.own;
  for (const auto& [c, child] : builder.Children(0)) {
    root_next_[c] = child;
    nodes_[child].fail = 0;
    nodes_[child].best = trie[child].out.own;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    const uint32_t node = queue.front();
    queue.pop_front();
    for (const auto& [c, child] : builder.Children(node)) {
      const uint32_t fail = Next(nodes_[node].fail, c);
      nodes_[child].fail = fail;
      nodes_[child].best = Better(trie[child].out.own, nodes_[fail].best);
      queue.push_back(child);
    }
  }
}

uint32_t SubstringIndex::Next(uint32_t state, unsigned char c) const {
  while (state != 0) {
    const Node& node = nodes_[state];
    const unsigned char* first = edge_bytes_.data() + node.first_edge;
    const unsigned char* last = first + node.edge_count;
    // Most nodes have one or two children; a linear probe beats a binary
    // search there, and wide nodes are rare below the root.
    const unsigned char* it =
        node.edge_count <= 8 ? std::find(first, last, c) : std::lower_bound(first, last, c);
    if (it != last && *it == c) return edge_targets_[node.first_edge + (it - first)];
    state = node.fail;
  }
  return root_next_[c];
}

SubstringIndex::Match SubstringIndex::Scan(std::string_view text) const {
  Match match;
  uint32_t state = 0;
  for (char ch : text) {
    state = Next(state, static_cast<unsigned char>(ch));
    match.contained = Better(match.contained, nodes_[state].best);
  }
  // The state is the longest suffix of the text that the trie spells; the
  // text equals a word exactly when that suffix is the whole text.
  if (!text.empty() && nodes_[state].depth == text.size()) match.equal = nodes_[state].exact;
  return match;
}

void SubstringIndex::SuffixTable(std::string_view text, std::vector<int32_t>& table) const {
  table.assign(text.size() + 1, -1);
  uint32_t state = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    state = Next(state, static_cast<unsigned char>(text[i]));
    table[i] = nodes_[state].best;
  }
  for (size_t i = text.size(); i-- > 0;) table[i] = Better(table[i], table[i + 1]);
}

int32_t SubstringIndex::FindInSuffix(std::string_view text, size_t from,
                                     const std::vector<int32_t>& table) const {
  // A state spells at most MaxLength() bytes. Once that many bytes of the
  // suffix are read, the state lies inside the suffix and is the one the
  // scan of the whole text reached at the same byte; the table holds the
  // rest. Only the first bytes need a scan of their own.
  const size_t own = std::min(text.size(), from + (max_depth_ > 0 ? max_depth_ - 1 : 0));
  int32_t best = -1;
  uint32_t state = 0;
  for (size_t i = from; i < own; ++i) {
    state = Next(state, static_cast<unsigned char>(text[i]));
    best = Better(best, nodes_[state].best);
  }
  return Better(best, table[std::max(own, from)]);
}

void SubstringIndex::ReversedSuffixMatches(std::string_view text, std::vector<Match>& table) const {
  // Read backwards, the suffix text.substr(i) is the reversed text read so
  // far: a reversed pattern ending at i is a pattern starting at i, and the
  // state spells all of that suffix exactly when it equals a word.
  table.assign(text.size() + 1, Match{});
  uint32_t state = 0;
  for (size_t i = text.size(); i-- > 0;) {
    state = Next(state, static_cast<unsigned char>(text[i]));
    const Node& node = nodes_[state];
    table[i].contained = Better(table[i + 1].contained, node.best);
    if (node.depth == text.size() - i) table[i].equal = node.exact;
  }
}
