// The built converter writing both film-list files from the same catalogue:
// the XML file must hold what the binary file holds.
#include <gtest/gtest.h>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "tests/testutil.h"

using testutil::ConverterSandbox;
using testutil::W;

namespace converter_xvlf_e2e {
namespace {

// The raw & and < in the original title make the XML writer escape them, or the file would not
// parse.
std::string Record(const std::string& title, const std::string& sign, const std::string& description) {
  return testutil::InputRecord(title, "Original & <co>", sign, "<obz>" + description + "</obz>");
}

// Rows in pre-order with their depth, IDs, GroupIDs and cells 0 to 20.
std::string Rows(const TVTList& list) {
  // Flattening the tree to text lets one string comparison cover nesting, order, IDs and cells.
  std::string out;
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
    out += std::to_string(depth) + " " + std::to_string(row.ID) + " " + std::to_string(row.GroupID);
    for (int n = 0; n < kStoredColumns; ++n) (out += "|") += row.Cells[static_cast<size_t>(n)];
    out += "\n";
  });
  return out;
}

TEST(XvlfE2E, ConverterWritesTheSameFilmListInBothFormats) {
  ConverterSandbox box;
  box.PutEmptyDictionaries();
  // Three neighbouring records share a title, so the second and third become children of the
  // first, and the fourth starts a row of its own. The first description also gives a video cell
  // of 16:9 and a disc cell of DVD-5.
  box.PutAppFile("list-all.xml",
                 "<?xml version=\"1.0\"?>\r\n<ListAll>\r\n" +
                     Record(W("Брат"), "VD-1", "Line [16:9] DVD-5 a<b & c") +
                     Record(W("Брат"), "VD-2", "x") + Record(W("Брат"), "VD-3", "DVD-9") +
                     Record(W("Сёстры"), "VD-4", W("Русский")) + "</ListAll>\r\n");
  const auto binary = box.RunConverter();
  ASSERT_EQ(binary.exit_code, 0) << binary.out << binary.err;
  const auto xml = box.RunConverter({"XVLF"});
  ASSERT_EQ(xml.exit_code, 0) << xml.out << xml.err;

  const std::string xml_path = box.WorkDir() + "/vesk.xvlf";
  // A separate parser checks well-formedness, which the project's own loader might not enforce.
  const auto lint = testutil::Run("/usr/bin/xmllint", {"--noout", xml_path}, box.WorkDir());
  EXPECT_EQ(lint.exit_code, 0) << lint.err;

  const auto from_vlf = TFilmListSerialiazerV2_1().Load(box.WorkDir() + "/vesk.vlf");
  const auto from_xml = TFilmListXMLSerialiazerV2_1().Load(xml_path);
  EXPECT_EQ(from_xml->Autor, from_vlf->Autor);
  // These checks are fatal because GetList(0) below needs a list in each file.
  ASSERT_EQ(from_xml->ListCount(), 1);
  ASSERT_EQ(from_vlf->ListCount(), 1);
  const TVTList& x = *from_xml->GetList(0);
  const TVTList& v = *from_vlf->GetList(0);
  EXPECT_EQ(x.Name, v.Name);
  for (int c = 0; c < kStoredColumns; ++c) EXPECT_EQ(x.Columns(c).Name, v.Columns(c).Name) << c;
  // Four records give two top-level rows; the two children are compared through Rows.
  EXPECT_EQ(x.RowCount(), 2);
  EXPECT_EQ(Rows(x), Rows(v));
  EXPECT_EQ(x.MaxID, v.MaxID);
}

}  // namespace
}  // namespace converter_xvlf_e2e
