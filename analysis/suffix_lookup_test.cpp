// Suffix lookups of the substring index, which the analyser uses for the
// many phrases that end at one far ")": each must answer exactly as a plain
// lookup of that suffix does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/dictionary.h"

namespace {

TEST(SuffixLookup, EverySuffixAgreesWithAPlainLookup) {
  std::mt19937 rng(5);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Few letters, so patterns overlap, nest and repeat; lengths up to 12 make
  // the part scanned on its own differ from one pattern set to the next.
  auto word = [&](int max_length) {
    std::string w;
    for (int n = pick(0, max_length); n > 0; --n) w.push_back("ab(c "[pick(0, 4)]);
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> words;
    for (int n = pick(0, 8); n > 0; --n) words.push_back(word(pick(1, 12)));
    SubstringIndex::Entries entries;
    for (size_t i = 0; i < words.size(); ++i) entries.emplace_back(words[i], static_cast<int32_t>(i));
    const std::string text = word(200);
    for (const auto prefer : {SubstringIndex::Prefer::kFirst, SubstringIndex::Prefer::kLast}) {
      const SubstringIndex index(entries, prefer, entries);
      std::vector<int32_t> table;
      index.SuffixTable(text, table);
      for (size_t from = 0; from <= text.size(); ++from)
        ASSERT_EQ(index.FindInSuffix(text, from, table), index.Find(text.substr(from)))
            << "text '" << text << "' from " << from << " round " << round;
    }
  }
}

}  // namespace
