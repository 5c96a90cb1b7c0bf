// The substring index: contained and exact-word lookups on patterns that
// overlap, and suffix lookups against plain lookups on generated texts.
#include "analysis/substring_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/random.h"

namespace {

TEST(SubstringIndex, FirstAndLastContainedPattern) {
  // Patterns overlap as suffixes and prefixes of each other, so a wrong
  // failure link or output aggregation shows up as a wrong id.
  const std::vector<std::pair<std::string_view, int32_t>> patterns = {
      {"she", 0}, {"he", 1}, {"hers", 2}, {"his", 3}, {"", 4}, {"e", 5}, {"he", 6}};
  const SubstringIndex first(patterns, SubstringIndex::Prefer::kFirst);
  const SubstringIndex last(patterns, SubstringIndex::Prefer::kLast);
  struct Case {
    std::string text;
    int32_t first, last;
  } cases[] = {
      {"ushers", 0, 6}, {"hi", -1, -1}, {"this", 3, 3}, {"xe", 5, 5},
      {"hers", 1, 6},   {"", -1, -1},   {"hhhhis", 3, 3}, {"sh", -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first.Find(c.text), c.first) << c.text;
    EXPECT_EQ(last.Find(c.text), c.last) << c.text;
  }
}

TEST(SubstringIndex, ExactWordsAnswerOnlyTheWholeText) {
  // "ab" is both a word and a prefix of a pattern; "b" only ends inside one.
  const SubstringIndex index({{"abc", 0}, {"b", 1}}, SubstringIndex::Prefer::kFirst,
                             {{"ab", 5}, {"ab", 3}, {"abc", 4}, {"", 6}});
  struct Case {
    std::string text;
    int32_t contained, equal;
  } cases[] = {
      {"ab", 1, 3}, {"abc", 0, 4}, {"xab", 1, -1}, {"a", -1, -1}, {"abcd", 0, -1}, {"", -1, -1},
  };
  for (const auto& c : cases) {
    const SubstringIndex::Match m = index.Scan(c.text);
    EXPECT_EQ(m.contained, c.contained) << c.text;
    EXPECT_EQ(m.equal, c.equal) << c.text;
  }
}

TEST(SubstringIndex, EmptyIndexFindsNothing) {
  const SubstringIndex none;
  EXPECT_EQ(none.Find("anything"), -1);
  EXPECT_EQ(none.Find(""), -1);
}

// The analyser uses suffix lookups for the many phrases that end at one far
// ")": each must answer exactly as a plain lookup of that suffix does.
TEST(SubstringIndex, EverySuffixLookupAgreesWithAPlainLookup) {
  testutil::Random random(5);
  auto pick = [&](int lo, int hi) { return random.Int(lo, hi); };
  // Few letters, so patterns overlap, nest and repeat; lengths up to 12 make
  // the part scanned on its own differ from one pattern set to the next.
  auto word = [&](int max_length) {
    std::string w;
    for (int n = pick(0, max_length); n > 0; --n) w.push_back(random.Pick("ab(c "));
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

// Every suffix of a text from one backward pass over the reversed
// patterns: contained and equal exactly as a forward index answers the
// suffix, for both preferences.
TEST(SubstringIndex, ReversedSuffixMatchesAgreeWithForwardScans) {
  testutil::Random random(9);
  const std::string alphabet = "ab(c " + cp::Text("Аа");
  auto word = [&](int max_length) {
    std::string w;
    for (int n = random.Int(0, max_length); n > 0; --n) w.push_back(random.Pick(alphabet));
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> words, reversed;
    for (int n = random.Int(0, 8); n > 0; --n) words.push_back(word(random.Int(1, 12)));
    for (const std::string& w : words) reversed.emplace_back(w.rbegin(), w.rend());
    SubstringIndex::Entries forward, backward;
    for (size_t i = 0; i < words.size(); ++i) {
      forward.emplace_back(words[i], static_cast<int32_t>(i));
      backward.emplace_back(reversed[i], static_cast<int32_t>(i));
    }
    // Texts made of the words themselves end in words as often as not.
    std::string text = word(60);
    if (!words.empty() && random.Chance(50)) text += random.Pick(words);
    for (const auto prefer : {SubstringIndex::Prefer::kFirst, SubstringIndex::Prefer::kLast}) {
      const SubstringIndex index(forward, prefer, forward);
      const SubstringIndex backwards(backward, prefer, backward);
      std::vector<SubstringIndex::Match> table;
      backwards.ReversedSuffixMatches(text, table);
      ASSERT_EQ(table.size(), text.size() + 1);
      for (size_t from = 0; from <= text.size(); ++from) {
        const SubstringIndex::Match m = index.Scan(text.substr(from));
        ASSERT_EQ(table[from].contained, m.contained) << "text '" << text << "' from " << from;
        ASSERT_EQ(table[from].equal, m.equal) << "text '" << text << "' from " << from;
      }
    }
  }
}

}  // namespace
