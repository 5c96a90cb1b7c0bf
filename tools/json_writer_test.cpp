// The JSON of `dump` written from film lists built in memory; reading it
// back is json_reader_test's.
#include "tools/json_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tools/json_layout.h"

namespace {

// A chain of rows each under the one before, far deeper than any stack
// could recurse.
std::unique_ptr<TVTLists> DeepChain(int depth) {
  auto lists = std::make_unique<TVTLists>();
  TVTList& list = *lists->AddList(0, "deep");
  list.Columns(0).Name = "T";
  TvtRow* parent = nullptr;
  for (int i = 0; i < depth; ++i) {
    parent = list.NewRow(parent);
    parent->Cells[0] = "r" + std::to_string(i);
  }
  return lists;
}

TEST(FilmListDeepRows, DumpedAsNestedJson) {
  const int depth = 200000;
  const auto lists = DeepChain(depth);
  std::ostringstream out;
  vlftool::WriteDump(*lists, out);
  const std::string json = out.str();
  std::string tail;
  for (int i = 0; i < depth; ++i) tail += "]}";
  tail += "]}]}\n";
  ASSERT_GT(json.size(), tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  EXPECT_NE(json.find(R"("Cells":["r199999","","",)"), std::string::npos);
  // Well-formed: the library's own parser (which does not recurse) accepts it.
  EXPECT_TRUE(nlohmann::json::accept(json));
}

// Siblings and cousins are separated correctly when the tree climbs back up
// several levels at once.
TEST(FilmListDump, ClosesSeveralLevelsAtOnce) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* a = list.NewRow();
  TvtRow* b = list.NewRow(a);
  list.NewRow(list.NewRow(b));
  list.NewRow(a);
  list.NewRow();
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  const auto json = nlohmann::json::parse(out.str());
  const auto& rows = json["Lists"][0]["Rows"];
  std::vector<int> ids;
  std::vector<nlohmann::json> stack(rows.rbegin(), rows.rend());
  while (!stack.empty()) {
    const auto row = stack.back();
    stack.pop_back();
    ids.push_back(row["ID"]);
    for (auto it = row["Children"].rbegin(); it != row["Children"].rend(); ++it) stack.push_back(*it);
  }
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["Children"].size(), 2u);
  EXPECT_EQ(rows[0]["Children"][0]["Children"][0]["Children"][0]["ID"], 4);
  EXPECT_EQ(rows[0]["Children"][0]["Children"][0]["Children"][0]["GroupID"], 3);
}


// Every CP1251 byte, as the JSON library writes the text it decodes to.
TEST(FilmListDump, TextsAreEscapedAsTheJsonLibraryEscapesThem) {
  std::string every_byte;
  for (int b = 255; b >= 0; --b) every_byte.push_back(static_cast<char>(b));
  TVTLists lists;
  lists.Autor = every_byte;
  TVTList& list = *lists.AddList(0, every_byte + "\\\"");
  list.NewRow()->Cells[5] = every_byte + every_byte.substr(100) + "plain";
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  const std::string json = out.str();
  for (const std::string& text : {lists.Autor, list.Name, list.GetRow(0)->Cells[5].str()}) {
    const std::string expected = nlohmann::json(cp::Cp1251ToUtf8(text)).dump();
    EXPECT_NE(json.find(expected), std::string::npos) << expected;
  }
}

// A row goes into the writer's buffer in one piece when it fits there at
// its longest; cells too long for that, and rows of many such cells, go in
// pieces, to the same bytes.
TEST(FilmListDump, LongCellsGoInPieces) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  std::string chunk = every_byte;
  for (int i = 0; i < 50; ++i) chunk += "plain words " + std::to_string(i) + " ";
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  const std::vector<size_t> sizes = {10, 1 << 16, 1 << 17, 3 << 17, 1 << 20};
  for (const size_t size : sizes) {
    std::string text;
    while (text.size() < size) text += chunk;
    TvtRow* row = list.NewRow();
    row->Cells[3] = text;
    row->Cells[4] = text.substr(0, size / 2);
  }
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  const auto json = nlohmann::json::parse(out.str());
  ASSERT_EQ(json["Lists"][0]["Rows"].size(), sizes.size());
  for (size_t r = 0; r < sizes.size(); ++r) {
    SCOPED_TRACE(sizes[r]);
    const TvtRow& row = *list.GetRow(static_cast<int32_t>(r));
    EXPECT_TRUE(json["Lists"][0]["Rows"][r]["Cells"][3] == cp::Cp1251ToUtf8(row.Cells[3]));
    EXPECT_TRUE(json["Lists"][0]["Rows"][r]["Cells"][4] == cp::Cp1251ToUtf8(row.Cells[4]));
  }
}

// The layout's keys are the ones written, in that order, in every object.
TEST(FilmListDump, WritesTheKeysOfTheLayoutInOrder) {
  TVTLists lists;
  lists.AddList(0, "L")->NewRow();
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  const auto json = nlohmann::ordered_json::parse(out.str());
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
  };
  auto expected = [](const auto& layout) {
    return std::vector<std::string>(layout.begin(), layout.end());
  };
  namespace jl = vlftool::json_layout;
  EXPECT_EQ(keys(json), expected(jl::kFilmListKeys));
  EXPECT_EQ(keys(json["Lists"][0]), expected(jl::kListKeys));
  EXPECT_EQ(keys(json["Lists"][0]["Columns"][0]), expected(jl::kColumnKeys));
  EXPECT_EQ(keys(json["Lists"][0]["Rows"][0]), expected(jl::kRowKeys));
}

}  // namespace
