/*
 * Checks the name a fresh list is created with and the captions NameColumns then puts on its
 * columns.
 */
#include "converter/converter.h"

#include <gtest/gtest.h>

#include "tests/testutil.h"

using testutil::W;

namespace converter {
namespace {

TEST(ConverterTextsTest, ColumnNamesAndListName) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, ListName());
  NameColumns(list);
  EXPECT_EQ(list.Name, W("Сигнатуры"));
  EXPECT_EQ(list.Columns(kTitle).Name, W("Название"));
  EXPECT_EQ(list.Columns(kOriginalTitle).Name, W("Оригинальное название"));
  EXPECT_EQ(list.Columns(kCompany).Name, W("Фирма"));
  // Three captions are compared by text; the count catches one lost from or added to the others.
  int named = 0;
  for (int i = 0; i < kColumnCount; ++i) named += list.Columns(i).Name.empty() ? 0 : 1;
  EXPECT_EQ(named, 10);
}

}  // namespace
}  // namespace converter
