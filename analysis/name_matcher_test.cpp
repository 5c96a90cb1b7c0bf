// The combined matcher against a linear scan of each set on its own, on
// generated sets that share, repeat and nest their patterns.
#include "analysis/name_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/random.h"

namespace name_matcher_test {

using Prefer = SubstringIndex::Prefer;

struct Set {
  std::vector<std::string> patterns, exact;
  Prefer prefer = Prefer::kFirst;
};

// What a scan of the set in id order gives for `text`.
SubstringIndex::Match Linear(const Set& set, std::string_view text) {
  SubstringIndex::Match m;
  for (size_t i = 0; i < set.patterns.size(); ++i) {
    const std::string& p = set.patterns[i];
    if (p.empty() || text.find(p) == std::string_view::npos) continue;
    if (m.contained < 0 || set.prefer == Prefer::kLast) m.contained = static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < set.exact.size(); ++i) {
    if (!set.exact[i].empty() && set.exact[i] == text) {
      m.equal = static_cast<int32_t>(i);
      break;
    }
  }
  return m;
}

NameMatcher Build(const std::array<Set, NameMatcher::kSets>& sets) {
  std::array<NameMatcher::SetEntries, NameMatcher::kSets> entries;
  for (int s = 0; s < NameMatcher::kSets; ++s) {
    entries[s].prefer = sets[s].prefer;
    for (size_t i = 0; i < sets[s].patterns.size(); ++i)
      entries[s].patterns.emplace_back(sets[s].patterns[i], static_cast<int32_t>(i));
    for (size_t i = 0; i < sets[s].exact.size(); ++i)
      entries[s].exact_words.emplace_back(sets[s].exact[i], static_cast<int32_t>(i));
  }
  NameMatcher matcher;
  matcher.Build(entries);
  return matcher;
}

TEST(NameMatcher, EachSetAnswersAsALinearScanOfItsOwn) {
  testutil::Random random(3);
  // Latin and Cyrillic letters in both cases (the matcher never folds case),
  // bytes at both ends of the code page, and separators: patterns cross the
  // boundaries of tokens.
  std::vector<std::string> pieces;
  for (const char* p : {"a", "A", "ab", "Рус", "рус", "Ж", "ж", ".", ":", " ", "(", "яЯ", "ё"})
    pieces.push_back(cp::Text(p));
  pieces.push_back(std::string(1, static_cast<char>(0xFF)));
  pieces.push_back(std::string(1, static_cast<char>(0x80)));
  auto word = [&](int max_pieces) {
    std::string w;
    for (int n = random.Int(0, max_pieces); n > 0; --n) w += random.Pick(pieces);
    return w;
  };
  int checked = 0;
  for (int round = 0; round < 400; ++round) {
    std::array<Set, NameMatcher::kSets> sets;
    std::vector<std::string> all;
    for (Set& set : sets) {
      set.prefer = random.Chance(50) ? Prefer::kFirst : Prefer::kLast;
      // Empty sets, empty patterns, duplicates within a set and across sets.
      const int size = random.Chance(15) ? 0 : random.Int(1, round < 390 ? 12 : 1500);
      for (int i = 0; i < size; ++i) {
        std::string p = !all.empty() && random.Chance(20) ? random.Pick(all) : word(4);
        all.push_back(p);
        set.patterns.push_back(p);
      }
      if (random.Chance(60)) set.exact = random.Chance(50) ? set.patterns : std::vector<std::string>{};
      for (int i = random.Int(0, 4); i > 0; --i) set.exact.push_back(word(3));
    }
    const NameMatcher matcher = Build(sets);

    for (int t = 0; t < 200; ++t) {
      std::string text = word(8);
      if (!all.empty() && random.Chance(50)) text = word(1) + random.Pick(all) + word(1);
      if (!all.empty() && random.Chance(15)) text = random.Pick(all);
      if (!all.empty() && random.Chance(10)) text = random.Pick(all) + random.Pick(pieces).substr(0, 1);
      const unsigned without = static_cast<unsigned>(random.Int(0, 7));
      const NameMatcher::Matches got = matcher.Scan(text, without);
      for (int s = 0; s < NameMatcher::kSets; ++s) {
        const std::string_view seen =
            without & (1u << s) ? std::string_view(text).substr(0, text.empty() ? 0 : text.size() - 1)
                                : std::string_view(text);
        const SubstringIndex::Match want = Linear(sets[s], seen);
        ASSERT_EQ(got[s].contained, want.contained)
            << "set " << s << " text '" << text << "' without " << without << " round " << round;
        ASSERT_EQ(got[s].equal, want.equal)
            << "set " << s << " text '" << text << "' without " << without << " round " << round;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 400 * 200 * NameMatcher::kSets);
}

TEST(NameMatcher, EmptyMatcherAndEmptyText) {
  const NameMatcher none;
  for (const char* text : {"", "x", "anything at all"})
    for (const SubstringIndex::Match& m : none.Scan(text, 7)) {
      EXPECT_EQ(m.contained, -1);
      EXPECT_EQ(m.equal, -1);
    }
  const NameMatcher some = Build({Set{{"a"}, {"a"}, Prefer::kFirst}, Set{}, Set{}});
  EXPECT_EQ(some.Scan("")[0].contained, -1);
  EXPECT_EQ(some.Scan("")[0].equal, -1);
  // One byte without its last byte is the empty text.
  EXPECT_EQ(some.Scan("a", 1)[0].contained, -1);
  EXPECT_EQ(some.Scan("a", 1)[0].equal, -1);
  EXPECT_EQ(some.Scan("a", 2)[0].equal, 0);
}

// A text that grows by pieces: whether each pattern occurs in it, against a
// plain search after every piece, across Clear.
TEST(NameMatcher, GrowingTextKnowsWhichPatternsItHolds) {
  testutil::Random random(23);
  const std::string alphabet = "ab, " + cp::Text("Жж");
  auto word = [&](int max_length) {
    std::string w;
    for (int n = random.Int(0, max_length); n > 0; --n) w.push_back(random.Pick(alphabet));
    return w;
  };
  NameMatcher::Text text;
  for (int round = 0; round < 200; ++round) {
    std::array<Set, NameMatcher::kSets> sets;
    for (Set& set : sets)
      for (int n = random.Int(0, 10); n > 0; --n) set.patterns.push_back(word(6));
    const NameMatcher matcher = Build(sets);
    // The same Text object across matchers and rounds: Clear and a new
    // matcher leave nothing behind.
    text.Clear();
    std::string plain;
    for (int piece = random.Int(0, 12); piece >= 0; --piece) {
      const std::string bytes = word(8);
      matcher.Append(text, bytes);
      plain += bytes;
      for (int s = 0; s < NameMatcher::kSets; ++s)
        for (size_t id = 0; id < sets[s].patterns.size(); ++id) {
          const std::string& p = sets[s].patterns[id];
          ASSERT_EQ(matcher.Occurs(text, s, static_cast<int32_t>(id)),
                    !p.empty() && plain.find(p) != std::string::npos)
              << "pattern '" << p << "' text '" << plain << "' round " << round;
        }
    }
    EXPECT_FALSE(matcher.Occurs(text, 0, -1));
    EXPECT_FALSE(matcher.Occurs(text, 0, 1000));
  }
}

}  // namespace name_matcher_test
