#include "analysis/dictionary.h"

#include <algorithm>
#include <deque>

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::vector<std::string_view> ParseDictionaryEntries(std::string_view text) {
  // Trimming the whole text first treats the first entry like every other
  // one (a leading blank line must not turn into part of its key), and makes
  // trailing text without its ";" an entry rather than silently dropping it.
  std::vector<std::string_view> entries;
  std::string_view rest = Trim(text);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    if (end == std::string_view::npos) {
      entries.push_back(rest);
      break;
    }
    entries.push_back(rest.substr(0, end));
    rest = Trim(rest.substr(end + 1));
  }
  return entries;
}

Langs SplitLanguageEntry(std::string_view entry) {
  const size_t space = entry.find(' ');
  if (space == std::string_view::npos) return {};
  return {std::string(entry.substr(0, space)), std::string(entry.substr(space + 1))};
}

int32_t SubstringIndex::Better(int32_t a, int32_t b) const {
  if (a < 0) return b;
  if (b < 0) return a;
  return prefer_ == Prefer::kFirst ? std::min(a, b) : std::max(a, b);
}

void SubstringIndex::Build(const std::vector<std::pair<std::string_view, int32_t>>& patterns,
                           Prefer prefer) {
  prefer_ = prefer;
  // Trie with unsorted child lists first; flattened into sorted edge arrays
  // once all patterns are in.
  struct Building {
    std::vector<std::pair<unsigned char, uint32_t>> children;
    int32_t own = -1;
  };
  std::vector<Building> trie(1);
  for (const auto& [pattern, id] : patterns) {
    if (pattern.empty()) continue;
    uint32_t node = 0;
    for (char ch : pattern) {
      const auto c = static_cast<unsigned char>(ch);
      auto& kids = trie[node].children;
      auto it = std::find_if(kids.begin(), kids.end(), [c](const auto& e) { return e.first == c; });
      if (it != kids.end()) {
        node = it->second;
      } else {
        const auto child = static_cast<uint32_t>(trie.size());
        kids.emplace_back(c, child);
        trie.emplace_back();
        node = child;
      }
    }
    trie[node].own = Better(trie[node].own, id);
  }

  nodes_.assign(trie.size(), Node{});
  edge_bytes_.clear();
  edge_targets_.clear();
  for (size_t n = 0; n < trie.size(); ++n) {
    auto& kids = trie[n].children;
    std::sort(kids.begin(), kids.end());
    nodes_[n].first_edge = static_cast<uint32_t>(edge_bytes_.size());
    nodes_[n].edge_count = static_cast<uint32_t>(kids.size());
    for (const auto& [c, child] : kids) {
      edge_bytes_.push_back(c);
      edge_targets_.push_back(child);
    }
  }

  // Failure links and preferred ids breadth first: a node's failure target
  // is shallower, so its `best` is final when the node is reached.
  root_next_.fill(0);
  std::deque<uint32_t> queue;
  nodes_[0].best = trie[0].own;
  for (const auto& [c, child] : trie[0].children) {
    root_next_[c] = child;
    nodes_[child].fail = 0;
    nodes_[child].best = trie[child].own;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    const uint32_t node = queue.front();
    queue.pop_front();
    for (const auto& [c, child] : trie[node].children) {
      const uint32_t fail = Next(nodes_[node].fail, c);
      nodes_[child].fail = fail;
      nodes_[child].best = Better(trie[child].own, nodes_[fail].best);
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

int32_t SubstringIndex::Find(std::string_view text) const {
  int32_t best = -1;
  uint32_t state = 0;
  for (char ch : text) {
    state = Next(state, static_cast<unsigned char>(ch));
    best = Better(best, nodes_[state].best);
  }
  return best;
}
