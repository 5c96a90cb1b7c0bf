// The reader's ID index against the model's own search, on lists grown the
// way the reader grows them: rows appended at the top level or as the last
// child of any earlier row, with many duplicate IDs.
#include "filmfiles/xml_row_index.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/random.h"

namespace {

// Grows one list, choosing each new row's parent (an index into the rows
// placed so far, -1 for the top level) and ID by `next`, and checks every
// ID's answer against FindRow after each row.
void GrowAndCompare(int steps, const std::function<std::pair<int, int32_t>(int placed)>& next,
                    int32_t max_probe, const std::string& label) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  RowIdIndex index;
  std::vector<RowIdIndex::Found> placed;
  for (int step = 0; step < steps; ++step) {
    const auto [parent_at, id] = next(static_cast<int>(placed.size()));
    const RowIdIndex::Found parent = parent_at < 0 ? RowIdIndex::Found{} : placed[parent_at];
    auto row = std::make_unique<TvtRow>();
    row->ID = id;
    TvtRow* r = list.AddRow(std::move(row), parent.row);
    placed.push_back(index.Added(r, parent));
    for (int32_t probe = -3; probe <= std::max(max_probe, list.MaxID + 1); ++probe)
      ASSERT_EQ(index.Find(probe).row, list.FindRow(probe))
          << label << " step " << step << " id " << probe;
  }
}

TEST(RowIdIndex, AgreesWithFindRowOnRandomGrowth) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    testutil::Random random(seed);
    const int id_range = 2 + static_cast<int>(seed % 12);  // small ranges: many duplicates
    GrowAndCompare(
        300,
        [&](int placed) {
          const int parent = placed > 0 && random.Chance(75) ? random.Int(0, placed - 1) : -1;
          // Includes -1 (gets MaxID + 1) and -2.
          return std::make_pair(parent, static_cast<int32_t>(random.Int(0, id_range - 1) - 2));
        },
        12, "seed " + std::to_string(seed));
  }
}

// Shapes where a walk-based fallback was slow or where jump pointers part
// deep down: long chains, duplicates at many depths of one tree, rows added
// below an earlier duplicate so that the newcomer lands before or after it.
TEST(RowIdIndex, AgreesWithFindRowOnDeepTreesWithDuplicates) {
  struct Case {
    const char* name;
    std::function<std::pair<int, int32_t>(int)> next;
  };
  testutil::Random random(7);
  const std::vector<Case> cases = {
      {"one chain, IDs repeating every 5 levels",
       [](int placed) { return std::make_pair(placed - 1, static_cast<int32_t>(placed % 5)); }},
      {"two chains under one top row, alternating",
       [](int placed) {
         if (placed < 3) return std::make_pair(placed == 0 ? -1 : 0, static_cast<int32_t>(placed));
         return std::make_pair(placed - 2, static_cast<int32_t>(placed % 2 + 1));
       }},
      {"comb: a chain with a leaf of the same ID at every level",
       [](int placed) {
         return std::make_pair(placed == 0 ? -1 : (placed % 2 == 1 ? placed - 1 : placed - 2),
                               static_cast<int32_t>(placed % 2 == 0 ? 9 : 8));
       }},
      {"random parents among the last few rows",
       [&](int placed) {
         const int back = random.Int(0, 3);
         return std::make_pair(placed == 0 ? -1 : std::max(0, placed - 1 - back),
                               static_cast<int32_t>(random.Int(0, 2)));
       }},
  };
  for (const Case& c : cases) GrowAndCompare(400, c.next, 10, c.name);
}

// IDs beyond the rows read so far are kept aside until the rows catch up,
// then looked up by place: the answers stay FindRow's throughout, also for
// duplicates placed before the first row of their ID.
TEST(RowIdIndex, IdsFarAheadAreFoundOnceTheRowsCatchUp) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  RowIdIndex index;
  std::vector<RowIdIndex::Found> placed;
  testutil::Random random(5);
  const std::vector<int32_t> far = {5000, 2147483647, -7, 3000, 1030, 2500};
  std::vector<int32_t> probes = far;
  for (int step = 0; step < 3000; ++step) {
    int32_t id = step < static_cast<int>(far.size()) ? far[static_cast<size_t>(step)] : step;
    if (step % 97 == 0) id = far[static_cast<size_t>(random.Int(0, static_cast<int>(far.size()) - 1))];
    const int parent_at = placed.empty() || random.Chance(50)
                              ? -1
                              : random.Int(0, static_cast<int>(placed.size()) - 1);
    const RowIdIndex::Found parent = parent_at < 0 ? RowIdIndex::Found{} : placed[static_cast<size_t>(parent_at)];
    auto row = std::make_unique<TvtRow>();
    row->ID = id;
    TvtRow* r = list.AddRow(std::move(row), parent.row);
    placed.push_back(index.Added(r, parent));
    if (step % 250 != 249) continue;
    for (const int32_t probe : probes)
      ASSERT_EQ(index.Find(probe).row, list.FindRow(probe)) << "step " << step << " id " << probe;
    for (int32_t probe = step - 300; probe <= step + 1; ++probe)
      ASSERT_EQ(index.Find(probe).row, list.FindRow(probe)) << "step " << step << " id " << probe;
  }
}

}  // namespace
