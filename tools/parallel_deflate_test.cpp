// The chunks' deflate data joined into one zlib stream: zlib inflates it
// whole (its Adler-32 checked) to the text, for texts that make every kind
// of block (stored, fixed, dynamic) end at every bit of a byte, and the
// bytes do not depend on the number of threads.
#include "tools/parallel_deflate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/inflate.h"

namespace parallel_deflate_test {
namespace {

using testutil::Inflate;

// `pieces` given one after the other (as the page gives rows), each
// followed by Next().
std::string Deflate(const std::vector<std::string>& pieces, size_t chunk_bytes, unsigned threads) {
  std::string out;
  vlftool::ParallelDeflate deflate(
      [&out](const unsigned char* data, size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
      },
      chunk_bytes, threads);
  for (const std::string& piece : pieces) {
    deflate.Text() += piece;
    deflate.Next();
  }
  deflate.Finish();
  return out;
}

struct Random {
  uint32_t state;
  uint32_t Next() {
    state = state * 1103515245 + 12345;
    return state >> 8;
  }
};

// Pieces of `count` random lengths up to `most` bytes, each of bytes from
// `alphabet` letters (256: any byte, which nothing compresses).
std::vector<std::string> RandomPieces(int count, uint32_t most, uint32_t alphabet, uint32_t seed) {
  Random random{seed};
  std::vector<std::string> pieces;
  for (int p = 0; p < count; ++p) {
    std::string& piece = pieces.emplace_back();
    const uint32_t size = 1 + random.Next() % most;
    for (uint32_t i = 0; i < size; ++i)
      piece += static_cast<char>(alphabet == 256 ? random.Next() : 'a' + random.Next() % alphabet);
  }
  return pieces;
}

TEST(ParallelDeflate, ChunksJoinIntoOneStreamOfTheText) {
  // Film-list-like lines: long runs that compress well, in big blocks.
  std::vector<std::string> rows;
  for (int r = 0; r < 40000; ++r)
    rows.push_back("[" + std::to_string(r) + ",0,\"Film " + std::to_string(r % 977) +
                   "\",\"DVD-9\",\"" + std::string(20 + r % 50, 'x') + "\"]\n");
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    size_t chunk_bytes;
  } cases[] = {
      {"nothing", {}, 1000},
      {"one empty piece", {""}, 1},
      {"one byte", {"a"}, 1000},
      {"one chunk exactly", {std::string(1000, 'z')}, 1000},
      {"rows in big chunks", rows, 1 << 20},
      {"rows in small chunks", rows, 5000},
      // A chunk per piece: thousands of chunks whose data end at every bit
      // of their last byte, in fixed and dynamic blocks.
      {"short pieces, a chunk each", RandomPieces(3000, 60, 4, 1), 1},
      {"letters, a chunk each", RandomPieces(300, 3000, 26, 2), 1},
      // Stored blocks, where nothing compresses.
      {"random bytes", RandomPieces(40, 40000, 256, 3), 70000},
      {"random bytes, a chunk each", RandomPieces(200, 700, 256, 4), 1},
      // A piece far larger than a chunk stays whole in one chunk.
      {"a piece over many chunks' size", {std::string(3 << 20, 'q'), "tail"}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& piece : c.pieces) text += piece;
    const std::string one = Deflate(c.pieces, c.chunk_bytes, 1);
    EXPECT_TRUE(Inflate(one) == text);
    EXPECT_TRUE(Deflate(c.pieces, c.chunk_bytes, 3) == one);
  }
}

TEST(ParallelDeflate, TheWritersErrorIsPassedOnAndTheWorkersStop) {
  const std::vector<std::string> pieces = RandomPieces(400, 3000, 26, 5);
  for (const bool at_finish : {false, true}) {
    SCOPED_TRACE(at_finish ? "at the end" : "midway");
    size_t emitted = 0;
    const auto run = [&] {
      vlftool::ParallelDeflate deflate(
          [&](const unsigned char*, size_t size) {
            emitted += size;
            if (!at_finish && emitted > 20000) throw std::runtime_error("disk full");
          },
          2000, 2);
      for (const std::string& piece : pieces) {
        deflate.Text() += piece;
        deflate.Next();
      }
      if (at_finish) throw std::runtime_error("input damaged");  // dropped while chunks are out
      deflate.Finish();
    };
    EXPECT_THROW(run(), std::runtime_error);
  }
}

}  // namespace
}  // namespace parallel_deflate_test
