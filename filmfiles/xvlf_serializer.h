// The XML film-list file, format version 2.1 (MajorVersion "2", MinorVersion
// "1"), UTF-8 without a byte-order mark, CR LF line ends, two spaces of
// indentation per level:
//
//   <?xml version="1.0"?>
//   <FilmList MajorVersion="2" MinorVersion="1" Autor="...">
//     <List Name="...">
//       <Columns>
//         <Column Name="" Width="0" Type="0" Pattern="" NamesWithDot="0" SecondNames="0"/>
//         ... 21 Column elements, columns 0 to 20
//       </Columns>
//       <Items>
//         <Item ID="0" GroupID="-1">
//           <Field N="0">text of cell 0</Field>
//         </Item>
//         <Item ID="1" GroupID="0"/>
//       </Items>
//     </List>
//   </FilmList>
//
// Every row of a list is one Item inside Items, in depth-first pre-order;
// GroupID alone rebuilds the tree. A Field is written for every non-empty
// cell 0 to 20, its text raw (line breaks included, CR as "&#13;"). Elements
// without content are empty-element tags (Column, an Item without fields,
// the Items of a list without rows, a FilmList without lists). Flags are
// "-1" / "0". Column 21, cell 21, ExtraText, MaxID and the image store are
// not stored. Texts are CP1251 in memory and UTF-8 in the file.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "filmfiles/filmlist_serializer.h"
#include "filmfiles/filmlist_writer.h"
#include "filmfiles/xml_writer.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_reader.h"

namespace xmlio {
class ByteSource;
}

namespace xvlf {

// A set of row IDs: runs of consecutive IDs while they come in rising order
// (the converter numbers its rows one after another: one run, whatever the
// size of the list), a hash set once they do not.
class IdSet {
 public:
  bool Contains(int32_t id) const;
  void Insert(int32_t id);
  void Clear();

 private:
  struct Run {
    int32_t first, last;
  };
  std::vector<Run> rising_;
  std::unordered_set<int32_t> any_;
  bool hashed_ = false;
};

// What a first reading of a document finds for playing its rows later.
struct RowPlan {
  std::unique_ptr<TVTLists> lists;  // author and lists with their columns, no rows
  std::vector<int32_t> top_rows;    // of each list
  std::vector<int64_t> all_rows;    // of each list, at any depth
  // Every row went to the end of its list's depth-first pre-order: the
  // document order is the order the rows are played in.
  bool in_order = true;
  bool plain = true;  // read by xmlio::ParsePlain, not by libxml2
};

// An XML film list played row by row (filmfiles::FilmListWriter) as it is
// read, holding no row: checked whole when made, with exactly the errors of
// TFilmListXMLSerialiazerV2_1::LoadFilmListOnly, and read again through the
// same open file for each Play. The rows are played in document order, so
// this needs Playable(): every row comes in the document where its place in
// the tree puts it in depth-first pre-order, as in every file this program
// writes (a GroupID may name any earlier row, which can place a row before
// rows read earlier; such a file can only be loaded whole).
class FilmListStream {
 public:
  // Reads the open `file` (positioned at its start) from now on.
  explicit FilmListStream(std::unique_ptr<FileReader> file);
  ~FilmListStream();
  FilmListStream(const FilmListStream&) = delete;
  FilmListStream& operator=(const FilmListStream&) = delete;

  bool Playable() const { return plan_.in_order; }
  // The author and the lists with their columns, no rows.
  const TVTLists& Lists() const { return *plan_.lists; }
  // The rows of list `l` at any depth.
  int64_t AllRows(int32_t l) const { return plan_.all_rows[static_cast<size_t>(l)]; }

  // Every list to `writer`, then writer.Commit(); `each_row`, when given, is
  // called after each row. Only when Playable().
  void Play(filmfiles::FilmListWriter& writer, void (*each_row)() = nullptr);
  // The film list in memory instead, as LoadFilmListOnly gives it.
  std::unique_ptr<TVTLists> Load();

 private:
  std::unique_ptr<FileReader> file_;
  std::unique_ptr<xmlio::ByteSource> source_;  // reads file_
  RowPlan plan_;
};

// Writes the layout above as a stream (see filmfiles::FilmListWriter): each
// row goes out as it comes, nothing is kept. Opens the target as
// AtomicFileWriter does (with `hold_direct` standard output or a device gets
// the document only once it is complete); throws as Save does.
class StreamWriter final : public filmfiles::FilmListWriter {
 public:
  StreamWriter(const std::string& path, const std::string& author, int32_t list_count,
               bool hold_direct = false);
  ~StreamWriter() override;

  void BeginList(const TVTList& head, int32_t rows = -1) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override;
  void Commit() override;

 private:
  void WriteColumn(int32_t c, const TvtColumn& column);

  // The Item being laid out: room that only ever grows (new room is cleared
  // once, not for every cell the Item's text is made in), and the length of
  // the text in it.
  struct ItemText {
    std::string room;
    size_t length = 0;
    // Room for `more` bytes after the text. These run for every cell and
    // piece of markup; left to the inliner they were at times calls, which
    // cost 3 % more instructions to write a film list.
    [[gnu::always_inline]] char* Room(size_t more) {
      if (room.size() - length < more) Grow(more);
      return room.data() + length;
    }
    [[gnu::noinline]] void Grow(size_t more) {
      room.resize(std::max(2 * room.size(), length + more));
    }
    [[gnu::always_inline]] ItemText& operator+=(std::string_view text) {
      if (!text.empty()) std::memcpy(Room(text.size()), text.data(), text.size());
      length += text.size();
      return *this;
    }
    [[gnu::always_inline]] ItemText& operator+=(char c) {
      *Room(1) = c;
      ++length;
      return *this;
    }
    std::string_view View() const { return std::string_view(room.data(), length); }
  };
  // Appends the text of `cp1251` to `item`; returns the first byte that has
  // no text (`item` as it was then), or -1.
  static int AppendCellText(ItemText& item, std::string_view cp1251);

  // The GroupID to write for a row at `depth`, so that the reader, which
  // places a row under the first earlier row with that ID, puts it back
  // under the same parent: the given one when it does, else the parent's ID
  // (-1 at the top level). Throws XmlSaveError naming the row when no ID
  // can: its parent's ID is -1 or belongs to an earlier row too.
  int32_t GroupIdToWrite(const filmfiles::RowRecord& row, int32_t depth);
  // The IDs of the current list's rows written so far.
  struct Ancestor {
    int32_t id;
    bool first;  // no earlier row has its ID: a GroupID of that ID finds it
  };

  std::string path_;
  AtomicFileWriter file_;
  xmlio::Writer out_;
  IdSet ids_;
  std::vector<Ancestor> ancestors_;  // of the last row, by depth, and the row
  int32_t lists_left_;
  int32_t list_ = -1;       // index of the current list
  std::string list_name_;   // for messages
  int64_t rows_ = 0;        // of the current list
  ItemText item_;           // the Item being laid out
};

}  // namespace xvlf

class TFilmListXMLSerialiazerV2_1 : public TFilmListSerialiazer {
 public:
  // Reads the document as written above, finding everything by position and
  // comparing no element names: every child of the root is a list; a list
  // element's first child is its column block (children 0 to 20 are the
  // columns) and its second child its row block; every child of the row
  // block is a row and every child of a row a Field. Whitespace-only text is
  // discarded, so a cell of blanks reads back empty; comments and processing
  // instructions are skipped, except inside a Field.
  //
  // A MajorVersion other than exactly "2" (or none) gives an empty film list,
  // but only once the whole file has proved well-formed. A row is placed
  // under the row that FindRow gives for its GroupID (the previous row's
  // parent when its ID matches); without one it stays at the top level with
  // its GroupID. Width is optional, Type keeps its low 8 bits, flags accept
  // any integer (0 false) or True/False in any case, and a later Field with
  // the same N replaces an earlier one. Reading is linear in the rows.
  //
  // Throws VeskError; a parse error wins over any error about the content:
  //  - "Cannot open file %s";
  //  - XmlParseError: not well-formed, or a document that declares entities
  //    or refers to one other than the predefined five (nothing is ever
  //    expanded or fetched): the reason, "Line: N", the first 40 characters
  //    of line N, on three lines;
  //  - "Invalid variant type conversion": a needed attribute is missing
  //    (Autor, Name, Type, Pattern, the flags, ID, GroupID, N) or Width, Type,
  //    ID, GroupID or a flag is not a number;
  //  - "'%s' is not a valid integer value": N is not a number;
  //  - XmlFormatError naming the value: N outside 0 to 21;
  //  - "List index out of bounds (%d)": a list element with fewer than two
  //    children, or a column block with fewer than 21;
  //  - "Element does not contain a single text node": a Field holding an
  //    element, a comment, a processing instruction or a CDATA section.
  std::unique_ptr<TVTLists> Load(const std::string& fileName) override;

  // Load on bytes in memory, with exactly the same results and errors.
  std::unique_ptr<TVTLists> LoadFromMemory(std::string_view bytes);

  // Load for a caller that must not take another document for an empty film
  // list (and then, say, replace a real one with it): where Load gives the
  // empty film list for a foreign MajorVersion, these throw XmlFormatError
  // "not a film list" (no MajorVersion on the root element) or
  // "unsupported film-list version "N"". Everything else as Load.
  std::unique_ptr<TVTLists> LoadFilmListOnly(const std::string& fileName);
  // The same on a file already open (at its start), read through it.
  std::unique_ptr<TVTLists> LoadFilmListOnly(FileReader& file);
  std::unique_ptr<TVTLists> LoadFilmListOnlyFromMemory(std::string_view bytes);

  // Writes the layout above atomically. Throws "Cannot create file %s" /
  // "Cannot open file %s" / a write error, and XmlSaveError naming the text
  // (author, list name, column field, or list, row ID and cell) when a text
  // holds a control byte other than tab, LF and CR, which no XML 1.0 file
  // can carry. On any error an earlier file of that name stays untouched.
  void Save(const std::string& fileName, const TVTLists& lists) override;
};
