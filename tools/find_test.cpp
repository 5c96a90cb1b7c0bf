// Which rows `find` reports and how their lines look, on film lists built in
// memory.
#include "tools/find.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/testutil.h"

using testutil::W;
using vlftool::FindOptions;

namespace {

// Columns as the converter names them (title 1, original 2, signature 7,
// disc 10, language 8) and a hidden cell 17.
std::unique_ptr<TVTLists> Catalogue() {
  auto lists = std::make_unique<TVTLists>();
  TVTList& list = *lists->AddList(0, W("Сигнатуры"));
  list.Columns(1).Name = W("Название");
  list.Columns(2).Name = W("Оригинальное название");
  list.Columns(7).Name = W("Сигнатура");
  list.Columns(8).Name = W("Язык");
  list.Columns(10).Name = W("Носитель");
  const struct {
    int32_t id;
    const char* title;
    const char* original;
    const char* sign;
  } rows[] = {
      {0, "Война и мир", "War and Peace", "VD-1002"},
      {1, "ЁЛКИ И ҐАНОК", "Yolki", "VD-1003"},
      {2, "Мир\r\nвторая строка", "World", "VD-1004"},
      {3, "Тихая гавань", "Quiet Harbour", "ВД-1005"},
  };
  for (const auto& r : rows) {
    TvtRow* row = list.NewRow(r.id == 2 ? list.GetRow(0) : nullptr);
    row->ID = r.id;
    row->Cells[1] = W(r.title);
    row->Cells[2] = W(r.original);
    row->Cells[7] = W(r.sign);
    row->Cells[8] = W("Русский");
    row->Cells[10] = "DVD-9";
    row->Cells[17] = "Film";
  }
  return lists;
}

struct Found {
  int64_t count;
  std::string out;
};

Found Find(const TVTLists& lists, std::vector<std::string> texts,
           std::vector<std::string> columns = {},
           Console::Encoding encoding = Console::Encoding::kUtf8, size_t width = 0) {
  FindOptions options;
  options.texts = std::move(texts);
  options.columns = std::move(columns);
  options.encoding = encoding;
  options.width = width;
  std::ostringstream out;
  const int64_t count = vlftool::WriteMatches(lists, options, out);
  return {count, out.str()};
}

// The IDs of the lines found.
std::string Ids(const Found& found) {
  std::string ids;
  std::istringstream in(found.out);
  for (std::string line; std::getline(in, line);)
    ids += (ids.empty() ? "" : ",") + line.substr(0, line.find(' '));
  return ids;
}

TEST(Find, EveryTextAnywhereInTheNamedColumnsIgnoringCase) {
  const auto lists = Catalogue();
  const struct {
    std::vector<std::string> texts;
    std::vector<std::string> columns;
    std::string ids;
  } cases[] = {
      {{"мир"}, {}, "0,2"},
      {{"МИР"}, {}, "0,2"},
      {{"war", "ВОЙНА"}, {}, "0"},               // two texts in two cells
      {{"ёлки и ґанок"}, {}, "1"},               // Ё and Ґ have lower cases too
      {{"елки"}, {}, ""},                         // but Ё is not Е
      {{"вд-10"}, {}, "3"},
      {{"мир", "peace"}, {}, "0"},
      {{"мир", "nothing"}, {}, ""},
      {{"мирwar"}, {}, ""},                       // no match across two cells
      {{"film"}, {}, ""},                         // cell 17 has no name: not searched
      {{"film"}, {"17"}, "0,2,1,3"},
      {{"мир"}, {"оригинальное НАЗВАНИЕ"}, ""},
      {{"peace"}, {"Оригинальное название", "7"}, "0"},
      {{"мир\r\nвторая"}, {}, "2"},
      {{"中"}, {}, ""},                           // CP1251 cannot hold it: no cell can
      {{""}, {}, "0,2,1,3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.texts) + " in " + testing::PrintToString(c.columns));
    const Found found = Find(*lists, c.texts, c.columns);
    EXPECT_EQ(Ids(found), c.ids);
    EXPECT_EQ(found.count, c.ids.empty() ? 0 : std::count(c.ids.begin(), c.ids.end(), ',') + 1);
  }
}

TEST(Find, UnknownColumnIsTrouble) {
  const auto lists = Catalogue();
  for (const std::string column : {"Режиссёр", "22", "-1", "中"}) {
    SCOPED_TRACE(column);
    EXPECT_THROW(Find(*lists, {"мир"}, {column}), VeskError);
  }
}

// Title, signature, disc and language first, then the other named columns;
// line breaks kept off the line.
TEST(Find, LineLayout) {
  const auto lists = Catalogue();
  EXPECT_EQ(Find(*lists, {"вторая"}).out,
            "2 | Мир / вторая строка | VD-1004 | DVD-9 | Русский | World\n");
  // Cut to the width in characters, not bytes of UTF-8.
  const Found cut = Find(*lists, {"вторая"}, {}, Console::Encoding::kUtf8, 20);
  EXPECT_EQ(cut.out, "2 | Мир / вторая ...\n");
  const Found cp866 = Find(*lists, {"вторая"}, {}, Console::Encoding::kCp866);
  EXPECT_EQ(cp866.out, cp::Utf8ToCp866("2 | Мир / вторая строка | VD-1004 | DVD-9 | Русский | World\n"));
}

TEST(Find, SeveralListsNameTheirList) {
  auto lists = Catalogue();
  TVTList& other = *lists->AddList(0, W("Музыка"));
  other.Columns(0).Name = W("Исполнитель");
  other.NewRow()->Cells[0] = W("Хор «Мир»");
  EXPECT_EQ(Find(*lists, {"МИР"}).out,
            "Сигнатуры | 0 | Война и мир | VD-1002 | DVD-9 | Русский | War and Peace\n"
            "Сигнатуры | 2 | Мир / вторая строка | VD-1004 | DVD-9 | Русский | World\n"
            "Музыка | 1 | Хор «Мир»\n");
  // A column only one list has searches that list only.
  EXPECT_EQ(Ids(Find(*lists, {"мир"}, {"Исполнитель"})), "Музыка");
}

}  // namespace
