#include "filmfiles/xvlf_serializer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#include "filmfiles/xml_events.h"
#include "filmfiles/xml_parser.h"
#include "filmfiles/xml_plain_parser.h"
#include "filmfiles/xml_row_index.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/i18n.h"
#include "platform/int_text.h"

namespace {

// ------------------------------------------------------------------ names

// Every name and fixed text of the layout, for the writer and the reader
// alike. The reader finds elements by position, so element names serve the
// writer only; attribute names and flag texts serve both.
namespace xml {
// Elements.
constexpr std::string_view kFilmList = "FilmList";
constexpr std::string_view kList = "List";
constexpr std::string_view kColumns = "Columns";
constexpr std::string_view kColumn = "Column";
constexpr std::string_view kItems = "Items";
constexpr std::string_view kItem = "Item";
constexpr std::string_view kField = "Field";
// Attributes.
constexpr std::string_view kMajorVersion = "MajorVersion";
constexpr std::string_view kMinorVersion = "MinorVersion";
constexpr std::string_view kAutor = "Autor";
constexpr std::string_view kName = "Name";
constexpr std::string_view kWidth = "Width";
constexpr std::string_view kType = "Type";
constexpr std::string_view kPattern = "Pattern";
constexpr std::string_view kNamesWithDot = "NamesWithDot";
constexpr std::string_view kSecondNames = "SecondNames";
constexpr std::string_view kID = "ID";
constexpr std::string_view kGroupID = "GroupID";
constexpr std::string_view kN = "N";
// Values. The version read must be exactly the one written.
constexpr std::string_view kMajor = "2";
constexpr std::string_view kMinor = "1";
// Flags are written as these numbers; read as any integer (0 false) or as
// one of the words in any letter case.
constexpr std::string_view kTrueWritten = "-1";
constexpr std::string_view kFalseWritten = "0";
constexpr std::string_view kTrueWord = "true";
constexpr std::string_view kFalseWord = "false";
}  // namespace xml

// ------------------------------------------------------------------ writing

constexpr std::string_view kEol = "\r\n";

// A CP1251 text as UTF-8 for the file. `where(local)` names the text for the
// error about a byte that XML 1.0 cannot carry, in English (false) or in the
// user's language (true); it is built only then.
template <typename Where>
std::string ForFile(std::string_view cp1251, const std::string& file, Where&& where) {
  for (const char c : cp1251) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", b);
      VeskError e(ErrorKind::kXmlSave, "Cannot save " + file + ": " + where(false) +
                                           " holds the control byte " + hex +
                                           ", which an XML file cannot carry");
      throw e.About(file, i18n::Fill(Tr("cannot save: %s holds the control byte %s, which an "
                                        "XML file cannot carry"),
                                     {where(true), hex}));
    }
  }
  return cp::Cp1251ToUtf8(cp1251);
}

// The English text or its translation.
const char* In(bool local, const char* english) { return local ? Tr(english) : english; }

std::string_view Flag(bool value) { return value ? xml::kTrueWritten : xml::kFalseWritten; }

std::string ListLabel(int32_t l, const std::string& name, bool local = false) {
  return i18n::Fill(In(local, TrNoop("list %s \"%s\"")), {std::to_string(l), QuoteData(name)});
}

// How deep each element stands: two spaces of indentation per level.
enum Level : size_t { kListLevel = 1, kBlockLevel = 2, kEntryLevel = 3, kFieldLevel = 4 };

constexpr std::string_view IndentOf(Level level) {
  return std::string_view("        ", 2 * static_cast<size_t>(level));
}

void Indent(xmlio::Writer& out, Level level) { out.Markup(IndentOf(level)); }
// "<name", left open for attributes.
void StartTag(xmlio::Writer& out, std::string_view name) {
  out.Markup("<");
  out.Markup(name);
}
void EndTag(xmlio::Writer& out, std::string_view name) {
  out.Markup("</");
  out.Markup(name);
  out.Markup(">");
}

// ------------------------------------------------------------------ reading

VeskError VariantError() {
  VeskError e(ErrorKind::kVariantTypeCast, "Invalid variant type conversion");
  return e.About("", Tr("an attribute is missing or is not a number"));
}
VeskError ListIndexError(int32_t index) {
  VeskError e(ErrorKind::kList, "List index out of bounds (" + std::to_string(index) + ")");
  return e.About("", i18n::Fill(Tr("too few child elements: there is no element %s"),
                                {std::to_string(index)}));
}
VeskError NotSingleTextError() {
  VeskError e(ErrorKind::kXmlDoc, "Element does not contain a single text node");
  return e.About("", Tr("an element does not hold a single text"));
}

bool IsWhitespace(std::string_view text) {
  for (const char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

// An attribute read as a number: the decimal form, nothing around it.
int32_t VariantInt(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) throw VariantError();
  return value;
}

bool VariantFlag(std::string_view text) {
  if (cp::EqualIgnoringCase(text, xml::kTrueWord)) return true;
  if (cp::EqualIgnoringCase(text, xml::kFalseWord)) return false;
  return VariantInt(text) != 0;
}

// At most 40 characters of a UTF-8 attribute value for a message.
std::string Shortened(std::string_view utf8) {
  std::string out;
  size_t pos = 0;
  for (int chars = 0; chars < 40 && pos < utf8.size(); ++chars)
    cp::AppendUtf8(out, cp::DecodeUtf8(utf8, pos));
  return pos < utf8.size() ? out + "..." : out;
}

// Builds the film list from the parser's nodes. Every node is interpreted by
// its position below the root; names are never compared. After the first
// error (or a foreign MajorVersion) the rest of the document is still parsed,
// so that a file that is not well-formed is reported as such, but ignored.
class FilmListBuilder final : public xmlio::Handler {
 public:
  explicit FilmListBuilder(bool refuse_foreign) : refuse_foreign_(refuse_foreign) {}
  // Instead of the film list in memory: the lists without rows and what
  // `plan` needs to play the rows later (Mode::kCheck), or each row handed
  // to `writer` as its Item ends, with the lists of `plan` (Mode::kPlay).
  FilmListBuilder(xvlf::RowPlan& plan, filmfiles::FilmListWriter* writer, void (*each_row)())
      : refuse_foreign_(true),
        mode_(writer == nullptr ? Mode::kCheck : Mode::kPlay),
        plan_(&plan),
        writer_(writer),
        each_row_(each_row) {}

  // After a Mode::kCheck read: the lists, without rows.
  std::unique_ptr<TVTLists> TakeLists() { return std::move(lists_); }

  std::unique_ptr<TVTLists> Finish() {
    if (error_) throw *error_;
    if (!foreign_version_) return std::move(lists_);
    if (!refuse_foreign_) return std::make_unique<TVTLists>();
    if (!major_version_) {
      VeskError e(ErrorKind::kXmlFormat, "not a film list");
      throw e.About("", Tr("not a film list"));
    }
    const std::string version = Shortened(*major_version_);
    VeskError e(ErrorKind::kXmlFormat, "unsupported film-list version \"" + version + "\"");
    throw e.About("", i18n::Fill(Tr("unsupported film-list version \"%s\""), {version}));
  }

  void StartElement(const xmlio::Attributes& attributes) override {
    if (done()) return;
    Guard([&] {
      if (stack_.back().role == Role::kField) {
        field_bad_ = true;
        stack_.push_back({Role::kIgnored});
        return;
      }
      const Role role = ChildRole(stack_.back());
      Enter(role, stack_.back().children - 1, &attributes);
      stack_.push_back({role});
    });
  }

  void EndElement() override {
    if (done()) return;
    Guard([&] {
      const Frame frame = stack_.back();
      stack_.pop_back();
      Leave(frame);
    });
  }

  void Text(std::string_view utf8) override {
    if (done() || IsWhitespace(utf8)) return;
    if (stack_.back().role == Role::kField) {
      // Straight into the row's cell; a Field with two texts is refused at its
      // end. The check keeps no cell (no text fails to convert: a character
      // CP1251 lacks becomes '?').
      if (field_texts_++ == 0 && mode_ != Mode::kCheck)
        cp::AppendUtf8AsCp1251(cells_[static_cast<size_t>(field_)], utf8);
      return;
    }
    NodeWithoutAttributes();
  }

  void OtherNode(Other kind) override {
    if (done()) return;
    if (stack_.back().role == Role::kField) {
      field_bad_ = true;
    } else if (kind == Other::kCdata) {
      NodeWithoutAttributes();
    }
    // Comments and processing instructions between elements are skipped.
  }

 private:
  enum class Role : uint8_t {
    kDocument, kRoot, kList, kColumnBlock, kColumn, kRowBlock, kRow, kField, kIgnored
  };
  struct Frame {
    Role role;
    int32_t children = 0;  // child nodes seen so far, counted by position
  };

  bool done() const { return error_.has_value() || foreign_version_; }

  template <typename F>
  void Guard(F&& f) {
    try {
      f();
    } catch (const VeskError& e) {
      error_ = e;
    }
  }

  // The role of the next child of `parent`, counted from 0 by position.
  static Role ChildRole(Frame& parent) {
    const int32_t index = parent.children++;
    switch (parent.role) {
      case Role::kDocument: return Role::kRoot;
      case Role::kRoot: return Role::kList;
      case Role::kList:
        return index == 0 ? Role::kColumnBlock : index == 1 ? Role::kRowBlock : Role::kIgnored;
      case Role::kColumnBlock: return index < kStoredColumns ? Role::kColumn : Role::kIgnored;
      case Role::kRowBlock: return Role::kRow;
      case Role::kRow: return Role::kField;
      default: return Role::kIgnored;
    }
  }

  // Text or a CDATA section where an element was expected: it takes its
  // position and is read like an element without attributes or children.
  void NodeWithoutAttributes() {
    Guard([&] {
      const Role role = ChildRole(stack_.back());
      Enter(role, stack_.back().children - 1, nullptr);
      Leave({role});
    });
  }

  const std::string& Required(const xmlio::Attributes* a, std::string_view name) {
    if (a == nullptr || !a->Get(name, value_)) throw VariantError();
    return value_;
  }

  void Enter(Role role, int32_t index, const xmlio::Attributes* a) {
    switch (role) {
      case Role::kRoot:
        if (a != nullptr && a->Get(xml::kMajorVersion, value_)) major_version_ = value_;
        if (major_version_ != xml::kMajor) {
          foreign_version_ = true;
          return;
        }
        lists_->Autor = cp::Utf8ToCp1251(Required(a, xml::kAutor));
        return;
      case Role::kList:
        remembered_ = {};
        if (mode_ != Mode::kModel) {
          EnterStreamedList(a);
          return;
        }
        list_ = lists_->AddList(0, cp::Utf8ToCp1251(Required(a, xml::kName)));
        ahead_.emplace(list_->Arena());
        index_.emplace();
        return;
      case Role::kColumn: {
        if (mode_ == Mode::kPlay) return;  // read by the check
        TvtColumn& column = list_->Columns(index);
        column.Name = cp::Utf8ToCp1251(Required(a, xml::kName));
        column.Type = static_cast<uint8_t>(VariantInt(Required(a, xml::kType)) & 0xFF);
        if (a->Get(xml::kWidth, value_)) column.Width = VariantInt(value_);
        column.Pattern = cp::Utf8ToCp1251(Required(a, xml::kPattern));
        column.NamesWithDot = VariantFlag(Required(a, xml::kNamesWithDot));
        column.SecondNames = VariantFlag(Required(a, xml::kSecondNames));
        return;
      }
      case Role::kRow:
        if (mode_ == Mode::kModel) EnterRow(a);
        else EnterStreamedRow(a);
        return;
      case Role::kField: {
        const std::string& text = Required(a, xml::kN);
        const int32_t n = ParseInt32(cp::Utf8ToCp1251(text));
        if (n < 0 || n >= kColumnCount)
          throw VeskError(ErrorKind::kXmlFormat,
                          "Field number " + std::to_string(n) + " is outside the cells 0 to 21")
              .About("", i18n::Fill(Tr("Field number %s is outside the cells 0 to 21"),
                                    {std::to_string(n)}));
        field_ = n;
        field_texts_ = 0;
        cells_[static_cast<size_t>(n)].clear();  // a later Field of the same N replaces it
        field_bad_ = false;
        return;
      }
      default:
        return;
    }
  }

  void EnterRow(const xmlio::Attributes* a) {
    const int32_t group = VariantInt(Required(a, xml::kGroupID));
    RowIdIndex::Found parent;
    if (group == -1) {
      remembered_ = {};
    } else if (remembered_.row != nullptr && remembered_.row->ID == group) {
      parent = remembered_;
    } else {
      parent = index_->Find(group);
      remembered_ = parent;
    }
    auto row = std::make_unique<TvtRow>();
    row->ID = VariantInt(Required(a, xml::kID));
    row->GroupID = group;
    row_ = list_->AddRow(std::move(row), parent.row);
    index_->Added(row_, parent);
    for (std::string& cell : cells_) cell.clear();
  }

  // A list read without keeping its rows: the check keeps the list without
  // rows for its columns; the play starts it in the writer.
  void EnterStreamedList(const xmlio::Attributes* a) {
    const std::string name = cp::Utf8ToCp1251(Required(a, xml::kName));
    ++streamed_list_;
    path_.clear();
    ids_.Clear();
    max_id_ = 0;
    if (mode_ == Mode::kCheck) {
      list_ = lists_->AddList(0, name);
      plan_->top_rows.push_back(0);
      plan_->all_rows.push_back(0);
      return;
    }
    const auto l = static_cast<size_t>(streamed_list_);
    writer_->BeginList(*plan_->lists->GetList(streamed_list_), plan_->top_rows[l]);
  }

  // A row read without keeping it: placed as TVTList::AddRow under the row
  // TVTList::FindRow gives, found without the rows. While every row so far
  // went to the end of the list's depth-first pre-order (true of every
  // file this program writes), the document order is that order, and the
  // row found is the first row of its ID to come, which must be on the path
  // from the top to the last row (`path_`): else the row goes into the
  // middle of the order and the check marks the file as not playable.
  void EnterStreamedRow(const xmlio::Attributes* a) {
    const int32_t group = VariantInt(Required(a, xml::kGroupID));
    int32_t id = VariantInt(Required(a, xml::kID));
    for (std::string& cell : cells_) cell.clear();
    // As TVTList::AddRow numbers a row without an ID.
    if (id == -1) {
      max_id_ = static_cast<int32_t>(static_cast<uint32_t>(max_id_) + 1u);
      id = max_id_;
    }
    if (id > max_id_) max_id_ = id;
    size_t depth = 0;
    if (group != -1 && ids_.Contains(group)) {
      depth = path_.size();
      while (depth > 0 && !(path_[depth - 1].id == group && path_[depth - 1].first)) --depth;
      if (depth == 0) {
        // Its parent is off the path: the row is not the last in pre-order.
        plan_->in_order = false;
        return;
      }
    }
    path_.resize(depth);
    const bool first = !ids_.Contains(id);
    if (first) ids_.Insert(id);
    path_.push_back({id, first});
    row_id_ = id;
    row_group_ = group;
    if (mode_ == Mode::kCheck) {
      const auto l = static_cast<size_t>(streamed_list_);
      ++plan_->all_rows[l];
      if (depth == 0) ++plan_->top_rows[l];
    }
  }

  void Leave(const Frame& frame) {
    switch (frame.role) {
      case Role::kList:
        ahead_.reset();
        if (frame.children < 2) throw ListIndexError(frame.children);
        if (mode_ == Mode::kCheck) list_->MaxID = max_id_;  // as AddRow leaves it
        if (mode_ == Mode::kPlay) writer_->EndList();
        return;
      case Role::kColumnBlock:
        if (frame.children < kStoredColumns) throw ListIndexError(frame.children);
        return;
      case Role::kField: {
        if (field_bad_ || field_texts_ > 1) throw NotSingleTextError();
        return;
      }
      case Role::kRow:
        if (mode_ == Mode::kPlay) {
          filmfiles::CellViews views;
          filmfiles::ViewCells(cells_, views);
          // The GroupID as AddRow leaves it: the parent's ID, which is the
          // one given, or the one given at the top level.
          writer_->Row({row_id_, row_group_, views}, static_cast<int32_t>(path_.size()) - 1);
          if (each_row_ != nullptr) each_row_();
          return;
        }
        if (mode_ == Mode::kCheck) return;
        // All cells at once: the row's one block gets exactly their size.
        row_->Cells.AssignAll(cells_, &list_->Arena());
        return;
      default:
        return;
    }
  }

  enum class Mode : uint8_t { kModel, kCheck, kPlay };

  std::unique_ptr<TVTLists> lists_ = std::make_unique<TVTLists>();
  std::vector<Frame> stack_{Frame{Role::kDocument}};
  std::optional<VeskError> error_;
  bool foreign_version_ = false;
  const bool refuse_foreign_;
  const Mode mode_ = Mode::kModel;
  xvlf::RowPlan* const plan_ = nullptr;
  filmfiles::FilmListWriter* const writer_ = nullptr;
  void (*const each_row_)() = nullptr;
  // A list read without keeping its rows: its index, the IDs of its rows so
  // far, the path from the top to the last row, the highest ID.
  int32_t streamed_list_ = -1;
  xvlf::IdSet ids_;
  struct PathRow {
    int32_t id;
    bool first;  // no earlier row has its ID: FindRow finds this one
  };
  std::vector<PathRow> path_;
  int32_t max_id_ = 0;
  int32_t row_id_ = 0;
  int32_t row_group_ = 0;
  std::optional<std::string> major_version_;  // as written on the root element

  TVTList* list_ = nullptr;
  std::optional<CellArena::Ahead> ahead_;  // for the rows of list_
  std::optional<RowIdIndex> index_;
  RowIdIndex::Found remembered_;  // the parent of the last row with a GroupID
  TvtRow* row_ = nullptr;         // the row whose Fields are being read

  int32_t field_ = 0;
  int32_t field_texts_ = 0;
  bool field_bad_ = false;
  std::string value_;
  // The cells of the row being read, converted to CP1251 as their Fields
  // end; reused from row to row.
  std::array<std::string, kColumnCount> cells_;
};

// An open file: starting again rewinds it instead of opening the file a
// second time.
class OpenFileSource final : public xmlio::ByteSource {
 public:
  explicit OpenFileSource(FileReader& in) : in_(in) {}
  size_t Read(char* buffer, size_t capacity) override {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, in_.Remaining()));
    // A file that shrank while being read simply ends early.
    if (n == 0 || !in_.Read(buffer, n)) return 0;
    return n;
  }
  void Restart() override { in_.Rewind(); }

 private:
  FileReader& in_;
};

std::unique_ptr<TVTLists> Read(xmlio::ByteSource& source, bool refuse_foreign) {
  {
    // Film-list files as this program writes them take the fast way; any
    // other document, and every error of form, is read again by libxml2.
    FilmListBuilder builder(refuse_foreign);
    if (xmlio::ParsePlain(source, builder)) return builder.Finish();
  }
  source.Restart();
  FilmListBuilder builder(refuse_foreign);
  xmlio::Parse(source, builder);
  return builder.Finish();
}

}  // namespace

namespace xvlf {

namespace {

// Cells go to the file in pieces of this many bytes at most, so a long cell
// costs little more memory than itself.
constexpr size_t kCellPiece = 1 << 16;

// The text of a cell for the file in one table-driven pass: each CP1251 byte
// as UTF-8 (cp::ToUnicode), with & < > " and CR as references, the bytes
// xmlio::Writer::Text gives after cp::Cp1251ToUtf8. A control byte other
// than tab, LF and CR has no entry.
class CellTable {
 public:
  CellTable() {
    for (int b = 0; b < 256; ++b) {
      std::string text;
      switch (b) {
        case '&': text = "&amp;"; break;
        case '<': text = "&lt;"; break;
        case '>': text = "&gt;"; break;
        case '"': text = "&quot;"; break;
        case '\r': text = "&#13;"; break;
        default:
          if (b < 0x20 && b != '\t' && b != '\n') break;
          cp::AppendUtf8(text, cp::ToUnicode(static_cast<unsigned char>(b)));
      }
      Entry& e = entries_[static_cast<size_t>(b)];
      std::copy(text.begin(), text.end(), e.bytes);
      e.bytes[kSizeByte] = static_cast<char>(text.size());
    }
  }

  // Room the text of `n` bytes may take: the longest text of a byte each,
  // and one entry more.
  static constexpr size_t Room(size_t n) { return n * kMaxText + sizeof(Entry); }

  // Writes the text of `cp1251` from `to`, which has Room(cp1251.size())
  // bytes, each byte's text as one fixed-size copy of its entry; `end` gets
  // the end of the text. Returns the first byte that has no entry (`end`
  // then where its text would have begun), or -1.
  int Write(char* to, std::string_view cp1251, char*& end) const {
    for (const char c : cp1251) {
      // The size taken from the entry as loaded, not read again from the
      // table after the store (which the compiler must assume may have
      // changed it).
      unsigned char entry[sizeof(Entry)];
      std::memcpy(entry, entries_[static_cast<unsigned char>(c)].bytes, sizeof entry);
      std::memcpy(to, entry, sizeof entry);
      const size_t size = entry[kSizeByte];
      if (size == 0) {
        end = to;
        return static_cast<unsigned char>(c);
      }
      to += size;
    }
    end = to;
    return -1;
  }

 private:
  // "&quot;" is the longest text; the entry's last byte holds the size.
  static constexpr size_t kMaxText = 6;
  static constexpr size_t kSizeByte = 7;
  struct Entry {
    char bytes[8] = {};
  };
  std::array<Entry, 256> entries_;
};

}  // namespace

int StreamWriter::AppendCellText(ItemText& item, std::string_view cp1251) {
  static const CellTable table;
  char* const room = item.Room(CellTable::Room(cp1251.size()));
  char* end = room;
  const int bad = table.Write(room, cp1251, end);
  if (bad < 0) item.length += static_cast<size_t>(end - room);
  return bad;
}

// ------------------------------------------------------------------ writer
// Rows are Items in pre-order, each complete in itself: nothing waits. The
// Items element is opened at the first row, so a list without rows gets an
// empty-element tag.

StreamWriter::StreamWriter(const std::string& path, const std::string& author, int32_t list_count,
                           bool hold_direct)
    : path_(path), file_(path, hold_direct), out_(file_), lists_left_(list_count) {
  out_.Markup("<?xml version=\"1.0\"?>");
  out_.Markup(kEol);
  StartTag(out_, xml::kFilmList);
  out_.Attribute(xml::kMajorVersion, xml::kMajor);
  out_.Attribute(xml::kMinorVersion, xml::kMinor);
  out_.Attribute(xml::kAutor,
                 ForFile(author, path_, [](bool local) {
                   return std::string(In(local, TrNoop("the author text")));
                 }));
  if (list_count == 0) {
    out_.Markup("/>");
    out_.Markup(kEol);
  } else {
    out_.Markup(">");
    out_.Markup(kEol);
  }
}

StreamWriter::~StreamWriter() = default;

void StreamWriter::BeginList(const TVTList& head, int32_t /*rows*/) {
  if (lists_left_-- <= 0) throw std::logic_error("xvlf::StreamWriter: more lists than announced");
  ++list_;
  list_name_ = head.Name;
  ids_.Clear();
  ancestors_.clear();
  rows_ = 0;
  Indent(out_, kListLevel);
  StartTag(out_, xml::kList);
  out_.Attribute(xml::kName, ForFile(head.Name, path_, [&](bool local) {
                   return i18n::Fill(In(local, TrNoop("the name of %s")),
                                     {ListLabel(list_, list_name_, local)});
                 }));
  out_.Markup(">");
  out_.Markup(kEol);
  Indent(out_, kBlockLevel);
  StartTag(out_, xml::kColumns);
  out_.Markup(">");
  out_.Markup(kEol);
  for (int32_t c = 0; c < kStoredColumns; ++c) WriteColumn(c, head.Columns(c));
  Indent(out_, kBlockLevel);
  EndTag(out_, xml::kColumns);
  out_.Markup(kEol);
}

void StreamWriter::WriteColumn(int32_t c, const TvtColumn& column) {
  // One message per field, so that a translation can inflect it.
  auto where = [&](const char* field, bool local) {
    return i18n::Fill(In(local, field), {std::to_string(c), ListLabel(list_, list_name_, local)});
  };
  Indent(out_, kEntryLevel);
  StartTag(out_, xml::kColumn);
  out_.Attribute(xml::kName, ForFile(column.Name, path_, [&](bool local) {
                   return where(TrNoop("the name of column %s of %s"), local);
                 }));
  out_.Attribute(xml::kWidth, column.Width);
  out_.Attribute(xml::kType, column.Type);
  out_.Attribute(xml::kPattern, ForFile(column.Pattern, path_, [&](bool local) {
                   return where(TrNoop("the pattern of column %s of %s"), local);
                 }));
  out_.Attribute(xml::kNamesWithDot, Flag(column.NamesWithDot));
  out_.Attribute(xml::kSecondNames, Flag(column.SecondNames));
  out_.Markup("/>");
  out_.Markup(kEol);
}

bool IdSet::Contains(int32_t id) const {
  if (hashed_) return any_.count(id) > 0;
  // The last run that starts at or before `id`.
  auto after = std::upper_bound(rising_.begin(), rising_.end(), id,
                                [](int32_t v, const Run& r) { return v < r.first; });
  return after != rising_.begin() && id <= std::prev(after)->last;
}

void IdSet::Insert(int32_t id) {
  if (!hashed_ && (rising_.empty() || rising_.back().last < id)) {
    if (!rising_.empty() && rising_.back().last + 1 == id) ++rising_.back().last;
    else rising_.push_back({id, id});
    return;
  }
  if (!hashed_) {
    for (const Run& r : rising_)
      for (int64_t v = r.first; v <= r.last; ++v) any_.insert(static_cast<int32_t>(v));
    rising_ = {};
    hashed_ = true;
  }
  any_.insert(id);
}

void IdSet::Clear() {
  rising_.clear();
  any_.clear();
  hashed_ = false;
}

int32_t StreamWriter::GroupIdToWrite(const filmfiles::RowRecord& row, int32_t depth) {
  ancestors_.resize(static_cast<size_t>(depth));
  int32_t group = row.group_id;
  if (depth == 0) {
    // At the top level when no earlier row has the ID.
    if (group != -1 && ids_.Contains(group)) group = -1;
  } else {
    const Ancestor& parent = ancestors_.back();
    if (!parent.first)
    {
      VeskError e(ErrorKind::kXmlSave,
                  "Cannot save " + path_ + ": the row with ID " + std::to_string(row.id) + " in " +
                      ListLabel(list_, list_name_) + " lies under a row with ID " +
                      std::to_string(parent.id) + ", which " +
                      (parent.id == -1 ? "names no row" : "an earlier row has too") +
                      ": an XML file cannot carry that tree");
      throw e.About(
          path_, i18n::Fill(parent.id == -1
                                ? Tr("cannot save: the row with ID %s in %s lies under a row with "
                                     "ID %s, which names no row: an XML file cannot carry that tree")
                                : Tr("cannot save: the row with ID %s in %s lies under a row with "
                                     "ID %s, which an earlier row has too: an XML file cannot "
                                     "carry that tree"),
                            {std::to_string(row.id), ListLabel(list_, list_name_, true),
                             std::to_string(parent.id)}));
    }
    group = parent.id;
  }
  const bool first = row.id != -1 && !ids_.Contains(row.id);
  if (first) ids_.Insert(row.id);
  ancestors_.push_back({row.id, first});
  return group;
}

void StreamWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  const int32_t group_id = GroupIdToWrite(row, depth);
  if (rows_++ == 0) {
    Indent(out_, kBlockLevel);
    StartTag(out_, xml::kItems);
    out_.Markup(">");
    out_.Markup(kEol);
  }
  // The Item is laid out here as xmlio::Writer would lay it out, into one
  // buffer that goes to the file in one piece (or in pieces, for long cells).
  // The markup around the cells is made once, as the pieces below.
  struct Markup {
    std::string item_open;  // before the ID attribute
    std::array<std::string, kStoredColumns> field_open;
    std::string field_close;
    std::string item_close;
  };
  static const Markup kMarkup = [] {
    Markup m;
    m.item_open = std::string(IndentOf(kEntryLevel)) + "<" + std::string(xml::kItem);
    for (int32_t n = 0; n < kStoredColumns; ++n)
      m.field_open[static_cast<size_t>(n)] = std::string(IndentOf(kFieldLevel)) + "<" +
                                             std::string(xml::kField) + " " +
                                             std::string(xml::kN) + "=\"" + std::to_string(n) +
                                             "\">";
    m.field_close = "</" + std::string(xml::kField) + ">" + std::string(kEol);
    m.item_close =
        std::string(IndentOf(kEntryLevel)) + "</" + std::string(xml::kItem) + ">" + std::string(kEol);
    return m;
  }();
  ItemText& item = item_;
  item.length = 0;
  auto number = [&](std::string_view name, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    item += ' ';
    item += name;
    item += std::string_view("=\"");
    item += std::string_view(digits, static_cast<size_t>(end - digits));
    item += '"';
  };
  item += kMarkup.item_open;
  number(xml::kID, row.id);
  number(xml::kGroupID, group_id);
  bool any = false;
  for (int32_t n = 0; n < kStoredColumns; ++n) {
    const std::string_view cell = row.cells[static_cast<size_t>(n)];
    if (cell.empty()) continue;
    if (!any) {
      item += '>';
      item += kEol;
      any = true;
    }
    item += kMarkup.field_open[static_cast<size_t>(n)];
    for (size_t from = 0; from < cell.size(); from += kCellPiece) {
      const std::string_view piece = cell.substr(from, kCellPiece);
      if (AppendCellText(item, piece) >= 0) {
        ForFile(piece, path_, [&](bool local) {  // throws the error that names the byte
          return i18n::Fill(In(local, TrNoop("cell %s of the row with ID %s in %s")),
                            {std::to_string(n), std::to_string(row.id),
                             ListLabel(list_, list_name_, local)});
        });
      }
      if (item.length >= kCellPiece) {
        out_.Markup(item.View());
        item.length = 0;
      }
    }
    item += kMarkup.field_close;
  }
  if (any) {
    item += kMarkup.item_close;
  } else {
    item += std::string_view("/>");
    item += kEol;
  }
  out_.Markup(item.View());
}

void StreamWriter::EndList() {
  Indent(out_, kBlockLevel);
  if (rows_ == 0) {
    StartTag(out_, xml::kItems);
    out_.Markup("/>");
  } else {
    EndTag(out_, xml::kItems);
  }
  out_.Markup(kEol);
  Indent(out_, kListLevel);
  EndTag(out_, xml::kList);
  out_.Markup(kEol);
}

void StreamWriter::Commit() {
  if (lists_left_ != 0) throw std::logic_error("xvlf::StreamWriter: fewer lists than announced");
  if (list_ >= 0) {
    EndTag(out_, xml::kFilmList);
    out_.Markup(kEol);
  }
  file_.Commit();
}

}  // namespace xvlf

void TFilmListXMLSerialiazerV2_1::Save(const std::string& fileName, const TVTLists& lists) {
  xvlf::StreamWriter out(fileName, lists.Autor, lists.ListCount());
  filmfiles::WriteFilmList(out, lists);
}

std::unique_ptr<TVTLists> TFilmListXMLSerialiazerV2_1::Load(const std::string& fileName) {
  xmlio::FileSource source(fileName);
  return Read(source, false);
}

std::unique_ptr<TVTLists> TFilmListXMLSerialiazerV2_1::LoadFromMemory(std::string_view bytes) {
  xmlio::MemorySource source(bytes);
  return Read(source, false);
}

std::unique_ptr<TVTLists> TFilmListXMLSerialiazerV2_1::LoadFilmListOnly(const std::string& fileName) {
  xmlio::FileSource source(fileName);
  return Read(source, true);
}

std::unique_ptr<TVTLists> TFilmListXMLSerialiazerV2_1::LoadFilmListOnly(FileReader& file) {
  OpenFileSource source(file);
  return Read(source, true);
}

std::unique_ptr<TVTLists> TFilmListXMLSerialiazerV2_1::LoadFilmListOnlyFromMemory(
    std::string_view bytes) {
  xmlio::MemorySource source(bytes);
  return Read(source, true);
}

// ------------------------------------------------------------------ stream

xvlf::FilmListStream::FilmListStream(std::unique_ptr<FileReader> file)
    : file_(std::move(file)), source_(std::make_unique<OpenFileSource>(*file_)) {
  // As Read: the fast way first, libxml2 for anything else.
  {
    FilmListBuilder check(plan_, nullptr, nullptr);
    if (xmlio::ParsePlain(*source_, check)) {
      plan_.lists = check.Finish();
      return;
    }
  }
  plan_ = RowPlan{};
  plan_.plain = false;
  source_->Restart();
  FilmListBuilder check(plan_, nullptr, nullptr);
  xmlio::Parse(*source_, check);
  plan_.lists = check.Finish();
}

xvlf::FilmListStream::~FilmListStream() = default;

void xvlf::FilmListStream::Play(filmfiles::FilmListWriter& writer, void (*each_row)()) {
  if (!plan_.in_order) throw std::logic_error("xvlf::FilmListStream: rows out of order");
  source_->Restart();
  {
    FilmListBuilder play(plan_, &writer, each_row);
    if (!plan_.plain) {
      xmlio::Parse(*source_, play);
      play.Finish();
      writer.Commit();
      return;
    }
    if (xmlio::ParsePlain(*source_, play)) {
      play.Finish();
      writer.Commit();
      return;
    }
  }
  // The file read plain before and not now: it changed. Its error when it
  // has one now, else this.
  source_->Restart();
  Read(*source_, true);
  VeskError e(ErrorKind::kFileRead, "The file changed while it was read");
  throw e.About("", Tr("the file changed while it was read"));
}

std::unique_ptr<TVTLists> xvlf::FilmListStream::Load() {
  source_->Restart();
  return Read(*source_, true);
}
