// The streaming writers against Save: rows handed over one by one, without
// the top-level row counts (filled in at the end of each list), give the
// bytes Save gives for the whole film list, for several lists, an empty one,
// nested groups and a long chain.
#include "filmfiles/filmlist_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "filmfiles/film_format.h"
#include "filmfiles/vlf_serializer.h"
#include "filmfiles/xml_io.h"
#include "filmfiles/xvlf_serializer.h"
#include "platform/atomic_file_writer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/testutil.h"

namespace filmlist_writer_test {
namespace {

using filmfiles::FileFormat;
using testutil::ReadFile;
using testutil::W;

TvtRow* AddRow(TVTList& list, TvtRow* parent, const std::string& title) {
  TvtRow* row = list.NewRow(parent);
  row->Cells[1] = title;
  row->Cells[14] = W("строка\r\nещё <br> & \"");
  row->Cells[20] = "00FFFFFF";
  return row;
}

std::unique_ptr<TVTLists> FilmList() {
  auto lists = std::make_unique<TVTLists>();
  lists->Autor = W("Автор");
  TVTList& a = *lists->AddList(0, W("Сигнатуры"));
  a.Columns(1).Name = W("Название");
  a.Columns(3).Pattern = "p";
  a.Columns(4).NamesWithDot = true;
  a.Columns(5).Type = 7;
  // r0 { c1 { g2 { gg3 } }, c4 }, r5, r6 { c7 }
  TvtRow* r0 = AddRow(a, nullptr, "r0");
  TvtRow* c1 = AddRow(a, r0, "c1");
  AddRow(a, AddRow(a, c1, "g2"), "gg3");
  AddRow(a, r0, "c4");
  AddRow(a, nullptr, "r5");
  AddRow(a, AddRow(a, nullptr, "r6"), "c7");
  lists->AddList(0, "empty");
  TVTList& chain = *lists->AddList(0, "chain");
  TvtRow* link = AddRow(chain, nullptr, "top");
  for (int i = 0; i < 2000; ++i) link = AddRow(chain, link, std::to_string(i));
  AddRow(chain, nullptr, "last");
  return lists;
}

TEST(FilmListWriter, RowsOneByOneGiveTheBytesOfSave) {
  testutil::ScratchDir dir;
  const auto lists = FilmList();
  for (const FileFormat format : {FileFormat::kBinary, FileFormat::kXml}) {
    SCOPED_TRACE(format == FileFormat::kXml ? "xvlf" : "vlf");
    filmfiles::MakeSerializer(format)->Save(dir / "saved", *lists);
    auto writer = filmfiles::OpenFilmListWriter(format, dir / "streamed", lists->Autor,
                                                lists->ListCount());
    for (int32_t l = 0; l < lists->ListCount(); ++l) {
      const TVTList& list = *lists->GetList(l);
      writer->BeginList(list);  // top-level row count not given
      filmfiles::CellViews cells;
      ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
        writer->Row(filmfiles::RecordOf(row, cells), depth);
      });
      writer->EndList();
    }
    writer->Commit();
    const std::string saved = ReadFile(dir / "saved");
    EXPECT_TRUE(ReadFile(dir / "streamed") == saved);
    // And what was written reads back as the film list.
    const auto loaded = filmfiles::MakeSerializer(format)->Load(dir / "streamed");
    ASSERT_EQ(loaded->ListCount(), 3);
    EXPECT_EQ(loaded->GetList(0)->RowCount(), 3);
    EXPECT_EQ(loaded->GetList(1)->RowCount(), 0);
    EXPECT_EQ(loaded->GetList(2)->RowCount(), 2);
  }
}

// Groups whose rows have 10 and more children: the binary writer sets a
// child count of one digit in place in the file and widens a longer one,
// moving the rest of the group, also across its write buffer. A target that
// cannot be patched (a pipe, without holding the bytes) gets the group
// encoded in memory first: every way must give the same bytes, and so must
// rows whose cells were encoded ahead (EncodedRow), as the converter's
// lanes encode them.
TEST(FilmListWriter, ChildCountsOfManyDigitsGiveTheSameBytesOnEveryTarget) {
  testutil::ScratchDir dir;
  TVTLists lists;
  lists.Autor = "a";
  TVTList& list = *lists.AddList(0, "L");
  // A line break in each, stored as "<br>".
  const std::string long_text = std::string(4000, 'x') + "\r\n" + std::string(4000, 'y');
  int n = 0;
  const auto add = [&](TvtRow* parent) {
    TvtRow* row = list.NewRow(parent);
    row->Cells[1] = "row " + std::to_string(n++);
    row->Cells[14] = long_text;
    return row;
  };
  // r0: 12 children, the fourth with 150 (over 1 MiB in all), the fifth
  // with 9; r1: none; r2: 10 children, the last of them with 10; r3: 9.
  TvtRow* r0 = add(nullptr);
  for (int i = 0; i < 12; ++i) {
    TvtRow* c = add(r0);
    for (int j = 0; j < (i == 3 ? 150 : i == 4 ? 9 : 0); ++j) add(c);
  }
  add(nullptr);
  TvtRow* r2 = add(nullptr);
  for (int i = 0; i < 10; ++i) {
    TvtRow* c = add(r2);
    if (i == 9)
      for (int j = 0; j < 10; ++j) add(c);
  }
  TvtRow* r3 = add(nullptr);
  for (int i = 0; i < 9; ++i) add(r3);

  bool encoded = false;  // rows handed over with their cells encoded
  const auto write = [&](const std::string& path, bool hold, bool count_known) {
    auto writer = filmfiles::OpenFilmListWriter(FileFormat::kBinary, path, lists.Autor, 1, hold);
    auto* binary = dynamic_cast<vlf::StreamWriter*>(writer.get());
    ASSERT_NE(binary, nullptr);
    writer->BeginList(list, count_known ? list.RowCount() : -1);
    filmfiles::CellViews cells;
    std::string bytes;
    const vlf::StreamWriter::CellEncoder encode = binary->CellsEncoder();
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      const filmfiles::RowRecord record = filmfiles::RecordOf(row, cells);
      if (!encoded) return writer->Row(record, depth);
      bytes.clear();
      encode(record.cells, bytes);
      binary->EncodedRow(record.id, record.group_id, bytes, depth);
    });
    writer->EndList();
    writer->Commit();
  };
  // Through a pipe, read on another thread.
  const auto piped = [&](bool hold, bool count_known) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile("/dev/fd/" + std::to_string(fds[0])); });
    write("/dev/fd/" + std::to_string(fds[1]), hold, count_known);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    return received;
  };

  const std::string in_memory = piped(false, true);
  ASSERT_GT(in_memory.size(), 1u << 20);
  for (const bool encode : {false, true}) {
    SCOPED_TRACE(encode ? "cells encoded ahead" : "rows");
    encoded = encode;
    EXPECT_TRUE(piped(false, true) == in_memory) << "a pipe";
    write(dir / "file.vlf", false, false);
    EXPECT_TRUE(ReadFile(dir / "file.vlf") == in_memory) << "a file";
    EXPECT_TRUE(piped(true, false) == in_memory) << "a pipe, held in a temporary file";
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = tmpdir != nullptr ? tmpdir : "";
    setenv("TMPDIR", (dir / "absent").c_str(), 1);
    const std::string held_in_memory = piped(true, false);
    if (tmpdir != nullptr) setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(held_in_memory == in_memory) << "a pipe, held in memory";
  }

  // And the counts are those of the list.
  const auto loaded = filmfiles::MakeSerializer(FileFormat::kBinary)->Load(dir / "file.vlf");
  const TVTList& back = *loaded->GetList(0);
  ASSERT_EQ(back.RowCount(), 4);
  EXPECT_EQ(back.GetRow(0)->ChildCount(), 12);
  EXPECT_EQ(back.GetRow(0)->Child(3)->ChildCount(), 150);
  EXPECT_EQ(back.GetRow(2)->Child(9)->ChildCount(), 10);
  EXPECT_EQ(back.GetRow(3)->ChildCount(), 9);
}

// A writer dropped before Commit() leaves the earlier file and nothing else.
TEST(FilmListWriter, WithoutCommitTheEarlierFileStays) {
  testutil::ScratchDir dir;
  const auto lists = FilmList();
  for (const FileFormat format : {FileFormat::kBinary, FileFormat::kXml}) {
    testutil::WriteFile(dir / "film", "earlier");
    {
      auto writer = filmfiles::OpenFilmListWriter(format, dir / "film", "a", 1);
      writer->BeginList(*lists->GetList(0));
      filmfiles::CellViews cells;
      writer->Row(filmfiles::RecordOf(*lists->GetList(0)->GetRow(0), cells), 0);
      writer->EndList();
    }
    EXPECT_EQ(ReadFile(dir / "film"), "earlier");
    EXPECT_EQ(testutil::ListDir(dir.Path()), std::vector<std::string>{"film"});
  }
}

// A cell's text goes to the XML file in one pass; it must be what the
// conversion to UTF-8 and then xmlio's escaping give, for every byte XML can
// carry, also in a cell longer than the pieces it is written in. A control
// byte far into a long cell is reported as in a short one.
TEST(FilmListWriter, XmlCellTextIsTheConvertedAndEscapedText) {
  testutil::ScratchDir dir;
  std::string bytes;
  for (int b = 0; b < 256; ++b)
    if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') bytes += static_cast<char>(b);
  std::string cell;
  while (cell.size() < 200000) cell += bytes;

  {
    AtomicFileWriter file(dir / "expected");
    xmlio::Writer out(file);
    out.Text(cp::Cp1251ToUtf8(cell));
    file.Commit();
  }
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  list.NewRow()->Cells[14] = cell;
  TFilmListXMLSerialiazerV2_1().Save(dir / "film.xvlf", lists);
  const std::string file = ReadFile(dir / "film.xvlf");
  const std::string open = "<Field N=\"14\">";
  const size_t from = file.find(open) + open.size();
  EXPECT_TRUE(file.substr(from, file.find("</Field>") - from) == ReadFile(dir / "expected"));

  cell[150000] = '\x01';
  list.GetRow(0)->ID = 5;
  list.GetRow(0)->Cells[14] = cell;
  try {
    TFilmListXMLSerialiazerV2_1().Save(dir / "film.xvlf", lists);
    ADD_FAILURE() << "saved";
  } catch (const VeskError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot save " + dir / "film.xvlf" +
                                         ": cell 14 of the row with ID 5 in list 0 \"L\" holds "
                                         "the control byte 0x01, which an XML file cannot carry");
  }
}

}  // namespace
}  // namespace filmlist_writer_test
