// The XML film-list file: the written bytes, the reading rules and their
// errors, code-page round trips, hostile documents and atomic saves.
#include "filmfiles/xvlf_serializer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <sstream>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "tests/testutil.h"

using testutil::ReadFile;
using testutil::ScratchDir;
using testutil::Utf16;
using testutil::W;
using testutil::WriteFile;

namespace {

// Everything a film-list file can carry (and MaxID), one line per item, so a
// whole film list compares as one text. Rows in pre-order with their depth.
std::string Dump(const TVTLists& lists) {
  // Two loads are equal when these texts are equal, so whatever is not printed here goes
  // unchecked. A column's ExtraText, for instance, is left out and a loss of it would not show.
  std::ostringstream out;
  out << "autor " << lists.Autor << "\n";
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    // RowCount takes in the top-level rows only: TreeExample holds five rows and prints rows=2.
    // The nested ones show up just through the row lines below.
    out << "list " << list.Name << " rows=" << list.RowCount() << " max=" << list.MaxID << "\n";
    for (int32_t c = 0; c < kColumnCount; ++c) {
      const TvtColumn& k = list.Columns(c);
      // A column whose six stored properties are all at their defaults is skipped, so expectations
      // name just the columns that a document sets. The index in the "col" line keeps a value in
      // the wrong column visible.
      if (k.Name.empty() && k.Width == 0 && k.Type == 0 && k.Pattern.empty() &&
          !k.NamesWithDot && !k.SecondNames)
        continue;
      // int{} makes the type print as a number rather than a character. The two flags follow as
      // adjacent digits: "10" at the end of a line means NamesWithDot is set and SecondNames is
      // not.
      out << "col " << c << " " << k.Name << "/" << k.Width << "/" << int{k.Type} << "/"
          << k.Pattern << "/" << k.NamesWithDot << k.SecondNames << "\n";
    }
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      out << depth << " row " << row.ID << " " << row.GroupID;
      // Only filled cells are printed, with their index, so a cell that was never set and one set
      // to empty text look the same. The reading rules rely on that when an empty Field empties a
      // cell.
      for (int32_t n = 0; n < kColumnCount; ++n)
        if (!row.Cells[static_cast<size_t>(n)].empty())
          out << " " << n << "=" << row.Cells[static_cast<size_t>(n)];
      out << "\n";
    });
  }
  return out.str();
}

// An error as LoadBoth reports it; expectations build it with Err.
std::string Err(ErrorKind kind, std::string_view message) {
  return "error " + std::string(ErrorKindName(kind)) + ": " + std::string(message);
}
std::string ErrorText(const VeskError& e) { return Err(e.Kind(), e.what()); }

// Dump's text of the rows a stream plays, from what the writer is told.
class DumpWriter final : public filmfiles::FilmListWriter {
 public:
  // The layout has to stay identical to Dump's, character for character, because LoadBoth compares
  // the two texts. A change to one of them alone makes playable documents fail everywhere.
  explicit DumpWriter(const std::string& author) { out_ << "autor " << author << "\n"; }
  // The list line is printed before its first row arrives, so `rows` and head.MaxID must already
  // be final at this point. `rows` has to be the top-level count, as in Dump, and not the number
  // of Row calls that follow.
  void BeginList(const TVTList& head, int32_t rows) override {
    out_ << "list " << head.Name << " rows=" << rows << " max=" << head.MaxID << "\n";
    for (int32_t c = 0; c < kColumnCount; ++c) {
      const TvtColumn& k = head.Columns(c);
      if (k.Name.empty() && k.Width == 0 && k.Type == 0 && k.Pattern.empty() &&
          !k.NamesWithDot && !k.SecondNames)
        continue;
      out_ << "col " << c << " " << k.Name << "/" << k.Width << "/" << int{k.Type} << "/"
           << k.Pattern << "/" << k.NamesWithDot << k.SecondNames << "\n";
    }
  }
  void Row(const filmfiles::RowRecord& row, int32_t depth) override {
    // Counts rows at every depth, unlike the `rows` given to BeginList. Streamed compares this
    // total with the sum of AllRows.
    ++rows_;
    out_ << depth << " row " << row.id << " " << row.group_id;
    for (int32_t n = 0; n < kColumnCount; ++n)
      if (!row.cells[static_cast<size_t>(n)].empty())
        out_ << " " << n << "=" << row.cells[static_cast<size_t>(n)];
    out_ << "\n";
  }
  // Dump has no closing line for a list, so there is nothing to print.
  void EndList() override {}
  void Commit() override { committed_ = true; }
  // A play that ends without Commit yields this fixed text, which matches no Dump, so a forgotten
  // Commit fails the comparison instead of passing unnoticed.
  std::string Text() const { return committed_ ? out_.str() : "not committed"; }
  int64_t Rows() const { return rows_; }

 private:
  std::ostringstream out_;
  int64_t rows_ = 0;
  bool committed_ = false;
};

// What xvlf::FilmListStream gives for the file at `path`: the rows played
// (twice: a stream plays any number of times) when it can play them, else
// the film list loaded, or the error; and whether it played.
std::string Streamed(const std::string& path, bool& played) {
  // Cleared first, so that the caller reads a defined value even when opening or checking the file
  // throws.
  played = false;
  try {
    xvlf::FilmListStream stream(std::make_unique<FileReader>(path));
    // A document whose rows cannot be played in order is loaded through the same stream object.
    // The caller gets comparable text either way and learns from `played` which way was taken.
    if (!stream.Playable()) return Dump(*stream.Load());
    played = true;
    // Each writer begins with the author from stream.Lists(), which is therefore available before
    // any row is played. Two separate writers are needed because the text piles up in them.
    DumpWriter first(stream.Lists().Autor), second(stream.Lists().Autor);
    stream.Play(first);
    stream.Play(second);
    // Catches state left over from the first play, such as a read position or a path of open rows
    // that was not reset.
    EXPECT_EQ(first.Text(), second.Text());
    // The rows counted by the check, known before the first row is played.
    int64_t all_rows = 0;
    // AllRows counts nested rows as well, for each list; the sum must equal the Row calls that the
    // writer saw.
    for (int32_t l = 0; l < stream.Lists().ListCount(); ++l) all_rows += stream.AllRows(l);
    EXPECT_EQ(first.Rows(), all_rows);
    return first.Text();
  } catch (const VeskError& e) {
    return ErrorText(e);
  }
}

// Loads `bytes` from a file and from memory; both must agree, and the
// stream that plays the rows as it reads must give what loading the film
// list (refusing other documents) gives, errors included. Returns the film
// list's Dump or the error.
std::string LoadBoth(const std::string& bytes) {
  ScratchDir dir;
  WriteFile(dir / "in.xvlf", bytes);
  TFilmListXMLSerialiazerV2_1 xml;
  std::string from_file, from_memory, only;
  // Each way of loading has its own try block, so an error in one still lets the others run and be
  // compared. An error becomes text, and a document that must fail has to fail with the same words
  // each way.
  try {
    from_file = Dump(*xml.Load(dir / "in.xvlf"));
  } catch (const VeskError& e) {
    from_file = ErrorText(e);
  }
  try {
    from_memory = Dump(*xml.LoadFromMemory(bytes));
  } catch (const VeskError& e) {
    from_memory = ErrorText(e);
  }
  EXPECT_EQ(from_file, from_memory);
  try {
    only = Dump(*xml.LoadFilmListOnly(dir / "in.xvlf"));
  } catch (const VeskError& e) {
    only = ErrorText(e);
  }
  bool played = false;
  // The failure message reads `played` only after the condition has been evaluated, so it shows
  // what Streamed stored. Comparing with == inside EXPECT_TRUE keeps both film lists out of the
  // failure output.
  EXPECT_TRUE(Streamed(dir / "in.xvlf", played) == only) << "stream (played: " << played << ")";
  // The comparisons above do not end the function, so the caller can still check the result
  // against its own expectation when the ways of loading disagree.
  return from_file;
}

// Goes through a real Save to disk, so the bytes are those a user's file would have, declaration
// and line ends included.
std::string SaveToBytes(const TVTLists& lists) {
  ScratchDir dir;
  TFilmListXMLSerialiazerV2_1().Save(dir / "out.xvlf", lists);
  return ReadFile(dir / "out.xvlf");
}

// The declaration names no encoding, which in XML means UTF-8 unless a byte order mark says
// otherwise. The UTF-8 literals in the expected bytes depend on this.
const std::string kDecl = "<?xml version=\"1.0\"?>\r\n";
// What the writer puts out for an untouched column: every attribute is present, and unset flags
// are "0". Indentation and CRLF belong to it, since the layout test compares bytes.
const std::string kPlainColumn =
    "      <Column Name=\"\" Width=\"0\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" "
    "SecondNames=\"0\"/>\r\n";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Compact documents for the reading rules: 21 plain columns unless told.
const std::string kColumns =
    "<Columns>" + Repeat("<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>", 21) +
    "</Columns>";
std::string Doc(const std::string& lists,
                const std::string& root = R"(MajorVersion="2" MinorVersion="1" Autor="A")") {
  return "<?xml version=\"1.0\"?>\n<FilmList " + root + ">" + lists + "</FilmList>";
}
// The name is fixed to L, which is what Rows() assumes when it builds the start of an expectation.
std::string ListOf(const std::string& items, const std::string& columns = kColumns) {
  return "<List Name=\"L\">" + columns + "<Items>" + items + "</Items></List>";
}
// Puts the column under test at index 0 and adds 20 plain ones to reach the 21 that the reader
// asks for. The plain ones are all defaults and so add nothing to the Dump.
std::string ColumnsWith(const std::string& first) {
  return "<Columns>" + first +
         Repeat("<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>", 20) +
         "</Columns>";
}

// P (ID 0) with children C1 (1) and C2 (2), C1 with child G (3); then Q (4).
std::unique_ptr<TVTLists> TreeExample() {
  auto lists = std::make_unique<TVTLists>();
  TVTList& list = *lists->AddList(0, "T");
  // Ownership of the row moves into the list; the returned pointer only refers to it and is used
  // to hang children below it.
  auto add = [&](int32_t id, TvtRow* parent, const char* text) {
    auto row = std::make_unique<TvtRow>();
    row->ID = id;
    row->Cells[0] = text;
    return list.AddRow(std::move(row), parent);
  };
  TvtRow* p = add(0, nullptr, "P");
  TvtRow* c1 = add(1, p, "C1");
  // IDs 3 and 2 are given against the order of the rows, so pre-order is 0, 1, 3, 2, 4. A writer
  // that sorted by ID, or went level by level, would produce a different sequence.
  add(3, c1, "G");
  add(2, p, "C2");
  add(4, nullptr, "Q");
  return lists;
}

// ------------------------------------------------------------------ layout

TEST(XvlfLayout, FilmListWithoutListsIsOneEmptyElement) {
  TVTLists lists;
  lists.Autor = W("Автор");
  EXPECT_EQ(SaveToBytes(lists),
            kDecl + "<FilmList MajorVersion=\"2\" MinorVersion=\"1\" Autor=\"Автор\"/>\r\n");
  EXPECT_EQ(LoadBoth(SaveToBytes(lists)), "autor " + W("Автор") + "\n");
}

TEST(XvlfLayout, ListsColumnsRowsAndFieldsByteForByte) {
  TVTLists lists;
  lists.Autor = "A & B";
  TVTList& list = *lists.AddList(0, W("Сигнатуры"));
  // Covers each column property: a type at the top of its 8-bit range, a pattern that needs
  // escapes inside an attribute, and a set flag, which is written as "-1" and not "1".
  TvtColumn& first = list.Columns(0);
  first.Name = W("Название");
  first.Width = 120;
  first.Type = 255;
  first.Pattern = "a<b\"c";
  first.NamesWithDot = true;
  first.ExtraText = "not stored";
  // The file has room for columns 0 to 20 only. Index 21 exists in memory, so filling it shows
  // that the writer leaves it out instead of adding a 22nd element.
  list.Columns(21).Name = "not stored";
  list.Columns(21).Width = 9;
  TvtRow* row = list.NewRow();
  row->ID = 0;
  row->Cells[0] = W("Брат");
  // XML parsers turn a raw CR LF into a single LF. The CR must therefore be written as a character
  // reference, giving "&#13;" before a bare line feed, or the cell would come back changed.
  row->Cells[4] = "line1\r\nline2 & <b>";
  row->Cells[20] = "x";
  row->Cells[21] = "not stored";
  auto child = std::make_unique<TvtRow>();
  child->ID = 7;
  // No GroupID is set by hand, yet the file must show 0 for this row, which is its parent's ID. A
  // row without cells becomes a self-closing Item.
  list.AddRow(std::move(child), row);
  lists.AddList(0, "");

  // Items lie flat, one after the other, and nesting is carried by GroupID alone. The markup's own
  // line ends are CRLF, while the line feed inside a cell stays a single byte. The second list
  // shows that 21 columns are written even when there are no rows.
  const std::string expected =
      kDecl +
      "<FilmList MajorVersion=\"2\" MinorVersion=\"1\" Autor=\"A &amp; B\">\r\n"
      "  <List Name=\"Сигнатуры\">\r\n"
      "    <Columns>\r\n"
      "      <Column Name=\"Название\" Width=\"120\" Type=\"255\" Pattern=\"a&lt;b&quot;c\" "
      "NamesWithDot=\"-1\" SecondNames=\"0\"/>\r\n" +
      Repeat(kPlainColumn, 20) +
      "    </Columns>\r\n"
      "    <Items>\r\n"
      "      <Item ID=\"0\" GroupID=\"-1\">\r\n"
      "        <Field N=\"0\">Брат</Field>\r\n"
      "        <Field N=\"4\">line1&#13;\nline2 &amp; &lt;b&gt;</Field>\r\n"
      "        <Field N=\"20\">x</Field>\r\n"
      "      </Item>\r\n"
      "      <Item ID=\"7\" GroupID=\"0\"/>\r\n"
      "    </Items>\r\n"
      "  </List>\r\n"
      "  <List Name=\"\">\r\n"
      "    <Columns>\r\n" +
      Repeat(kPlainColumn, 21) +
      "    </Columns>\r\n"
      "    <Items/>\r\n"
      "  </List>\r\n"
      "</FilmList>\r\n";
  EXPECT_EQ(SaveToBytes(lists), expected);

  // Read back: everything but column 21, cell 21 and ExtraText survives.
  EXPECT_EQ(LoadBoth(expected),
            "autor A & B\n"
            "list " + W("Сигнатуры") + " rows=1 max=7\n"
            "col 0 " + W("Название") + "/120/255/a<b\"c/10\n"
            "0 row 0 -1 0=" + W("Брат") + " 4=line1\r\nline2 & <b> 20=x\n"
            "1 row 7 0\n"
            "list  rows=0 max=0\n");
}

TEST(XvlfLayout, RowsFollowPreOrderAndGroupIdsRebuildTheTree) {
  const auto lists = TreeExample();
  const std::string bytes = SaveToBytes(*lists);
  std::string items;
  // Cuts out each opening tag up to its first '>' and adds that character back. Every row of the
  // example has text in cell 0, so none of the tags is self-closing, and the ++at moves the search
  // past the match just handled.
  for (size_t at = 0; (at = bytes.find("<Item ", at)) != std::string::npos; ++at)
    items += bytes.substr(at, bytes.find('>', at) - at) + ">";
  EXPECT_EQ(items,
            "<Item ID=\"0\" GroupID=\"-1\">"
            "<Item ID=\"1\" GroupID=\"0\">"
            "<Item ID=\"3\" GroupID=\"1\">"
            "<Item ID=\"2\" GroupID=\"0\">"
            "<Item ID=\"4\" GroupID=\"-1\">");
  // Reading back gives rows=2 for P and Q, while the depths 0, 1, 2, 1, 0 show that the tree was
  // rebuilt from the GroupIDs.
  EXPECT_EQ(LoadBoth(bytes), "autor \nlist T rows=2 max=4\n0 row 0 -1 0=P\n1 row 1 0 0=C1\n"
                             "2 row 3 1 0=G\n1 row 2 0 0=C2\n0 row 4 -1 0=Q\n");
}

TEST(XvlfLayout, XmllintAcceptsWrittenFiles) {
  auto lists = TreeExample();
  lists->Autor = "\t<&>\"'\r\n" + W("Ёё");
  TVTList& list = *lists->GetList(0);
  list.Columns(3).Pattern = "\r\n\t";
  // Holds the 224 byte values from 0x20 up plus tab, line feed and carriage return, 227 in all.
  // Other control characters cannot appear in XML 1.0 and are refused by Save, as a later test
  // checks.
  std::string every_byte;
  for (int b = 0; b < 256; ++b)
    if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') every_byte.push_back(static_cast<char>(b));
  list.GetRow(0)->Cells[5] = every_byte;
  list.Name = every_byte;
  // Adds a list without rows, so that the self-closing Items element is checked by the outside
  // parser too.
  lists->AddList(0, "empty");
  ScratchDir dir;
  TFilmListXMLSerialiazerV2_1().Save(dir / "f.xvlf", *lists);
  const auto run = testutil::Run("/usr/bin/xmllint", {"--noout", dir / "f.xvlf"}, dir.Path());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The error output must be empty as well, which also catches warnings that leave the exit code
  // at 0.
  EXPECT_EQ(run.err, "");
}

// --------------------------------------------------------------- round trips

TEST(XvlfRoundTrip, EveryByteXmlCanCarryComesBackInEveryText) {
  for (int b = 0; b < 256; ++b) {
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') continue;
    // The byte stands between two letters because a cell of nothing but whitespace reads back
    // empty; a lone tab or line break would fail for that reason and not because of the byte.
    const std::string text = std::string("a") + static_cast<char>(b) + "b";
    TVTLists lists;
    // The same text goes into attributes and into a Field because XML treats them differently: a
    // raw tab or line feed in an attribute value is read as a space, whereas in element text it
    // survives.
    lists.Autor = text;
    TVTList& list = *lists.AddList(0, text);
    list.Columns(0).Name = text;
    list.Columns(0).Pattern = text;
    list.NewRow()->Cells[0] = text;
    EXPECT_EQ(LoadBoth(SaveToBytes(lists)), Dump(lists)) << "byte " << b;
  }
}

TEST(XvlfRoundTrip, LineBreaksInCellsComeBackExactly) {
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  // Covers CR and LF alone, paired and repeated, and a break at the very start. Without an escaped
  // CR, the first three would all read back as "a\nb". The last cell looks like markup and has to
  // stay plain text.
  const char* cells[] = {"a\r\nb", "a\rb", "a\nb", "a\r\r\n\n", "\r\nx", "a<br>b"};
  for (const char* cell : cells) list.NewRow()->Cells[1] = cell;
  EXPECT_EQ(LoadBoth(SaveToBytes(lists)), Dump(lists));
}

TEST(XvlfRoundTrip, WhitespaceOnlyCellIsWrittenButReadsBackEmpty) {
  TVTLists lists;
  TvtRow* row = lists.AddList(0, "L")->NewRow();
  row->Cells[2] = "  \t ";
  const std::string bytes = SaveToBytes(lists);
  EXPECT_NE(bytes.find("<Field N=\"2\">  \t </Field>"), std::string::npos);
  // The bytes are already saved, so clearing the cell now turns `lists` into the expected result
  // of reading them.
  row->Cells[2].clear();
  EXPECT_EQ(LoadBoth(bytes), Dump(lists));
}

TEST(XvlfRoundTrip, DeepChainAndLongCellsCrossingReadBuffers) {
  // 50000 nested rows (no recursion anywhere) and cells longer than the
  // reader's chunk, full of references, so text arrives in many pieces.
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "L");
  TvtRow* parent = nullptr;
  // Each new row hangs under the one before, and `parent` ends up as the deepest. A routine that
  // called itself once per level would need 50000 stack frames here, so saving, loading, Dump and
  // destruction must all cope without that.
  for (int i = 0; i < 50000; ++i) parent = list.NewRow(parent);
  std::string long_cell;
  // One repeat takes 17 bytes in the file: 2 for the letter, 5 for &amp;, 4 for &lt;, 5 for &#13;
  // and 1 for the line feed. The cell thus fills 510,000 bytes, and chunk borders can fall inside
  // letters and references.
  for (int i = 0; i < 30000; ++i) long_cell += W("ж&<\r\n");
  list.GetRow(0)->Cells[0] = long_cell;
  parent->Cells[20] = long_cell;
  EXPECT_EQ(LoadBoth(SaveToBytes(lists)), Dump(lists));
}

TEST(XvlfRoundTrip, TextsOverTenMegabytesComeBack) {
  // The XML library's default limit on one text or attribute value is 10 MB;
  // what the writer writes, the reader must take back.
  TVTLists lists;
  // An attribute value of 11,534,336 bytes, and below it a cell of 12,582,912 bytes plus one
  // letter: both kinds of text have to pass the limit. The different last letter shows that the
  // end of the cell arrived.
  lists.Autor = std::string(11 << 20, 'a');
  TVTList& list = *lists.AddList(0, "L");
  list.NewRow()->Cells[3] = std::string(12 << 20, 'c') + W("я");
  EXPECT_TRUE(LoadBoth(SaveToBytes(lists)) == Dump(lists));  // no 23 MB diff on failure
}

TEST(XvlfRoundTrip, UnknownGroupIdStaysOnTheRowAtTopLevel) {
  const std::string doc = Doc(ListOf("<Item ID=\"5\" GroupID=\"99\"/>"));
  // No row has ID 99, so the row is placed at depth 0 but keeps 99 instead of being changed to -1.
  EXPECT_EQ(LoadBoth(doc), "autor A\nlist L rows=1 max=5\n0 row 5 99\n");
  TFilmListXMLSerialiazerV2_1 xml;
  // Saving must write the row's own GroupID and not one derived from its place in the tree, or the
  // reference would be lost on the first save.
  const std::string again = SaveToBytes(*xml.LoadFromMemory(doc));
  EXPECT_NE(again.find("<Item ID=\"5\" GroupID=\"99\"/>"), std::string::npos);
}

// Rows are played in document order, which is the order they take in the
// tree unless a GroupID puts a row under one that is no longer on the path
// to the last row: such a file is loaded whole (LoadBoth checks both ways
// give the loaded film list on every document of these tests).
TEST(XvlfStream, PlaysRowsInDocumentOrderOnlyWhereThatIsTheTreesOrder) {
  const struct {
    const char* name;
    std::string doc;
    // With rows 1, 2 in 1, 3 in 2 and 4 in 1, the path at row 4 is 1-2-3 and still holds 1, so the
    // file plays. With rows 1, 2 and then 3 in 1, the path is just 2, and the tree order 1, 3, 2
    // differs from the document. In the last case the path does hold a row 7, but GroupID 7 means
    // the first 7 in pre-order, which has been left.
    bool playable;
  } cases[] = {
      {"saved tree", SaveToBytes(*TreeExample()), true},
      {"child of an earlier ancestor", Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="1"/><Item ID="3" GroupID="2"/><Item ID="4" GroupID="1"/>)")), true},
      {"unknown GroupID at top level", Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="1"/><Item ID="3" GroupID="9"/>)")), true},
      {"ID -1 numbered, then named", Doc(ListOf(R"(<Item ID="4" GroupID="-1"/><Item ID="-1" GroupID="-1"/><Item ID="6" GroupID="5"/>)")), true},
      {"same ID under itself", Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="1" GroupID="1"/><Item ID="2" GroupID="1"/>)")), true},
      {"same ID in two lists", Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="-1"/>)") + ListOf(R"(<Item ID="2" GroupID="-1"/><Item ID="3" GroupID="1"/>)")), true},
      {"child of a finished group", Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="-1"/><Item ID="3" GroupID="1"/>)")), false},
      {"child of a finished branch", Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="1"/><Item ID="3" GroupID="1"/><Item ID="4" GroupID="2"/>)")), false},
      {"ID of an earlier row off the path", Doc(ListOf(R"(<Item ID="7" GroupID="-1"/><Item ID="1" GroupID="-1"/><Item ID="7" GroupID="1"/><Item ID="8" GroupID="7"/>)")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string loaded = LoadBoth(c.doc);
    // An error text would be equal on both sides below and let a mistyped document pass, so the
    // load has to succeed first.
    EXPECT_EQ(loaded.rfind("error", 0), std::string::npos) << loaded;
    ScratchDir dir;
    WriteFile(dir / "in.xvlf", c.doc);
    bool played = false;
    EXPECT_EQ(Streamed(dir / "in.xvlf", played), loaded);
    // Needs the Streamed call above to have run, since that call sets `played`. Equal text alone
    // would not show whether the file was streamed or loaded whole.
    EXPECT_EQ(played, c.playable);
  }
}

// ------------------------------------------------------------ reading rules

struct ReadCase {
  const char* name;
  std::string doc;
  std::string expected;  // Dump, or "error <kind>: <message>"
};

// The error for a required attribute that is absent and for one that does not convert, such as "
// 1" with a blank or 2147483648, one above the 32-bit maximum. It does not say which attribute
// failed.
const std::string kVariant = Err(ErrorKind::kVariantTypeCast, "Invalid variant type conversion");
// A filled Field must hold exactly one text node. An element, a comment or a CDATA section breaks
// that, even when ordinary text stands beside it.
const std::string kNotSingle =
    Err(ErrorKind::kXmlDoc, "Element does not contain a single text node");
// The argument starts with the row count and runs on from there: "1 max=1\n0 row 1 -1\n" gives a
// whole Dump for one list L.
std::string Rows(const std::string& rows) { return "autor A\nlist L rows=" + rows; }

TEST(XvlfReading, RulesAndErrors) {
  // The version is checked before the content, so a List that lacks its Name goes unnoticed in a
  // film list without version 2. Types keep their low 8 bits: 256 becomes 0 and -1 becomes 255. ID
  // -1 takes the next number after the highest, so 5 follows 4. For a Field's N, absent,
  // non-numeric and out-of-range values give three different errors. An index error names the
  // first missing position: 1 for a list with one child, 20 for 20 columns.
  const std::vector<ReadCase> cases = {
      // Version: anything but exactly "2" gives an empty film list.
      {"major 3", Doc(ListOf(""), R"(MajorVersion="3" Autor="A")"), "autor \n"},
      {"major blank 2", Doc(ListOf(""), R"(MajorVersion=" 2" Autor="A")"), "autor \n"},
      {"major 2.0", Doc(ListOf(""), R"(MajorVersion="2.0" Autor="A")"), "autor \n"},
      {"major absent, content invalid", Doc("<List/>", R"(Autor="A")"), "autor \n"},
      {"minor absent or odd", Doc("", R"(Autor="A" MajorVersion="2" MinorVersion="x")"), "autor A\n"},
      // Names are never compared; children count by position.
      {"any element names", "<a MajorVersion='2' Autor='A'><b Name='L'><c>" +
                                Repeat("<d Name='' Type='0' Pattern='' NamesWithDot='0' SecondNames='0'/>", 22) +
                                "</c><e><f ID='1' GroupID='-1'><g N='3'>t</g></f></e><h/></b></a>",
       Rows("1 max=1\n0 row 1 -1 3=t\n")},
      {"comments and PIs between elements are skipped",
       Doc("<!--c--><?pi x?><List Name=\"L\"><!--c-->" + kColumns + "<?pi?><Items><!--c--><Item ID=\"1\" GroupID=\"-1\"><!--c--><Field N=\"0\">t</Field><?pi?></Item></Items></List>"),
       Rows("1 max=1\n0 row 1 -1 0=t\n")},
      {"BOM, no line break at the end", "\xEF\xBB\xBF" + Doc(ListOf("")), Rows("0 max=0\n")},
      {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><FilmList MajorVersion=\"2\" Autor=\"" + W("Ёж") + "\"/>",
       "autor " + W("Ёж") + "\n"},
      {"unmappable character", Doc("", R"(MajorVersion="2" Autor="&#x4E2D;")"), "autor ?\n"},
      // Columns.
      {"width absent, type low 8 bits, flag forms",
       Doc(ListOf("", ColumnsWith(R"(<Column Name="N" Type="256" Pattern="p" NamesWithDot="True" SecondNames="FALSE"/>)"))),
       Rows("0 max=0\ncol 0 N/0/0/p/10\n")},
      {"width, type -1, flags 1 and -1",
       Doc(ListOf("", ColumnsWith(R"(<Column Name="N" Width="-5" Type="-1" Pattern="" NamesWithDot="1" SecondNames="-1"/>)"))),
       Rows("0 max=0\ncol 0 N/-5/255//11\n")},
      {"flag 0 and false", Doc(ListOf("", ColumnsWith(R"(<Column Name="N" Type="1" Pattern="" NamesWithDot="0" SecondNames="false"/>)"))),
       Rows("0 max=0\ncol 0 N/0/1//00\n")},
      // Rows and fields.
      {"ID -1 gets the next ID", Doc(ListOf(R"(<Item ID="4" GroupID="-1"/><Item ID="-1" GroupID="-1"/>)")),
       Rows("2 max=5\n0 row 4 -1\n0 row 5 -1\n")},
      {"N 21 fills cell 21", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="21">z</Field></Item>)")),
       Rows("1 max=1\n0 row 1 -1 21=z\n")},
      {"later Field replaces, empty Field empties",
       Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="2">a</Field><Field N="2">b</Field><Field N="3">c</Field><Field N="3"/></Item>)")),
       Rows("1 max=1\n0 row 1 -1 2=b\n")},
      {"references and whitespace inside a Field",
       Doc(ListOf("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"2\"> a&amp;&#x416;&#13;\n </Field><Field N=\"3\">\n  \r\n </Field></Item>")),
       Rows("1 max=1\n0 row 1 -1 2= a&" + W("Ж") + "\r\n \n")},
      {"attribute references and normalisation",
       Doc("", "MajorVersion=\"2\" Autor=\"a&amp;b&#38;c&lt;&#9;&#10;&#13;\t\nd\""), "autor a&b&c<\t\n\r  d\n"},
      {"duplicate IDs: first in pre-order is the parent",
       Doc(ListOf(R"(<Item ID="7" GroupID="-1"/><Item ID="1" GroupID="-1"/><Item ID="7" GroupID="1"/><Item ID="8" GroupID="7"/>)")),
       Rows("2 max=8\n0 row 7 -1\n1 row 8 7\n0 row 1 -1\n1 row 7 1\n")},
      {"remembered parent wins over the first match",
       Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="-1"/><Item ID="1" GroupID="2"/><Item ID="3" GroupID="1"/><Item ID="4" GroupID="1"/>)")),
       Rows("2 max=4\n0 row 1 -1\n1 row 3 1\n1 row 4 1\n0 row 2 -1\n1 row 1 2\n")},
      {"remembered parent is cleared with each list",
       Doc(ListOf(R"(<Item ID="1" GroupID="-1"/><Item ID="2" GroupID="1"/>)") +
           "<List Name=\"M\">" + kColumns + R"(<Items><Item ID="3" GroupID="1"/></Items></List>)"),
       Rows("1 max=2\n0 row 1 -1\n1 row 2 1\nlist M rows=1 max=3\n0 row 3 1\n")},
      {"children after the second of a list are ignored",
       Doc("<List Name=\"L\">" + kColumns + "<Items/><Items><Item/></Items>junk</List>"), Rows("0 max=0\n")},
      // Errors.
      {"Autor absent", Doc("", R"(MajorVersion="2")"), kVariant},
      {"list Name absent", Doc("<List>" + kColumns + "<Items/></List>"), kVariant},
      {"column Name absent", Doc(ListOf("", ColumnsWith(R"(<Column Type="0" Pattern="" NamesWithDot="0" SecondNames="0"/>)"))), kVariant},
      {"Type absent", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Pattern="" NamesWithDot="0" SecondNames="0"/>)"))), kVariant},
      {"Pattern absent", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Type="0" NamesWithDot="0" SecondNames="0"/>)"))), kVariant},
      {"NamesWithDot absent", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Type="0" Pattern="" SecondNames="0"/>)"))), kVariant},
      {"SecondNames absent", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Type="0" Pattern="" NamesWithDot="0"/>)"))), kVariant},
      {"Type not a number", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Type="x" Pattern="" NamesWithDot="0" SecondNames="0"/>)"))), kVariant},
      {"Width not a number", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Width="1.5" Type="0" Pattern="" NamesWithDot="0" SecondNames="0"/>)"))), kVariant},
      {"flag not a number", Doc(ListOf("", ColumnsWith(R"(<Column Name="" Type="0" Pattern="" NamesWithDot="yes" SecondNames="0"/>)"))), kVariant},
      {"ID absent", Doc(ListOf(R"(<Item GroupID="-1"/>)")), kVariant},
      {"GroupID absent", Doc(ListOf(R"(<Item ID="1"/>)")), kVariant},
      {"ID with blanks", Doc(ListOf(R"(<Item ID=" 1" GroupID="-1"/>)")), kVariant},
      {"GroupID too large", Doc(ListOf(R"(<Item ID="1" GroupID="2147483648"/>)")), kVariant},
      {"N absent", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field>a</Field></Item>)")), kVariant},
      {"text where a row belongs", Doc(ListOf("stray")), kVariant},
      {"N not a number", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="x1">a</Field></Item>)")),
       Err(ErrorKind::kConvert, "'x1' is not a valid integer value")},
      {"N 22", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="22">a</Field></Item>)")),
       Err(ErrorKind::kXmlFormat, "Field number 22 is outside the cells 0 to 21")},
      {"N -1", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="-1">a</Field></Item>)")),
       Err(ErrorKind::kXmlFormat, "Field number -1 is outside the cells 0 to 21")},
      {"list with one child", Doc("<List Name=\"L\">" + kColumns + "</List>"),
       Err(ErrorKind::kList, "List index out of bounds (1)")},
      {"list without children", Doc("<List Name=\"L\"><!--c--></List>"),
       Err(ErrorKind::kList, "List index out of bounds (0)")},
      {"20 columns", Doc(ListOf("", "<Columns>" + Repeat("<Column Name=\"\" Type=\"0\" Pattern=\"\" NamesWithDot=\"0\" SecondNames=\"0\"/>", 20) + "</Columns>")),
       Err(ErrorKind::kList, "List index out of bounds (20)")},
      {"element in a Field", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="1">a<b/></Field></Item>)")), kNotSingle},
      {"comment in a Field", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="1">a<!--c--></Field></Item>)")), kNotSingle},
      {"CDATA in a Field", Doc(ListOf(R"(<Item ID="1" GroupID="-1"><Field N="1"><![CDATA[a]]></Field></Item>)")), kNotSingle},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(LoadBoth(c.doc), c.expected) << c.name;
}

// ------------------------------------------------------------- parse errors

// The three lines of a parse error.
std::vector<std::string> ParseErrorLines(const std::string& doc) {
  const std::string text = LoadBoth(doc);
  // An empty message leaves just "error <kind>: ", the part in front of the reason. Checking it
  // makes sure the failure was a parse error and not one of the content errors.
  const std::string prefix = Err(ErrorKind::kXmlParse, "");
  EXPECT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  std::vector<std::string> lines;
  size_t pos = prefix.size();
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    lines.push_back(text.substr(pos, end - pos));
  // What follows the last CRLF is the quoted source line. It is added even when empty, so an empty
  // document still gives three entries.
  lines.push_back(text.substr(pos));
  return lines;
}

TEST(XvlfParseError, ReasonLineNumberAndFirst40CharactersOfThatLine) {
  const std::string name = Repeat("Ж", 50);  // 40 characters, not 40 bytes
  const auto lines = ParseErrorLines(
      "<?xml version=\"1.0\"?>\r\n<FilmList MajorVersion=\"2\" Autor=\"\">\r\n"
      "  <List Name=\"" + name + "\"><Columns></List>\r\n</FilmList>\r\n");
  ASSERT_EQ(lines.size(), 3u);
  // Only one word of the reason is checked, since the wording comes from the XML library.
  EXPECT_NE(lines[0].find("mismatch"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "Line: 3");
  // The two blanks and `<List Name="` take 14 characters, which leaves 26 of the 50 letters to
  // make 40. Counted in bytes, the cut would come after 13 letters.
  EXPECT_EQ(lines[2], "  <List Name=\"" + Repeat("Ж", 26));
}

TEST(XvlfParseError, WholeFileIsCheckedBeforeAnyResult) {
  // A foreign version or a content error early on does not hide a document
  // that turns out not to be well-formed further down.
  const std::string broken_tail = "\n<List Name=\"x\"></Lis>";
  for (const std::string& doc :
       {"<FilmList MajorVersion=\"3\" Autor=\"\">" + broken_tail + "</FilmList>",
        "<FilmList MajorVersion=\"2\">" + broken_tail + "</FilmList>",
        "<FilmList MajorVersion=\"2\" Autor=\"\"><List/>" + broken_tail + "</FilmList>"}) {
    const auto lines = ParseErrorLines(doc);
    ASSERT_EQ(lines.size(), 3u) << doc;
    EXPECT_EQ(lines[1], "Line: 2") << doc;
  }
}

TEST(XvlfParseError, NotWellFormedDocuments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Line: 1"},
      {"<?xml version=\"1.0\"?>\r\n", "Line: 2"},
      {"<FilmList MajorVersion=\"2\" Autor=\"\"/>\r\n<FilmList/>", "Line: 2"},
      {"<FilmList MajorVersion=\"2\" Autor=\"\" Autor=\"\"/>", "Line: 1"},
      {"<FilmList MajorVersion=\"2\" Autor=\"\xFF\"/>", "Line: 1"},  // not UTF-8
      {"<FilmList MajorVersion=\"2\" Autor=\"&#1;\"/>", "Line: 1"},
      {"<FilmList MajorVersion=\"2\"\nAutor=\"\">\n<x:List/></FilmList>", "Line: 3"},
  };
  for (const auto& [doc, line] : cases) {
    const auto lines = ParseErrorLines(doc);
    ASSERT_EQ(lines.size(), 3u) << doc;
    // The reason only has to be present; its wording is left to the XML library, while the line
    // number is fixed.
    EXPECT_FALSE(lines[0].empty()) << doc;
    EXPECT_EQ(lines[1], line) << doc;
  }
}

TEST(XvlfParseError, MissingFileCannotBeOpened) {
  ScratchDir dir;
  try {
    TFilmListXMLSerialiazerV2_1().Load(dir / "absent.xvlf");
    FAIL() << "no error";
  } catch (const VeskError& e) {
    // The whole message is compared, path included, so the user can see which file was meant.
    EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir / "absent.xvlf"));
  }
}

TEST(XvlfReading, Utf16DocumentsReadLikeUtf8) {
  const auto lists = TreeExample();
  lists->Autor = W("Автор");
  lists->GetList(0)->GetRow(0)->Cells[5] = W("Фильм & <звук>");
  const std::string utf8 = SaveToBytes(*lists);
  // Swaps the first line for a declaration that names UTF-16. The substring begins at the CRLF, so
  // the rest of the document, line ends included, stays as saved.
  const std::string declared =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + utf8.substr(utf8.find("\r\n"));
  // Both byte orders are tried, first with a declaration that names no encoding and then with one
  // that says UTF-16. Either must give the film list that the UTF-8 bytes were saved from.
  for (const bool big_endian : {false, true}) {
    EXPECT_EQ(LoadBoth(Utf16(utf8, big_endian, true)), Dump(*lists)) << big_endian;
    EXPECT_EQ(LoadBoth(Utf16(declared, big_endian, false)), Dump(*lists)) << big_endian;
    // A parse error quotes its line as text, not as bytes.
    const auto lines = ParseErrorLines(Utf16(
        "<FilmList MajorVersion=\"2\" Autor=\"\">\r\n<List Name=\"Жж\"></Lis>", big_endian, true));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Line: 2");
    EXPECT_EQ(lines[2], "<List Name=\"Жж\"></Lis>");
  }
}

// ----------------------------------------------------------------- security

TEST(XvlfSecurity, ExternalEntitiesAndDtdsAreNeverRead) {
  ScratchDir dir;
  WriteFile(dir / "secret.txt", "TOP-SECRET");
  // This DTD would supply both the entity and a default Autor, so reading it would reveal itself
  // in either place where the documents below could pick something up.
  WriteFile(dir / "secret.dtd",
            "<!ENTITY leak SYSTEM \"secret.txt\">\n<!ATTLIST FilmList Autor CDATA \"TOP-SECRET\">\n");
  const std::string file_url = "file://" + (dir / "secret.txt");
  const std::string dtd = dir / "secret.dtd";
  const std::vector<std::string> docs = {
      "<!DOCTYPE FilmList [<!ENTITY leak SYSTEM \"" + file_url + "\">]>\n"
      "<FilmList MajorVersion=\"2\" Autor=\"&leak;\"/>",
      "<!DOCTYPE FilmList [<!ENTITY leak SYSTEM \"" + file_url + "\">]>\n"
      "<FilmList MajorVersion=\"2\" Autor=\"\">" + ListOf("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"0\">&leak;</Field></Item>") + "</FilmList>",
      "<!DOCTYPE FilmList [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]>\n"
      "<FilmList MajorVersion=\"2\">" + ListOf("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"0\">&leak;</Field></Item>") + "</FilmList>",
      // An external subset is not loaded: its defaulted Autor and its entity stay unknown.
      "<!DOCTYPE FilmList SYSTEM \"" + dtd + "\">\n<FilmList MajorVersion=\"2\"/>",
      "<!DOCTYPE FilmList SYSTEM \"" + dtd + "\">\n<FilmList MajorVersion=\"2\" Autor=\"\">" +
          ListOf("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"0\">&leak;</Field></Item>") + "</FilmList>",
      "<!DOCTYPE FilmList SYSTEM \"http://127.0.0.1:9/x.dtd\">\n<FilmList MajorVersion=\"2\" Autor=\"&leak;\"/>",
  };
  for (const std::string& doc : docs) {
    const std::string result = LoadBoth(doc);
    // The marker text is searched for in the whole result, so it would be found in the author, in
    // a cell or in an error message.
    EXPECT_EQ(result.find("TOP-SECRET"), std::string::npos) << result;
    // An error is required too. Otherwise a reader that quietly dropped the unknown entity and
    // returned a film list would pass the check above.
    EXPECT_EQ(result.compare(0, 6, "error "), 0) << doc << "\n" << result;
  }
  // A DOCTYPE alone is harmless and reads normally; internal defaults are not applied.
  EXPECT_EQ(LoadBoth("<!DOCTYPE FilmList SYSTEM \"" + dtd + "\">\n<FilmList MajorVersion=\"2\" Autor=\"x\"/>"),
            "autor x\n");
  EXPECT_EQ(LoadBoth("<!DOCTYPE FilmList [<!ATTLIST FilmList Autor CDATA \"d\">]>\n<FilmList MajorVersion=\"2\"/>"),
            kVariant);
}

TEST(XvlfSecurity, EntityExpansionIsRefused) {
  // Each level refers ten times to the one below, so l9 stands for 10^9 copies of three letters,
  // about 3 GB of text from a declaration of well under a kilobyte.
  std::string decls = "<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    decls += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) decls += "&l" + std::to_string(i - 1) + ";";
    decls += "\">";
  }
  // The entity is used once in an attribute and once in a Field, since parsers expand the two
  // along different paths.
  for (const std::string& use :
       {std::string("<FilmList MajorVersion=\"2\" Autor=\"&l9;\"/>"),
        "<FilmList MajorVersion=\"2\" Autor=\"\">" +
            ListOf("<Item ID=\"1\" GroupID=\"-1\"><Field N=\"0\">&l9;</Field></Item>") + "</FilmList>"}) {
    const std::string result = LoadBoth("<!DOCTYPE FilmList [" + decls + "]>\n" + use);
    const std::string expected =
        Err(ErrorKind::kXmlParse, "Entity declarations are not supported: l0\r\nLine: 1\r\n");
    EXPECT_EQ(result.rfind(expected, 0), 0u)
        << result;
  }
}

// The XML library compares every attribute of a tag with every other before
// any callback: a tag with 200,000 of them took minutes. They are counted
// before the parser sees the tag.
TEST(XvlfSecurity, ElementWithHundredsOfAttributesIsRefusedUpFront) {
  // The names are numbered and so all different, which rules out the error for repeated
  // attributes. value_size sets how many bytes the tag takes.
  auto attributes = [](int n, size_t value_size) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += " a" + std::to_string(i) + "=\"" + std::string(value_size, 'v') + "\"";
    return out;
  };
  // ID and GroupID count too, so 254 more make exactly the 256 allowed. The first refused case
  // below has 255 more, 257 in all. Attributes the reader does not know are otherwise ignored.
  const std::string item_256 = "<Item ID=\"1\" GroupID=\"-1\"" + attributes(254, 1) + "/>";
  EXPECT_EQ(LoadBoth(Doc(ListOf(item_256))), "autor A\nlist L rows=1 max=1\n0 row 1 -1\n");

  const std::string refused =
      Err(ErrorKind::kXmlParse, "An element with more than 256 attributes\r\n");
  struct Case {
    std::string doc;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Doc(ListOf("\n<Item ID=\"1\" GroupID=\"-1\"" + attributes(255, 1) + "/>")), "Line: 3"},
      // The tag spans several of the reader's chunks.
      {Doc("\n\n" + ListOf("<Item ID=\"1\" GroupID=\"-1\"/><x" + attributes(300, 500) + "/>")),
       "Line: 4"},
      {"<FilmList" + attributes(200000, 0) + "/>", "Line: 1"},
      {Utf16("<FilmList MajorVersion=\"2\"" + attributes(400, 1) + "/>", false, true), "Line: 1"},
  };
  for (const Case& c : cases) {
    const std::string result = LoadBoth(c.doc);
    // Only the start is compared, because the third line quotes the source. The failure output is
    // cut to 200 characters to stay readable with tags this large.
    EXPECT_EQ(result.rfind(refused + c.line + "\r\n", 0), 0u) << result.substr(0, 200);
  }

  // '=' where it is no attribute: text, quoted values, comments, processing
  // instructions, CDATA and a DOCTYPE's internal subset.
  const std::string many = std::string(300, '=') + " a=\"b\" c='d' > ";
  const std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE FilmList [<!-- " + many + " --><?pi " + many +
      "?><!ATTLIST Item x CDATA \"" + std::string(300, '=') + "\">]>\n<!-- " + many +
      " -->\n<?pi " + many + "?>\n<FilmList MajorVersion=\"2\" Autor=\"" +
      std::string(300, '=') + "\">" +
      ListOf("<Item ID=\"1\" GroupID=\"-1\" x='" + std::string(300, '=') +
             "'><Field N=\"0\">" + std::string(300, '=') + " &gt; &lt; ==</Field></Item>") +
      "<![CDATA[" + many + " ]] ]>]]></FilmList>";
  const std::string loaded = LoadBoth(doc);
  EXPECT_EQ(loaded.compare(0, 6, "error "), 0) << loaded;  // the CDATA section is a list without children
  // The document fails for its content, so the refusal for too many attributes has to be ruled out
  // separately.
  EXPECT_EQ(loaded.find("attributes"), std::string::npos) << loaded;
  // Cut off before the CDATA section and closed again, the same document must load, which shows
  // that the remaining equals signs reach the author and the cell unchanged.
  const std::string without_cdata = doc.substr(0, doc.find("<![CDATA[")) + "</FilmList>";
  EXPECT_EQ(LoadBoth(without_cdata), "autor " + std::string(300, '=') +
                                         "\nlist L rows=1 max=1\n0 row 1 -1 0=" +
                                         std::string(300, '=') + " > < ==\n");
}

// ------------------------------------------------------------------- saving

TEST(XvlfSave, ControlBytesAreRefusedNamingTheTextAndNothingIsWritten) {
  ScratchDir dir;
  const std::string path = dir / "f.xvlf";
  // A file with known content is in place beforehand, so that a refused save can be seen to leave
  // it as it was.
  WriteFile(path, "earlier");
  struct Case {
    std::function<void(TVTLists&)> spoil;
    std::string where;
  };
  // The places cover the author, list names, column names, patterns and cells, including a nested
  // row and column 20, the last one written. The zero byte is built with std::string(1, '\0')
  // because the literal "\0" would turn into an empty string.
  const std::vector<Case> cases = {
      {[](TVTLists& l) { l.Autor = "a\x01"; }, "the author text"},
      {[](TVTLists& l) { l.GetList(1)->Name = "b\x1F"; }, "the name of list 1 \"b?\""},  // shown, not sent to the console
      {[](TVTLists& l) { l.GetList(1)->Columns(20).Name = "\x0B"; }, "the name of column 20 of list 1 \"M\""},
      {[](TVTLists& l) { l.GetList(0)->Columns(0).Pattern = std::string(1, '\0'); }, "the pattern of column 0 of list 0 \"L\""},
      {[](TVTLists& l) { l.GetList(1)->GetRow(0)->Child(0)->Cells[17] = "x\x08y"; },
       "cell 17 of the row with ID 9 in list 1 \"M\""},
  };
  for (const Case& c : cases) {
    TVTLists lists;
    lists.AddList(0, "L")->NewRow()->Cells[0] = "fine";
    TVTList& m = *lists.AddList(0, "M");
    auto child = std::make_unique<TvtRow>();
    child->ID = 9;
    // Gives the row with ID 9 a parent, so the check has to look below the top level to find its
    // cell.
    m.AddRow(std::move(child), m.NewRow());
    lists.GetList(1)->Columns(21).Name = "\x01";  // column 21 is never written
    m.GetRow(0)->Cells[21] = "\x02";              // nor cell 21
    // Shows that the lists save while column 21 and cell 21 hold control bytes; the failure that
    // follows is then due to `spoil` alone.
    EXPECT_NO_THROW(SaveToBytes(lists));
    c.spoil(lists);
    try {
      TFilmListXMLSerialiazerV2_1().Save(path, lists);
      ADD_FAILURE() << c.where;
    } catch (const VeskError& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::kXmlSave);
      EXPECT_NE(std::string(e.what()).find(c.where + " holds the control byte 0x"), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(path), "earlier");
    // The directory must hold the old file and nothing else, so a temporary file left behind by
    // the refused save would be noticed.
    EXPECT_EQ(testutil::ListDir(dir.Path()), std::vector<std::string>{"f.xvlf"});
  }
}

TEST(XvlfSave, ReplacesAnEarlierLongerFile) {
  ScratchDir dir;
  // Far longer than the new document, so any old bytes left after its end would show up in the
  // comparison.
  WriteFile(dir / "f.xvlf", std::string(100000, 'x'));
  TVTLists lists;
  TFilmListXMLSerialiazerV2_1().Save(dir / "f.xvlf", lists);
  EXPECT_EQ(ReadFile(dir / "f.xvlf"), kDecl + "<FilmList MajorVersion=\"2\" MinorVersion=\"1\" Autor=\"\"/>\r\n");
}

TEST(XvlfSave, UnwritableTargetReportsAndLeavesNothing) {
  ScratchDir dir;
  TVTLists lists;
  // The parent directory does not exist, and Save must report that instead of creating it. The
  // listing at the end would show a new "missing" entry.
  EXPECT_THROW(TFilmListXMLSerialiazerV2_1().Save(dir / "missing/f.xvlf", lists), VeskError);
  // Here the target name is taken by a directory, which a file cannot replace. The listing then
  // also proves that no temporary file stays beside it.
  testutil::MakeDir(dir / "folder.xvlf");
  EXPECT_THROW(TFilmListXMLSerialiazerV2_1().Save(dir / "folder.xvlf", lists), VeskError);
  EXPECT_EQ(testutil::ListDir(dir.Path()), std::vector<std::string>{"folder.xvlf"});
}

}  // namespace
