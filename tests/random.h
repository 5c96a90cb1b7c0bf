// The one seeded random source of the generated test cases (and of the
// benchmarks' synthetic catalogues): the same seed gives the same cases on
// every machine and run, so a failure can be replayed.
#pragma once

#include <cstddef>
#include <random>
#include <string_view>
#include <vector>

namespace testutil {

class Random {
 public:
  explicit Random(unsigned seed) : rng_(seed) {}
  // A whole number in [lo, hi].
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // True in `percent` cases of 100.
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  // An element of a non-empty vector, or of a non-empty text.
  template <typename T>
  const T& Pick(const std::vector<T>& v) { return v[Index(v.size())]; }
  char Pick(std::string_view text) { return text[Index(text.size())]; }

 private:
  size_t Index(size_t size) { return static_cast<size_t>(Int(0, static_cast<int>(size) - 1)); }

  std::mt19937 rng_;
};

}  // namespace testutil
