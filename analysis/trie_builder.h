// The first stage of building either multi-pattern matcher (SubstringIndex,
// NameMatcher): a trie of the words with unsorted child lists, each node
// carrying the matcher's own payload. Each matcher then numbers and
// flattens it as its layout needs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

template <typename Payload>
class TrieBuilder {
 public:
  struct Node {
    std::vector<std::pair<unsigned char, uint32_t>> children;  // unsorted
    Payload out;
    uint32_t depth = 0;  // length of the text the node spells
  };

  // `fresh` is the payload of every new node, the root included.
  explicit TrieBuilder(const Payload& fresh) : fresh_(fresh), nodes(1, Node{{}, fresh, 0}) {}

  // The node spelling `word`, made with whatever part of its path is new.
  uint32_t Insert(std::string_view word) {
    uint32_t node = 0;
    for (char ch : word) {
      const auto c = static_cast<unsigned char>(ch);
      auto& kids = nodes[node].children;
      auto it = std::find_if(kids.begin(), kids.end(), [c](const auto& e) { return e.first == c; });
      if (it != kids.end()) {
        node = it->second;
        continue;
      }
      const auto child = static_cast<uint32_t>(nodes.size());
      const uint32_t depth = nodes[node].depth + 1;
      kids.emplace_back(c, child);  // before emplace_back below moves the nodes
      nodes.push_back(Node{{}, fresh_, depth});
      node = child;
    }
    return node;
  }

 private:
  Payload fresh_;

 public:
  std::vector<Node> nodes;  // node 0 is the root
};
