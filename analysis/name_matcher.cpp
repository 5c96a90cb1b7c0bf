#include "analysis/name_matcher.h"

#include <algorithm>

#include "analysis/trie_builder.h"

namespace {

constexpr unsigned kAllMatcherSets = (1u << NameMatcher::kSets) - 1;

}  // namespace

int32_t NameMatcher::Better(int set, int32_t a, int32_t b) const {
  if (a < 0) return b;
  if (b < 0) return a;
  return prefer_[set] == SubstringIndex::Prefer::kFirst ? std::min(a, b) : std::max(a, b);
}

void NameMatcher::Build(const std::array<SetEntries, kSets>& sets) {
  constexpr std::array<int32_t, kSets> kNone = [] {
    std::array<int32_t, kSets> a{};
    a.fill(-1);
    return a;
  }();
  for (int s = 0; s < kSets; ++s) prefer_[s] = sets[s].prefer;

  // The trie, renumbered breadth first and flattened into sorted edge
  // arrays once all words are in.
  size_t bytes = 0;
  size_t words = 1;
  for (const SetEntries& set : sets) {
    for (const auto& [pattern, id] : set.patterns) bytes += pattern.size();
    for (const auto& [word, id] : set.exact_words) bytes += word.size();
    words += set.patterns.size() + set.exact_words.size();
  }
  // A trie node carries the index of its own ids in `own` (0: none), so
  // that the nodes of the many bytes that end no word stay small.
  std::vector<Out> own;
  own.reserve(words);
  own.push_back(Out{kNone, kNone});
  TrieBuilder<uint32_t> builder(0, bytes);
  auto& trie = builder.nodes;
  auto own_at = [&](uint32_t node) -> Out& {
    if (trie[node].out == 0) {
      trie[node].out = static_cast<uint32_t>(own.size());
      own.push_back(Out{kNone, kNone});
    }
    return own[trie[node].out];
  };
  // Per set, by place among its patterns: the trie node, 0 for a pattern
  // not inserted (empty, or without an id).
  std::array<std::vector<uint32_t>, kSets> pattern_nodes;
  for (int s = 0; s < kSets; ++s) {
    const SetEntries& set = sets[s];
    pattern_nodes[s].assign(set.patterns.size(), 0);
    for (size_t i = 0; i < set.patterns.size(); ++i) {
      const auto& [pattern, id] = set.patterns[i];
      if (pattern.empty() || id < 0) continue;
      const uint32_t node = builder.Insert(pattern);
      pattern_nodes[s][i] = node;
      int32_t& contained = own_at(node).contained[s];
      contained = Better(s, contained, id);
    }
    for (size_t i = 0; i < set.exact_words.size(); ++i) {
      const auto& [word, id] = set.exact_words[i];
      if (word.empty()) continue;
      // A set may give the same words as patterns and as exact words.
      const bool known = i < set.patterns.size() && pattern_nodes[s][i] != 0 && set.patterns[i].first == word;
      int32_t& exact = own_at(known ? pattern_nodes[s][i] : builder.Insert(word)).equal[s];
      exact = exact < 0 ? id : std::min(exact, id);
    }
  }

  // Numbering: breadth first down to kShallow, where every scan passes and
  // the nodes are shared by many names; below it each subtree depth first,
  // so that the chain of bytes that only one name has lies in consecutive
  // nodes (and edges) rather than one cache line apart per byte.
  constexpr uint32_t kShallow = 3;
  std::vector<uint32_t> order;  // new number -> trie index
  order.reserve(trie.size());
  std::vector<uint32_t> number(trie.size());
  auto take = [&order, &number](uint32_t node) {
    number[node] = static_cast<uint32_t>(order.size());
    order.push_back(node);
  };
  take(0);
  for (size_t i = 0; i < order.size(); ++i)
    if (trie[order[i]].depth < kShallow)
      for (const auto& [c, child] : builder.Children(order[i])) take(child);
  const size_t shallow = order.size();
  std::vector<uint32_t> stack;
  // Children go on the stack last first, so the first is taken first.
  const auto push_children = [&](uint32_t node) {
    const size_t from = stack.size();
    for (const auto& [c, child] : builder.Children(node)) stack.push_back(child);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
  };
  for (size_t i = 0; i < shallow; ++i) {
    if (trie[order[i]].depth != kShallow) continue;
    push_children(order[i]);
    while (!stack.empty()) {
      const uint32_t node = stack.back();
      stack.pop_back();
      take(node);
      push_children(node);
    }
  }

  const size_t count = order.size();
  nodes_.assign(count + 1, Node{0, 0, 0, 0});
  edge_bytes_.clear();
  edge_targets_.clear();
  edge_bytes_.reserve(count);  // every node but the root is one edge's target
  edge_targets_.reserve(count);
  for (size_t n = 0; n < count; ++n) {
    nodes_[n].first_edge = static_cast<uint32_t>(edge_bytes_.size());
    nodes_[n].depth = trie[order[n]].depth;
    for (const auto& [c, child] : builder.Children(order[n])) {
      edge_bytes_.push_back(c);
      edge_targets_.push_back(number[child]);
    }
  }
  nodes_[count].first_edge = static_cast<uint32_t>(edge_bytes_.size());

  ends_.assign(count + 1, 0);
  for (int s = 0; s < kSets; ++s) {
    const SubstringIndex::Entries& patterns = sets[s].patterns;
    int32_t last_id = -1;
    for (size_t i = 0; i < patterns.size(); ++i)
      if (pattern_nodes[s][i] != 0) last_id = std::max(last_id, patterns[i].second);
    node_of_[s].assign(static_cast<size_t>(last_id + 1), 0);
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (const uint32_t node = pattern_nodes[s][i]; node != 0) {
        node_of_[s][static_cast<size_t>(patterns[i].second)] = number[node];
        ends_[number[node]] = 1;
      }
    }
  }

  // Failure links and preferred ids breadth first: a node's failure target
  // is shallower, so its ids are final when the node is reached.
  std::vector<uint32_t> breadth_first;
  breadth_first.reserve(count);
  breadth_first.push_back(0);
  for (size_t i = 0; i < breadth_first.size(); ++i) {
    const uint32_t n = breadth_first[i];
    for (uint32_t e = nodes_[n].first_edge; e < nodes_[n + 1].first_edge; ++e)
      breadth_first.push_back(edge_targets_[e]);
  }
  // A node reports its own ids and the contained ids of its failure target,
  // whose report is final by then; only the nodes that report get an Out.
  suffix_end_.assign(count, 0);
  outs_.clear();
  outs_.reserve(count);  // room only: the pages of the Outs never made are never touched
  outs_.push_back(Out{kNone, kNone});
  root_next_.fill(0);
  for (uint32_t e = nodes_[0].first_edge; e < nodes_[1].first_edge; ++e)
    root_next_[edge_bytes_[e]] = edge_targets_[e];
  for (const uint32_t n : breadth_first) {
    for (uint32_t e = nodes_[n].first_edge; e < nodes_[n + 1].first_edge; ++e) {
      const uint32_t child = edge_targets_[e];
      const uint32_t fail = n == 0 ? 0 : Next(nodes_[n].fail, edge_bytes_[e]);
      nodes_[child].fail = fail;
      suffix_end_[child] = ends_[fail] ? fail : suffix_end_[fail];
      Out out = own[trie[order[child]].out];
      const Out& inherited = outs_[nodes_[fail].out];
      for (int s = 0; s < kSets; ++s) out.contained[s] = Better(s, out.contained[s], inherited.contained[s]);
      if (out.contained == kNone && out.equal == kNone) continue;
      nodes_[child].out = static_cast<uint32_t>(outs_.size());
      outs_.push_back(out);
    }
  }

  may_start_.assign(65536 / 64, 0);
  auto set = [this](unsigned bit) { may_start_[bit >> 6] |= uint64_t{1} << (bit & 63); };
  for (uint32_t e = nodes_[0].first_edge; e < nodes_[1].first_edge; ++e) {
    const unsigned a = edge_bytes_[e];
    const uint32_t child = edge_targets_[e];
    if (nodes_[child].out != 0) {
      for (unsigned b = 0; b < 256; ++b) set(a << 8 | b);
      continue;
    }
    for (uint32_t f = nodes_[child].first_edge; f < nodes_[child + 1].first_edge; ++f)
      set(a << 8 | edge_bytes_[f]);
  }
}

inline uint32_t NameMatcher::Next(uint32_t state, unsigned char c) const {
  while (state != 0) {
    const uint32_t first = nodes_[state].first_edge;
    const uint32_t last = nodes_[state + 1].first_edge;
    const unsigned char* bytes = edge_bytes_.data();
    // Most nodes have one or two children; a linear probe beats a binary
    // search there, and wide nodes are rare below the root.
    if (last - first <= 8) {
      for (uint32_t e = first; e < last; ++e)
        if (bytes[e] == c) return edge_targets_[e];
    } else {
      const unsigned char* it = std::lower_bound(bytes + first, bytes + last, c);
      if (it != bytes + last && *it == c) return edge_targets_[static_cast<uint32_t>(it - bytes)];
    }
    state = nodes_[state].fail;
  }
  return root_next_[c];
}

inline void NameMatcher::Merge(uint32_t out, unsigned sets, Matches& m) const {
  const Out& o = outs_[out];
  for (int s = 0; s < kSets; ++s)
    if (sets & (1u << s)) m[s].contained = Better(s, m[s].contained, o.contained[s]);
}

NameMatcher::Matches NameMatcher::Scan(std::string_view text, unsigned without_last_byte) const {
  Matches m;
  if (text.empty()) return m;
  without_last_byte &= kAllMatcherSets;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  uint32_t state = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    // At the root, a byte whose pair with the next byte begins no word and
    // which reports nothing alone leaves the automaton where it is: reading
    // the next byte from its node falls back to the root anyway. (The last
    // byte is never skipped; the state before it matters for exact words
    // only when it spells all of the text before it.)
    if (state == 0 && !MayStart(p[i], p[i + 1])) continue;
    state = Next(state, p[i]);
    if (const uint32_t out = nodes_[state].out) Merge(out, kAllMatcherSets, m);
  }
  const uint32_t before = state;
  state = Next(state, p[n - 1]);
  if (const uint32_t out = nodes_[state].out) Merge(out, kAllMatcherSets & ~without_last_byte, m);
  // A state spells the longest suffix of the text read that the trie holds;
  // the text equals a word exactly when that suffix is all of it.
  if (const uint32_t out = nodes_[state].out; out != 0 && nodes_[state].depth == n)
    for (int s = 0; s < kSets; ++s)
      if (!(without_last_byte & (1u << s))) m[s].equal = outs_[out].equal[s];
  if (const uint32_t out = nodes_[before].out; out != 0 && n > 1 && nodes_[before].depth == n - 1)
    for (int s = 0; s < kSets; ++s)
      if (without_last_byte & (1u << s)) m[s].equal = outs_[out].equal[s];
  return m;
}

void NameMatcher::Text::Clear() {
  state_ = 0;
  for (const uint32_t node : touched_) seen_[node] = 0;
  touched_.clear();
}

void NameMatcher::Append(Text& text, std::string_view bytes) const {
  if (text.seen_.size() != nodes_.size()) {
    text.Clear();
    text.seen_.assign(nodes_.size(), 0);
  }
  uint32_t state = text.state_;
  for (const char ch : bytes) {
    state = Next(state, static_cast<unsigned char>(ch));
    // Every pattern ending here is the state or one of its suffixes. A node
    // seen before had all of its suffixes seen with it, so each node is
    // marked once and the walk stops at the first one already seen.
    for (uint32_t node = ends_[state] ? state : suffix_end_[state]; node != 0 && !text.seen_[node];
         node = suffix_end_[node]) {
      text.seen_[node] = 1;
      text.touched_.push_back(node);
    }
  }
  text.state_ = state;
}

bool NameMatcher::Occurs(const Text& text, int set, int32_t id) const {
  if (id < 0 || static_cast<size_t>(id) >= node_of_[set].size()) return false;
  const uint32_t node = node_of_[set][static_cast<size_t>(id)];
  return node != 0 && node < text.seen_.size() && text.seen_[node] != 0;
}
