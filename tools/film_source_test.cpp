// Telling every input format apart from the first bytes of an open file, and
// one film list opened from each format, for its rows and as a model.
#include "tools/film_source.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "tests/testutil.h"
#include "tools/json_writer.h"
#include "tools/sqlite_io.h"

namespace {

using vlftool::InputFormat;
using vlftool::Need;

TEST(InputFormat, FromTheFirstBytesOfTheOpenFile) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string head;
    InputFormat format;
  } cases[] = {
      {"", InputFormat::kBinary},
      {"vlf v2.1<", InputFormat::kBinary},
      {"\xEF\xBB{", InputFormat::kBinary},  // part of a byte-order mark is content
      {"\v{", InputFormat::kBinary},        // only space, tab, CR and LF are blanks
      {"<", InputFormat::kXml},
      {" \r\n\t<?xml", InputFormat::kXml},
      {bom + " \r\n<", InputFormat::kXml},
      {"\xFF\xFE<", InputFormat::kXml},  // UTF-16
      {std::string("\0<", 2), InputFormat::kXml},
      {"{", InputFormat::kJson},
      {bom + "\r\n {\"Autor\"", InputFormat::kJson},
      // A document that starts with a blank is JSON unless '<' follows the
      // blanks: the JSON reader says what is wrong with it.
      {" \r\n\t", InputFormat::kJson},
      {" x", InputFormat::kJson},
      {std::string(" \0<\0", 4), InputFormat::kJson},
      {std::string("SQLite format 3\0", 16) + "rest", InputFormat::kSqlite},
      {"SQLite format 3", InputFormat::kBinary},  // the header cut short
      // Blanks past the first bytes are read until the format shows.
      {bom + std::string(100000, ' ') + "\n<x/>", InputFormat::kXml},
      {bom + std::string(100000, ' ') + "\n{}", InputFormat::kJson},
  };
  testutil::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head.substr(0, 24)));
    testutil::WriteFile(dir / "f", c.head);
    FileReader in(dir / "f");
    EXPECT_EQ(vlftool::DetectInputFormat(in), c.format);
    // Left at the start for the reader of the format.
    EXPECT_EQ(in.Offset(), 0u);
    std::string again(c.head.size(), '\0');
    EXPECT_TRUE(in.Read(again.data(), again.size()));
    EXPECT_TRUE(again == c.head);
  }
}

std::unique_ptr<TVTLists> TwoLists() {
  auto lists = std::make_unique<TVTLists>();
  lists->Autor = testutil::W("Автор");
  TVTList& one = *lists->AddList(0, testutil::W("Первый"));
  one.Columns(1).Name = testutil::W("Название");
  one.Columns(7).Name = testutil::W("Сигнатура");
  TvtRow* top = one.NewRow();
  top->Cells[1] = testutil::W("Фильм");
  top->Cells[7] = "A-1";
  one.NewRow(top)->Cells[7] = "A-2";
  one.NewRow()->Cells[1] = "line\r\nbreak";
  TVTList& two = *lists->AddList(0, "second");
  two.Columns(3).Name = "Three";
  two.NewRow()->Cells[3] = "x";
  return lists;
}

std::string PlayedDump(vlftool::FilmListSource& source) {
  std::ostringstream out;
  vlftool::DumpWriter dump(out, source.Head().author);
  source.Play(dump);
  return out.str();
}

// Whatever the format, and whether the rows are played or the model taken,
// the same film list comes out, and its head is known before the first row.
TEST(OpenFilmList, EveryFormatGivesTheSameFilmList) {
  testutil::ScratchDir dir;
  const auto lists = TwoLists();
  std::ostringstream want;
  vlftool::WriteDump(*lists, want);
  TFilmListSerialiazerV2_1().Save(dir / "a.vlf", *lists);
  TFilmListXMLSerialiazerV2_1().Save(dir / "a.xvlf", *lists);
  testutil::WriteFile(dir / "a.json", want.str());
  vlftool::WriteSqliteFilmList(*lists, dir / "a.sqlite");
  // The XML format keeps no MaxID, which the dump shows: compare that
  // file's with its own loading.
  std::ostringstream xml_want;
  vlftool::WriteDump(*TFilmListXMLSerialiazerV2_1().Load(dir / "a.xvlf"), xml_want);
  const struct {
    const char* name;
    InputFormat format;
  } files[] = {{"a.vlf", InputFormat::kBinary},
               {"a.xvlf", InputFormat::kXml},
               {"a.json", InputFormat::kJson},
               {"a.sqlite", InputFormat::kSqlite}};
  for (const auto& [name, format] : files) {
    SCOPED_TRACE(name);
    const std::string& expected = format == InputFormat::kXml ? xml_want.str() : want.str();
    for (const Need need : {Need::kRows, Need::kModel}) {
      vlftool::FilmListSource source = vlftool::OpenFilmList(dir / name, need);
      EXPECT_EQ(source.Format(), format);
      const vlftool::FilmListHead& head = source.Head();
      EXPECT_EQ(head.author, lists->Autor);
      ASSERT_EQ(head.ListCount(), 2);
      EXPECT_EQ(head.names, (std::vector<std::string>{testutil::W("Первый"), "second"}));
      EXPECT_EQ(head.column_names[0][7], testutil::W("Сигнатура"));
      EXPECT_EQ(head.column_names[1][3], "Three");
      EXPECT_EQ(head.rows, (std::vector<int64_t>{3, 1}));
      EXPECT_TRUE(PlayedDump(source) == expected);
      // Played again (diff reads a film list twice): the same rows.
      EXPECT_TRUE(PlayedDump(source) == expected);
    }
    std::ostringstream model;
    vlftool::WriteDump(*vlftool::OpenFilmList(dir / name, Need::kRows).TakeModel(), model);
    EXPECT_TRUE(model.str() == expected);
  }
}

// What is no film list is refused when it is opened, as the reader of the
// format its first bytes show says.
TEST(OpenFilmList, RefusesWhatIsNoFilmList) {
  testutil::ScratchDir dir;
  const struct {
    std::string content;
    ErrorKind error;
  } cases[] = {
      {"", ErrorKind::kNotFilmList},
      {"ID,ParentID\r\n1,\r\n", ErrorKind::kNotFilmList},
      {"vlf v9.9\0\0\0\0", ErrorKind::kNotFilmList},
      {"vlf v2.1\x01", ErrorKind::kDamagedFile},
      {"<other/>", ErrorKind::kXmlFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    testutil::WriteFile(dir / "f", c.content);
    for (const Need need : {Need::kRows, Need::kModel}) {
      try {
        vlftool::OpenFilmList(dir / "f", need);
        ADD_FAILURE() << "opened";
      } catch (const VeskError& e) {
        EXPECT_EQ(e.Kind(), c.error) << e.what();
      }
    }
  }
  EXPECT_THROW(vlftool::OpenFilmList(dir / "missing", Need::kRows), VeskError);
}

}  // namespace
