// Binary film-list files ("vlf v2.1") spelled out byte by byte, independently
// of the writer, for tests that check the writer's output or feed the reader
// hand-made and damaged files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

// A 32-bit integer in little-endian order.
inline std::string Le(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
          static_cast<char>(u >> 24)};
}

// Builds a file and notes where every binary length or count lies and where
// every child-count text lies, so that tests can damage exactly those.
class VlfBuilder {
 public:
  struct Span {
    size_t at;
    size_t size;
  };

  std::string bytes;
  std::vector<size_t> binary_fields;  // 4-byte lengths and counts
  std::vector<Span> child_counts;     // whole number strings (length + text)

  VlfBuilder& Raw(std::string_view s) {
    bytes.append(s);
    return *this;
  }
  VlfBuilder& Int(int32_t v) {
    binary_fields.push_back(bytes.size());
    return Raw(Le(v));
  }
  VlfBuilder& Byte(uint8_t v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  VlfBuilder& Str(std::string_view s) {
    Int(static_cast<int32_t>(s.size()));
    return Raw(s);
  }
  VlfBuilder& Header(std::string_view autor, int32_t lists, std::string_view magic = "vlf v2.1") {
    Raw(magic);
    Str(autor);
    return Int(lists);
  }
  VlfBuilder& Column(std::string_view name = "", uint8_t type = 0, std::string_view extra = "",
                     std::string_view pattern = "", uint8_t dot = 0, uint8_t second = 0) {
    Str(name).Byte(type).Str(extra).Str(pattern);
    return Byte(dot).Byte(second);
  }
  VlfBuilder& EmptyColumns(int count) {
    for (int c = 0; c < count; ++c) Column();
    return *this;
  }
  // A list record with 21 empty columns; rows follow with Row().
  VlfBuilder& List(std::string_view name, int32_t rows) {
    Str(name);
    Int(rows);
    return EmptyColumns(21);
  }
  // A row record's own fields (cells 0..20, missing ones empty); its
  // children's records follow with further Row() calls.
  VlfBuilder& Row(std::string_view id, std::string_view group, std::string_view children,
                  const std::vector<std::string>& cells = {}) {
    Str(id);
    Str(group);
    for (size_t c = 0; c < 21; ++c) Str(c < cells.size() ? cells[c] : "");
    child_counts.push_back({bytes.size(), 4 + children.size()});
    return Str(children);
  }
  VlfBuilder& Row(int32_t id, int32_t group, const std::map<int, std::string>& cells,
                  int32_t children) {
    std::vector<std::string> all(21);
    for (const auto& [c, text] : cells) all[static_cast<size_t>(c)] = text;
    return Row(std::to_string(id), std::to_string(group), std::to_string(children), all);
  }
};

}  // namespace testutil
