// Telling the formats apart, and the serializer each format gets.
#include "filmfiles/film_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/testutil.h"

using filmfiles::FileFormat;

namespace {

TEST(FilmListFormat, FromTheFirstBytes) {
  const struct {
    std::string head;
    FileFormat format;
  } cases[] = {
      {"", FileFormat::kBinary},
      {" \r\n\t", FileFormat::kBinary},
      {"<", FileFormat::kXml},
      {" \r\n\t<?xml", FileFormat::kXml},
      {"\xEF\xBB\xBF<", FileFormat::kXml},
      {"\xEF\xBB\xBF \r\n<", FileFormat::kXml},
      {"\xEF\xBB<", FileFormat::kBinary},        // part of a byte-order mark is content
      {"\xEF\xBB\xBF\xEF\xBB\xBF<", FileFormat::kBinary},  // only one mark is skipped
      {"vlf v2.1<", FileFormat::kBinary},
      {"\v<", FileFormat::kBinary},              // only space, tab, CR and LF are blanks
      // UTF-16: a byte-order mark in either order, or '<' as two bytes.
      {"\xFF\xFE<", FileFormat::kXml},
      {"\xFE\xFF", FileFormat::kXml},
      {std::string("\0<", 2), FileFormat::kXml},
      {std::string("<\0", 2), FileFormat::kXml},
      {std::string(" \0<\0", 4), FileFormat::kBinary},  // blanks are only looked past in 8 bits
      {"\xFF\xFF<", FileFormat::kBinary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    EXPECT_EQ(filmfiles::DetectFormat(c.head), c.format);
  }
}

// The byte the formats are told apart by; vlftool takes '{' for JSON.
TEST(FilmListFormat, FirstSignificantByte) {
  const struct {
    std::string head;
    int byte;
  } cases[] = {
      {"", -1},
      {"\xEF\xBB\xBF \r\n\t", -1},
      {"\xEF\xBB\xBF\r\n {\"Autor\"", '{'},
      {" <", '<'},
      {"\xEF\xBB{", 0xEF},
      {std::string("\0{", 2), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    EXPECT_EQ(filmfiles::FirstSignificantByte(c.head), c.byte);
  }
  EXPECT_EQ(filmfiles::DetectFormat("{"), FileFormat::kBinary);
}

TEST(FilmListFormat, OfAnOutputFromItsName) {
  const struct {
    std::string name;
    FileFormat format;
  } cases[] = {
      {"a.xvlf", FileFormat::kXml},     {"dir/A.XVLF", FileFormat::kXml},
      {".xVlF", FileFormat::kXml},      {"a.vlf", FileFormat::kBinary},
      {"a.xvlf.bak", FileFormat::kBinary}, {"axvlf", FileFormat::kBinary},
      {"xvlf", FileFormat::kBinary},    {"", FileFormat::kBinary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filmfiles::FormatForOutputName(c.name), c.format);
  }
}

// Each format's serializer writes a file whose first bytes detection
// recognises as that format and that the serializer reads back, whatever the
// file is called.
TEST(FilmListFormat, SerializerOfEachFormatRoundTrips) {
  testutil::ScratchDir dir;
  TVTLists lists;
  lists.Autor = testutil::W("Автор");
  lists.AddList(0, "L")->NewRow()->Cells[3] = "a\r\nb";
  for (const FileFormat format : {FileFormat::kBinary, FileFormat::kXml}) {
    const std::string named = dir / ("f" + std::string(filmfiles::Extension(format)));
    EXPECT_EQ(filmfiles::FormatForOutputName(named), format);
    const std::string misnamed = dir / "film";
    for (const std::string& path : {named, misnamed}) {
      SCOPED_TRACE(path);
      filmfiles::MakeSerializer(format)->Save(path, lists);
      EXPECT_EQ(filmfiles::DetectFormat(testutil::ReadFile(path)), format);
      const auto loaded = filmfiles::MakeSerializer(format)->Load(path);
      EXPECT_EQ(loaded->Autor, lists.Autor);
      ASSERT_EQ(loaded->ListCount(), 1);
      EXPECT_EQ(loaded->GetList(0)->GetRow(0)->Cells[3], "a\r\nb");
    }
  }
}

// Rows loaded from either format keep their cells in blocks of the list's
// arena, and a block too big for it in its own allocation: a 10 MB cell
// between thousands of small rows comes back whole, and so does every
// neighbour.
TEST(FilmListFormat, TenMegabyteCellAmongSmallRowsLoadsWhole) {
  testutil::ScratchDir dir;
  TVTLists lists;
  lists.Autor = "a";
  TVTList& list = *lists.AddList(0, "L");
  std::string big(10 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i % 26);
  for (int i = 0; i < 5000; ++i) {
    TvtRow* row = list.NewRow(i % 3 == 1 ? list.GetRow(list.RowCount() - 1) : nullptr);
    row->Cells[1] = "row " + std::to_string(i);
    if (i % 7 == 0) row->Cells[20] = std::string(static_cast<size_t>(i % 500), 'y');
    if (i == 2500) row->Cells[14] = big;
  }
  for (const FileFormat format : {FileFormat::kBinary, FileFormat::kXml}) {
    SCOPED_TRACE(format == FileFormat::kXml ? "xvlf" : "vlf");
    const std::string path = dir / "film";
    filmfiles::MakeSerializer(format)->Save(path, lists);
    const auto loaded = filmfiles::MakeSerializer(format)->Load(path);
    std::vector<std::string> want;
    std::vector<std::string> got;
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      want.push_back(std::to_string(depth) + " " + std::to_string(row.ID));
      for (size_t c = 0; c < kStoredColumns; ++c) want.back() += "|" + std::string(row.Cells[c]);
    });
    ForEachRowPreOrder(*loaded->GetList(0), [&](const TvtRow& row, int32_t depth) {
      got.push_back(std::to_string(depth) + " " + std::to_string(row.ID));
      for (size_t c = 0; c < kStoredColumns; ++c) got.back() += "|" + std::string(row.Cells[c]);
    });
    EXPECT_TRUE(got == want);
    EXPECT_EQ(got.size(), 5000u);
  }
}

// The signature decides whether a file read as binary is a film list at all:
// anything else is refused before the reader takes its bytes for counts.
TEST(FilmListFormat, BinarySignature) {
  const struct {
    std::string head;
    ErrorKind error;  // kInternal: accepted
    std::string reason;
  } cases[] = {
      {"vlf v2.1", ErrorKind::kInternal, ""},
      {"vlf v2.1\0\0\0\0", ErrorKind::kInternal, ""},
      {"vlf v", ErrorKind::kInternal, ""},  // a cut signature: damaged, as the reader says
      {"", ErrorKind::kNotFilmList, "not a film list"},
      {"\x7f" "ELF\x02\x01\x01\0\0\0", ErrorKind::kNotFilmList, "not a film list"},
      {"ID,ParentID\r\n1,\r\n", ErrorKind::kNotFilmList, "not a film list"},
      {"VLF V2.1xxxx", ErrorKind::kNotFilmList, "not a film list"},
      {"vlf v9.9\0\0\0\0", ErrorKind::kNotFilmList, "unsupported film-list version \"9.9\""},
      {"vlf v10.25.3xy", ErrorKind::kNotFilmList, "unsupported film-list version \"10.25.3\""},
      {"vlf v2.2", ErrorKind::kNotFilmList, "unsupported film-list version \"2.2\""},
      {"vlf vx.y", ErrorKind::kNotFilmList, "not a film list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    try {
      filmfiles::CheckBinarySignature(c.head, "f.vlf");
      EXPECT_EQ(c.error, ErrorKind::kInternal);
    } catch (const VeskError& e) {
      EXPECT_EQ(e.Kind(), c.error);
      EXPECT_EQ(e.File(), "f.vlf");
      EXPECT_EQ(e.Reason(), c.reason);
    }
  }
}

}  // namespace
