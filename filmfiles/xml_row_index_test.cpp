// The reader's ID index against the model's own search, on lists grown the
// way the reader grows them: rows appended at the top level or as the last
// child of any earlier row, with many duplicate IDs.
#include "filmfiles/xml_row_index.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/random.h"

namespace {

TEST(RowIdIndex, AgreesWithFindRowOnRandomGrowth) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    testutil::Random random(seed);
    TVTLists lists;
    TVTList& list = *lists.AddList(0, "L");
    RowIdIndex index(list);
    std::vector<RowIdIndex::Found> placed;
    const int id_range = 2 + static_cast<int>(seed % 12);  // small ranges: many duplicates
    for (int step = 0; step < 300; ++step) {
      RowIdIndex::Found parent;
      if (!placed.empty() && random.Chance(75)) parent = random.Pick(placed);
      auto row = std::make_unique<TvtRow>();
      row->ID = random.Int(0, id_range - 1) - 2;  // includes -1 (gets MaxID + 1) and -2
      TvtRow* r = list.AddRow(std::move(row), parent.row);
      const int32_t top = parent.row != nullptr ? parent.top : list.RowCount() - 1;
      index.Added(r, top);
      placed.push_back({r, top});
      for (int32_t id = -3; id <= list.MaxID + 1; ++id) {
        const RowIdIndex::Found found = index.Find(id);
        ASSERT_EQ(found.row, list.FindRow(id)) << "seed " << seed << " step " << step << " id " << id;
        if (found.row != nullptr) {
          const TvtRow* root = list.GetRow(found.top);
          EXPECT_TRUE(root == found.row || root->FindChild(id) == found.row);
        }
      }
    }
  }
}

}  // namespace
