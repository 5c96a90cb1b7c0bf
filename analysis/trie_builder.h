// The first stage of building either multi-pattern matcher (SubstringIndex,
// NameMatcher): a trie of the words, each node carrying the matcher's own
// payload. Each matcher then numbers and flattens it as its layout needs.
//
// The nodes lie in one array, each node's children in a list sorted by byte
// (first child, next sibling), so that building makes no allocation per node
// and hands the children out already sorted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

template <typename Payload>
class TrieBuilder {
 public:
  struct Node {
    Payload out;
    uint32_t depth = 0;         // length of the text the node spells
    uint32_t first_child = 0;   // 0: none (the root is nobody's child)
    uint32_t next_sibling = 0;  // 0: none; siblings in ascending byte order
    unsigned char byte = 0;     // of the edge from the parent
  };

  // `fresh` is the payload of every new node, the root included. `bytes`:
  // the length of all the words to come together, if known; the nodes
  // never outnumber it (plus the root), so room for them is made at once.
  explicit TrieBuilder(const Payload& fresh, size_t bytes = 0) : fresh_(fresh) {
    nodes.reserve(bytes + 1);
    nodes.push_back(Node{fresh, 0, 0, 0, 0});
  }

  // The node spelling `word`, made with whatever part of its path is new.
  uint32_t Insert(std::string_view word) {
    uint32_t node = 0;
    for (char ch : word) {
      const auto c = static_cast<unsigned char>(ch);
      // The root has the most children and every word passes it.
      if (node == 0 && root_child_[c] != 0) {
        node = root_child_[c];
        continue;
      }
      uint32_t before = 0;  // the sibling before the child's place, 0: none
      uint32_t at = nodes[node].first_child;
      while (at != 0 && nodes[at].byte < c) {
        before = at;
        at = nodes[at].next_sibling;
      }
      if (at != 0 && nodes[at].byte == c) {
        node = at;
        continue;
      }
      const auto child = static_cast<uint32_t>(nodes.size());
      nodes.push_back(Node{fresh_, nodes[node].depth + 1, 0, at, c});
      (before == 0 ? nodes[node].first_child : nodes[before].next_sibling) = child;
      if (node == 0) root_child_[c] = child;
      node = child;
    }
    return node;
  }

  // The children of `node` in ascending byte order, as (byte, child) pairs:
  //   for (const auto& [c, child] : builder.Children(node)) ...
  class ChildRange {
   public:
    class Iterator {
     public:
      std::pair<unsigned char, uint32_t> operator*() const { return {(*nodes_)[at_].byte, at_}; }
      Iterator& operator++() {
        at_ = (*nodes_)[at_].next_sibling;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return at_ != other.at_; }

     private:
      friend class ChildRange;
      Iterator(const std::vector<Node>* nodes, uint32_t at) : nodes_(nodes), at_(at) {}
      const std::vector<Node>* nodes_;
      uint32_t at_;
    };
    Iterator begin() const { return Iterator(nodes_, first_); }
    Iterator end() const { return Iterator(nodes_, 0); }

   private:
    friend class TrieBuilder;
    ChildRange(const std::vector<Node>* nodes, uint32_t first) : nodes_(nodes), first_(first) {}
    const std::vector<Node>* nodes_;
    uint32_t first_;
  };
  ChildRange Children(uint32_t node) const { return ChildRange(&nodes, nodes[node].first_child); }

 private:
  Payload fresh_;
  std::array<uint32_t, 256> root_child_{};  // 0: none

 public:
  std::vector<Node> nodes;  // node 0 is the root
};
