// Telling the formats apart, and the serializer each format gets.
#include "filmfiles/film_format.h"

#include <gtest/gtest.h>

#include <string>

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
    testutil::ScratchDir dir;
    testutil::WriteFile(dir / "f", c.head);
    EXPECT_EQ(filmfiles::DetectFileFormat(dir / "f"), c.format);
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
    testutil::ScratchDir dir;
    testutil::WriteFile(dir / "f", c.head);
    EXPECT_EQ(filmfiles::FirstSignificantFileByte(dir / "f"), c.byte);
  }
  EXPECT_EQ(filmfiles::DetectFormat("{"), FileFormat::kBinary);
}

TEST(FilmListFormat, FileWithALongBlankStart) {
  testutil::ScratchDir dir;
  testutil::WriteFile(dir / "f", "\xEF\xBB\xBF" + std::string(100000, ' ') + "\n<x/>");
  EXPECT_EQ(filmfiles::DetectFileFormat(dir / "f"), FileFormat::kXml);
  EXPECT_THROW(filmfiles::DetectFileFormat(dir / "missing"), VeskError);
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

// Each format's serializer writes a file that detection recognises as that
// format and that LoadFilmList reads back, whatever the file is called.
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
      EXPECT_EQ(filmfiles::DetectFileFormat(path), format);
      const auto loaded = filmfiles::LoadFilmList(path);
      EXPECT_EQ(loaded->Autor, lists.Autor);
      ASSERT_EQ(loaded->ListCount(), 1);
      EXPECT_EQ(loaded->GetList(0)->GetRow(0)->Cells[3], "a\r\nb");
    }
  }
}

}  // namespace
