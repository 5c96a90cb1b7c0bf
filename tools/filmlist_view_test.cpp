// The parts of vlftool that need no process: the person's view on film
// lists built in memory, and show, dump and convert of a binary file as it is
// read.
#include "tools/filmlist_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "filmfiles/vlf_serializer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/testutil.h"
#include "tools/film_io.h"
#include "tools/json_writer.h"

using testutil::W;
using testutil::ScratchDir;
using testutil::WriteFile;

namespace {

std::string Show(const TVTLists& lists, size_t width,
                 Console::Encoding encoding = Console::Encoding::kUtf8) {
  std::ostringstream out;
  vlftool::WriteShow(lists, {encoding, width}, out);
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t Characters(const std::string& utf8) {
  size_t n = 0;
  for (size_t pos = 0; pos < utf8.size(); ++n) cp::DecodeUtf8(utf8, pos);
  return n;
}

TEST(FilmListShow, CutsEveryLineToTheWidthCountingCharacters) {
  TVTLists lists;
  lists.Autor = W("Автор ") + std::string(100, 'a');
  TVTList& list = *lists.AddList(0, W("Список"));
  list.Columns(0).Name = W("Название");
  list.NewRow()->Cells[0] = W("Очень длинное название фильма, которое не помещается в строку");
  list.NewRow()->Cells[0] = W("Короткое");

  for (const size_t width : {40u, 23u, 4u, 2u}) {
    SCOPED_TRACE(width);
    for (const auto& line : Lines(Show(lists, width))) EXPECT_LE(Characters(line), width) << line;
  }
  const auto lines = Lines(Show(lists, 40));
  EXPECT_EQ(lines[0], "Author: Автор aaaaaaaaaaaaaaaaaaaaaaa...");
  EXPECT_EQ(lines.end()[-3], "      Название: Очень длинное названи...");
  EXPECT_EQ(lines.back(), "      Название: Короткое");
  // Width 0: everything whole.
  EXPECT_NE(Show(lists, 0).find("не помещается в строку\n"), std::string::npos);
}

// Texts from a file may hold line breaks and terminal control sequences; each
// must stay on its own line and reach the terminal harmless.
TEST(FilmListShow, LineBreaksAndControlCharactersStayOnTheLine) {
  TVTLists lists;
  lists.Autor = "a\r\nb\rc\nd";
  TVTList& list = *lists.AddList(0, "L\x1b[2J");
  list.Columns(3).Name = "N\tx";
  list.NewRow()->Cells[3] = "one\r\ntwo\x07\x7f\x98";
  const std::string shown = Show(lists, 0, Console::Encoding::kCp866);
  EXPECT_EQ(shown,
            "Author: a / b / c / d\n"
            "Lists: 1\n"
            "List 1 of 1: L [2J\n"
            "  Rows: 1 at top level, 1 in all; MaxID 1\n"
            "  Columns: 1 named of 22\n"
            "    3 N x\n"
            "  Rows:\n"
            "    - ID 1\n"
            "      N x: one / two   \n");
}

// A chain of rows each under the one before, far deeper than any stack
// could recurse.
std::unique_ptr<TVTLists> Chain(int depth) {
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

TEST(FilmListDeepRows, ShownWithBoundedIndentation) {
  const int depth = 200000;
  const auto lists = Chain(depth);
  const std::string shown = Show(*lists, 0);
  const size_t max_indent = 4 + 2 * vlftool::kMaxShownDepth;
  EXPECT_NE(shown.find("\n" + std::string(max_indent, ' ') + "- ID 200000 (level 200000)\n" +
                       std::string(max_indent + 2, ' ') + "T: r199999\n"),
            std::string::npos);
  EXPECT_NE(shown.find("\n      T: r0\n      - ID 2\n        T: r1\n"), std::string::npos);
  // Two short lines per row: the size grows with the rows, not their square.
  EXPECT_LT(shown.size(), size_t{depth} * 160);
}

// A film list with what a binary file can hold: several lists, nested rows
// climbing back several levels, stored IDs far from the order, every byte
// and line breaks in texts.
// With `xml`, only the bytes an XML file can carry.
TVTLists& RichLists(TVTLists& lists, bool xml = false) {
  std::string every_byte = xml ? "\t\n\r" : "";
  for (int b = xml ? 0x20 : 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  lists.Autor = W("Автор ") + every_byte;
  for (int l = 0; l < 3; ++l) {
    TVTList& list = *lists.AddList(0, W("Список ") + std::to_string(l));
    list.Columns(1).Name = W("Название");
    list.Columns(7).Pattern = every_byte;
    list.Columns(20).NamesWithDot = true;
    if (l == 1) continue;  // a list without rows
    for (int top = 0; top < 100; ++top) {
      TvtRow* row = list.NewRow();
      // Negative IDs, -1 among them, and IDs that rows numbered by NewRow
      // take again; for XML rising and unique ones, since a row under a
      // parent of ID -1 or of an ID that an earlier row has cannot be written
      // to an XML file (the parent could not be found again).
      row->ID = xml ? 1000000 + top * 7 : top * 7 - 50;
      row->Cells[1] = W("Фильм ") + std::to_string(top) + (top % 5 == 0 ? "\r\n<br>" : "");
      row->Cells[top % 21] += every_byte.substr(static_cast<size_t>(top * 2));
      TvtRow* parent = row;
      for (int depth = 0; depth < top % 4; ++depth) parent = list.NewRow(parent);
      if (top % 3 == 0) list.NewRow(row);
    }
  }
  return lists;
}

std::string DumpOf(const TVTLists& lists) {
  std::ostringstream out;
  vlftool::WriteDump(lists, out);
  return out.str();
}

// vlftool show, dump and convert stream a binary file instead of loading it:
// the same output as for the film list loaded whole, and nothing at all for
// a damaged file.
TEST(FilmListStreamed, BinaryFileIsShownDumpedAndConvertedAsTheLoadedList) {
  ScratchDir dir;
  const std::string path = dir / "rich.vlf";
  TVTLists lists;
  TFilmListSerialiazerV2_1 serializer;
  serializer.Save(path, RichLists(lists));
  const auto loaded = serializer.Load(path);
  const vlftool::ShowOptions narrow{Console::Encoding::kUtf8, 60};

  const std::string whole = DumpOf(*loaded);
  std::ostringstream streamed;
  vlftool::DumpFilmList(path, streamed);
  EXPECT_TRUE(streamed.str() == whole);
  EXPECT_GT(whole.size(), size_t{1} << 17);  // more than one buffer's worth
  std::ostringstream shown_whole, shown_streamed;
  vlftool::WriteShow(*loaded, narrow, shown_whole);
  vlftool::ShowFilmList(path, narrow, shown_streamed);
  EXPECT_TRUE(shown_streamed.str() == shown_whole.str());
  EXPECT_NE(shown_whole.str().find("List 3 of 3:"), std::string::npos);

  // convert: file to file without the film list in memory, the same bytes
  // as writing the loaded list.
  using vlftool::OutputFormat;
  const std::string xml_safe = dir / "xml-safe.vlf";
  TVTLists xml_lists;
  serializer.Save(xml_safe, RichLists(xml_lists, true));
  // csv and tsv with every option: a header made from the columns of all
  // three lists, which come before the first row.
  const vlftool::TableOptions all_options{.bom = true, .all_columns = true, .formula_safe = true};
  const struct {
    OutputFormat format;
    const char* name;
    vlftool::TableOptions options;
  } conversions[] = {
      {OutputFormat::kVlf, "a.vlf", {}},           {OutputFormat::kXvlf, "a.xvlf", {}},
      {OutputFormat::kJson, "a.json", {}},         {OutputFormat::kCsv, "a.csv", {}},
      {OutputFormat::kTsv, "a.tsv", {}},           {OutputFormat::kCsv, "b.csv", all_options},
      {OutputFormat::kTsv, "b.tsv", all_options}, {OutputFormat::kHtml, "a.html", {}},
  };
  for (const auto& [format, name, options] : conversions) {
    SCOPED_TRACE(name);
    const std::string& in = format == OutputFormat::kXvlf ? xml_safe : path;
    vlftool::WriteFilmList(*serializer.Load(in), format, options,
                           dir / (std::string("loaded-") + name));
    bool checked = false;
    vlftool::ConvertFilmList(in, format, dir / name, [&] { checked = true; }, options);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(testutil::ReadFile(dir / name) ==
                testutil::ReadFile(dir / (std::string("loaded-") + name)));
  }
  // What is not a binary file is loaded first and written the same way.
  vlftool::ConvertFilmList(dir / "a.xvlf", OutputFormat::kVlf, dir / "b.vlf", [] {});
  vlftool::WriteFilmList(*vlftool::LoadFilmList(dir / "a.xvlf"), OutputFormat::kVlf, {},
                         dir / "loaded-b.vlf");
  EXPECT_TRUE(testutil::ReadFile(dir / "b.vlf") == testutil::ReadFile(dir / "loaded-b.vlf"));

  const std::string bytes = testutil::ReadFile(path);
  for (const size_t size : {size_t{0}, size_t{30}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(size);
    // Nothing at all is no film list; a part of one is a damaged one.
    const ErrorKind expected = size == 0 ? ErrorKind::kNotFilmList : ErrorKind::kDamagedFile;
    const std::string cut = dir / "cut.vlf";
    WriteFile(cut, bytes.substr(0, size));
    try {
      vlftool::ConvertFilmList(cut, OutputFormat::kVlf, dir / "cut-out.vlf",
                               [] { ADD_FAILURE() << "a damaged file was taken as checked"; });
      ADD_FAILURE() << "a damaged file was converted";
    } catch (const VeskError& e) {
      EXPECT_EQ(e.Kind(), expected) << e.what();
    }
    EXPECT_NE(access((dir / "cut-out.vlf").c_str(), F_OK), 0);
    for (const bool dump : {true, false}) {
      std::ostringstream out;
      try {
        if (dump) vlftool::DumpFilmList(cut, out);
        else vlftool::ShowFilmList(cut, narrow, out);
        ADD_FAILURE() << "a damaged file was read";
      } catch (const VeskError& e) {
        EXPECT_EQ(e.Kind(), expected) << e.what();
      }
      EXPECT_EQ(out.str(), "");
    }
  }
}

}  // namespace
