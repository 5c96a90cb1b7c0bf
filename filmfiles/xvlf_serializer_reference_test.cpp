// The XML reader's placement of rows against a literal reading of the file:
// a document tree, the remembered parent, and TVTList::FindRow walking the
// whole list for every other parent. The reader answers from an ID index
// instead; on generated documents full of duplicate IDs both must build the
// same trees.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "filmfiles/xvlf_serializer.h"
#include "tests/random.h"

namespace {

std::string Attr(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

xmlNodePtr FirstElement(xmlNodePtr node) {
  while (node != nullptr && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}
xmlNodePtr NextElement(xmlNodePtr node) { return FirstElement(node->next); }

// Reads lists, rows, IDs, GroupIDs and cells the way the file format is
// defined, step by step; columns are left as new (the generated documents
// carry plain ones).
std::unique_ptr<TVTLists> ReferenceLoad(const std::string& bytes) {
  auto lists = std::make_unique<TVTLists>();
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NONET);
  if (doc == nullptr) return nullptr;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (Attr(root, "MajorVersion") != "2") {
    xmlFreeDoc(doc);
    return lists;
  }
  lists->Autor = Attr(root, "Autor");
  for (xmlNodePtr l = FirstElement(root->children); l != nullptr; l = NextElement(l)) {
    TvtRow* remembered = nullptr;
    TVTList& list = *lists->AddList(0, Attr(l, "Name"));
    xmlNodePtr rows = NextElement(FirstElement(l->children));
    for (xmlNodePtr r = FirstElement(rows->children); r != nullptr; r = NextElement(r)) {
      const auto group = static_cast<int32_t>(std::atol(Attr(r, "GroupID").c_str()));
      TvtRow* parent = nullptr;
      if (group == -1) {
        remembered = nullptr;
      } else if (remembered != nullptr && remembered->ID == group) {
        parent = remembered;
      } else {
        parent = list.FindRow(group);
        remembered = parent;
      }
      auto row = std::make_unique<TvtRow>();
      row->ID = static_cast<int32_t>(std::atol(Attr(r, "ID").c_str()));
      row->GroupID = group;
      TvtRow* placed = list.AddRow(std::move(row), parent);
      for (xmlNodePtr f = FirstElement(r->children); f != nullptr; f = NextElement(f)) {
        xmlChar* text = xmlNodeGetContent(f);
        placed->Cells[static_cast<size_t>(std::atoi(Attr(f, "N").c_str()))] =
            reinterpret_cast<const char*>(text);
        xmlFree(text);
      }
    }
  }
  xmlFreeDoc(doc);
  return lists;
}

std::string Trees(const TVTLists& lists) {
  std::ostringstream out;
  out << lists.Autor << "\n";
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    out << "list " << list.Name << " rows=" << list.RowCount() << " max=" << list.MaxID << "\n";
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      out << depth << " " << row.ID << " " << row.GroupID << " " << row.Cells[0] << "\n";
    });
  }
  return out.str();
}

// A document whose rows hang under IDs taken from a small range, so most IDs
// occur several times in one tree, at different depths, and the parent
// changes from row to row.
std::string GeneratedDocument(testutil::Random& random, int lists, int rows, int id_range) {
  std::string columns = "<Columns>";
  for (int c = 0; c < 21; ++c)
    columns += "<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>";
  columns += "</Columns>";
  std::string doc = "<?xml version=\"1.0\"?>\n<FilmList MajorVersion=\"2\" Autor=\"a\">";
  for (int l = 0; l < lists; ++l) {
    doc += "<List Name=\"L" + std::to_string(l) + "\">" + columns + "<Items>";
    for (int r = 0; r < rows; ++r) {
      const int32_t id = random.Int(0, id_range - 1) - 1;  // -1: next free ID
      const int pick = random.Int(0, 9);
      const int32_t group = pick < 2   ? -1
                            : pick < 3 ? id_range + 5  // no such row
                                       : random.Int(0, id_range - 1);
      doc += "<Item ID=\"" + std::to_string(id) + "\" GroupID=\"" + std::to_string(group) +
             "\"><Field N=\"0\">r" + std::to_string(r) + "</Field></Item>";
    }
    doc += "</Items></List>";
  }
  return doc + "</FilmList>";
}

TEST(XvlfReference, RowsLandWhereTheLiteralReadingPutsThem) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    testutil::Random random(seed);
    const std::string doc = GeneratedDocument(random, 1 + static_cast<int>(seed % 3), 400,
                                              2 + static_cast<int>(seed % 20));
    const auto expected = ReferenceLoad(doc);
    ASSERT_NE(expected, nullptr);
    const auto actual = TFilmListXMLSerialiazerV2_1().LoadFromMemory(doc);
    ASSERT_EQ(Trees(*actual), Trees(*expected)) << "seed " << seed;
  }
}

// The shape that made a walk per row: two IDs that each occur twice in one
// tree, with rows alternating between them.
TEST(XvlfReference, RowsAlternatingBetweenTwoDuplicatedIds) {
  std::string items =
      "<Item ID=\"1\" GroupID=\"-1\"/><Item ID=\"2\" GroupID=\"1\"/><Item ID=\"3\" GroupID=\"1\"/>"
      "<Item ID=\"2\" GroupID=\"3\"/><Item ID=\"3\" GroupID=\"2\"/>";
  for (int r = 0; r < 300; ++r)
    items += "<Item ID=\"" + std::to_string(10 + r) + "\" GroupID=\"" + std::to_string(2 + r % 2) +
             "\"/>";
  std::string columns = "<Columns>";
  for (int c = 0; c < 21; ++c)
    columns += "<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>";
  const std::string doc = "<FilmList MajorVersion=\"2\" Autor=\"\"><List Name=\"L\">" + columns +
                          "</Columns><Items>" + items + "</Items></List></FilmList>";
  EXPECT_EQ(Trees(*TFilmListXMLSerialiazerV2_1().LoadFromMemory(doc)),
            Trees(*ReferenceLoad(doc)));
}

}  // namespace
