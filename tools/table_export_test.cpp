// The table layout on small film lists: the columns chosen and their order,
// parents, several lists, and the quoting of each format. (The cell-by-cell
// read-back by an independent CSV reader is table_export_readback_test.py.)
#include "tools/table_export.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/codepage.h"
#include "tests/testutil.h"

using testutil::W;
using vlftool::TableFormat;
using vlftool::TableOptions;

namespace {

std::string Table(const TVTLists& lists, TableFormat format, TableOptions options = {}) {
  std::ostringstream out;
  vlftool::WriteTable(lists, format, options, out);
  return out.str();
}

// P(3) { C(4) { G(9) } }, Q(5), columns 1 "Название" and 7 "Сигнатура".
std::unique_ptr<TVTLists> OneList() {
  auto lists = std::make_unique<TVTLists>();
  TVTList& list = *lists->AddList(0, "L");
  list.Columns(1).Name = W("Название");
  list.Columns(7).Name = W("Сигнатура");
  TvtRow* p = list.NewRow();
  p->ID = 3;
  p->Cells[1] = W("Брат, \"2\"");
  p->Cells[7] = "VD-1";
  p->Cells[0] = "hidden";
  TvtRow* c = list.NewRow(p);
  c->ID = 4;
  c->Cells[1] = "a\r\nb\tc\\";
  TvtRow* g = list.NewRow(c);
  g->ID = 9;
  g->GroupID = 77;  // the parent column follows the tree, not GroupID
  list.NewRow()->ID = 5;
  return lists;
}

TEST(TableExport, NamedColumnsInOrderWithParents) {
  const auto lists = OneList();
  EXPECT_EQ(Table(*lists, TableFormat::kCsv),
            "ID,ParentID,Название,Сигнатура\r\n"
            "3,,\"Брат, \"\"2\"\"\",VD-1\r\n"
            "4,3,\"a\r\nb\tc\\\",\r\n"
            "9,4,,\r\n"
            "5,,,\r\n");
  EXPECT_EQ(Table(*lists, TableFormat::kTsv),
            "ID\tParentID\tНазвание\tСигнатура\n"
            "3\t\tБрат, \"2\"\tVD-1\n"
            "4\t3\ta\\r\\nb\\tc\\\\\t\n"
            "9\t4\t\t\n"
            "5\t\t\t\n");
}

TEST(TableExport, AllColumnsAndByteOrderMark) {
  const auto lists = OneList();
  std::string header = "\xEF\xBB\xBFID,ParentID,Column 0,Название";
  for (int c = 2; c < kColumnCount; ++c)
    header += c == 7 ? ",Сигнатура" : ",Column " + std::to_string(c);
  const std::string table = Table(*lists, TableFormat::kCsv, {true, true});
  EXPECT_EQ(table.substr(0, table.find("\r\n")), header);
  EXPECT_NE(table.find("\r\n3,,hidden,"), std::string::npos);
}

// Several lists: a List column, each name once, a name used twice by one
// list taking two columns, the second numbered.
TEST(TableExport, SeveralListsShareColumnsByName) {
  TVTLists lists;
  TVTList& a = *lists.AddList(0, "A");
  a.Columns(0).Name = "Title";
  a.Columns(3).Name = "Disc";
  a.NewRow()->Cells[3] = "dvd";
  TVTList& b = *lists.AddList(0, "B, 2");
  b.Columns(1).Name = "Disc";
  b.Columns(2).Name = "Extra";
  b.Columns(4).Name = "Disc";
  TvtRow* r = b.NewRow();
  r->ID = 8;
  r->Cells[1] = "bd";
  r->Cells[2] = "x";
  r->Cells[4] = "bd2";
  EXPECT_EQ(Table(lists, TableFormat::kCsv),
            "List,ID,ParentID,Title,Disc,Extra,Disc (2)\r\n"
            "A,1,,,dvd,,\r\n"  // NewRow numbers from MaxID + 1
            "\"B, 2\",8,,,bd,x,bd2\r\n");
}

// Header names are unique whatever the columns are called: a name already
// taken gets the first free suffix, the table's own names keep theirs.
TEST(TableExport, HeaderNamesAreUnique) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  list.Columns(1).Name = "ID";
  list.Columns(2).Name = "ParentID";
  list.Columns(3).Name = "ID (2)";
  list.Columns(4).Name = "ID";
  list.Columns(6).Name = "Column 5";
  list.NewRow()->Cells[1] = "one";
  EXPECT_EQ(Table(lists, TableFormat::kTsv),
            "ID\tParentID\tID (2)\tParentID (2)\tID (2) (2)\tID (3)\tColumn 5\n"
            "1\t\tone\t\t\t\t\n");
  const std::string all = Table(lists, TableFormat::kTsv, {false, true});
  EXPECT_EQ(all.substr(0, all.find('\n')),
            "ID\tParentID\tColumn 0\tID (2)\tParentID (2)\tID (2) (2)\tID (3)\tColumn 5\t"
            "Column 5 (2)\tColumn 7\tColumn 8\tColumn 9\tColumn 10\tColumn 11\tColumn 12\t"
            "Column 13\tColumn 14\tColumn 15\tColumn 16\tColumn 17\tColumn 18\tColumn 19\t"
            "Column 20\tColumn 21");
}

// --formula-safe: a text a spreadsheet would run as a formula starts with
// "'"; other texts, and the IDs (negative ones too), stay as they are.
TEST(TableExport, FormulaSafeTextsStartWithAQuote) {
  const struct {
    std::string cell, plain, safe;
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"=HYPERLINK(\"\"http://x\"\")\"", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+cmd|' /C calc'!A0", "+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-2+3", "-2+3", "'-2+3"},
      {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "\tx", "'\tx"},
      {"\rx", "\"\rx\"", "\"'\rx\""},
      {"a=b", "a=b", "a=b"},
      {" =x", " =x", " =x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    TVTLists lists;
    TVTList& list = *lists.AddList(0, "L");
    list.Columns(1).Name = "=Name";
    TvtRow* row = list.NewRow();
    row->ID = -7;
    row->Cells[1] = c.cell;
    EXPECT_EQ(Table(lists, TableFormat::kCsv), "ID,ParentID,=Name\r\n-7,," + c.plain + "\r\n");
    EXPECT_EQ(Table(lists, TableFormat::kCsv, {false, false, true}),
              "ID,ParentID,'=Name\r\n-7,," + c.safe + "\r\n");
  }
  {  // a list name
    TVTLists lists;
    lists.AddList(0, "=A")->NewRow();
    lists.AddList(0, "B")->NewRow();
    EXPECT_EQ(Table(lists, TableFormat::kTsv, {false, false, true}),
              "List\tID\tParentID\n'=A\t1\t\nB\t1\t\n");
  }
}

}  // namespace
