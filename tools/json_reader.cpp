#include "tools/json_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <exception>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>
#include <string>
#include <streambuf>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "platform/i18n.h"
#include "tools/json_layout.h"

namespace vlftool {

namespace {

// Where the parser stands: the kind of each open object or array.
enum class Level { kTop, kFilmList, kLists, kList, kColumns, kColumn, kRows, kRow, kCells };

// What the next value must be, from the open level and the key or index.
enum class Slot {
  kFilmList, kAutor, kLists, kList, kListName, kRowCount, kMaxId, kColumns, kRows,
  kColumn, kColumnName, kWidth, kType, kPattern, kExtraText, kNamesWithDot, kSecondNames,
  kRow, kId, kGroupId, kCells, kChildren, kCell,
};

enum class Type { kObject, kArray, kText, kInteger, kBool, kNull, kFraction };

// The CP1251 byte of each of U+0080 to U+07FF, the characters UTF-8 writes
// in two bytes; -1 where the code page has none.
const std::array<int16_t, 0x780>& TwoByteCp1251() {
  static const std::array<int16_t, 0x780> table = [] {
    std::array<int16_t, 0x780> t{};
    for (char32_t c = 0x80; c < 0x800; ++c) t[c - 0x80] = static_cast<int16_t>(cp::FromUnicode(c));
    return t;
  }();
  return table;
}

// The keys of each object; every one is required.
using json_layout::kColumnKeys;
using json_layout::kFilmListKeys;
using json_layout::kListKeys;
using json_layout::kRowKeys;

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kObject: return Tr("an object");
    case Type::kArray: return Tr("an array");
    case Type::kText: return Tr("a text");
    case Type::kInteger: return Tr("an integer");
    case Type::kBool: return "true or false";
    case Type::kNull: return "null";
    case Type::kFraction: return Tr("a number with a fraction or exponent");
  }
  return Tr("a value");
}

Type TypeOf(Slot slot) {
  switch (slot) {
    case Slot::kFilmList: case Slot::kList: case Slot::kColumn: case Slot::kRow:
      return Type::kObject;
    case Slot::kLists: case Slot::kColumns: case Slot::kRows: case Slot::kCells:
    case Slot::kChildren:
      return Type::kArray;
    case Slot::kAutor: case Slot::kListName: case Slot::kColumnName: case Slot::kPattern:
    case Slot::kExtraText: case Slot::kCell:
      return Type::kText;
    case Slot::kRowCount: case Slot::kMaxId: case Slot::kWidth: case Slot::kType:
    case Slot::kId: case Slot::kGroupId:
      return Type::kInteger;
    case Slot::kNamesWithDot: case Slot::kSecondNames:
      return Type::kBool;
  }
  return Type::kNull;
}

struct Frame {
  explicit Frame(Level l, TVTList* li = nullptr, TvtRow* r = nullptr) : level(l), list(li), row(r) {}

  Level level;
  TVTList* list = nullptr;
  // kRow, kCells: the row; kRows: the parent of its rows (nullptr at top level).
  TvtRow* row = nullptr;
  int column = 0;          // kColumn
  int64_t index = -1;      // arrays: index of the current element
  int key = -1;            // objects: index of the current key in the level's key list
  std::string key_text;    // objects: the current key as written, for the path
  uint32_t seen = 0;       // objects: keys met, one bit each
  int64_t row_count = 0;   // kList: the stated RowCount
  int32_t max_id = 0;      // kList: the stated MaxID
  int64_t top_rows = 0;    // kList: top-level rows met
};

// What a reading does with the document. Every reading checks all of it,
// with the same errors.
enum class Mode {
  kLoad,   // the film list into memory
  kCheck,  // the film list without its rows, their counts, and whether the
           // rows can be played as read
  kPlay,   // each row to a writer as it is read, the heads taken from a check
  // A check that also hands the rows of the first list to a writer as they
  // are read, taking the list's stated RowCount for its rows: for a writer
  // told of one list, whose output appears only when it commits. It turns
  // into a plain check (Missed()) at a second list or at a row whose
  // Children come before its ID, GroupID or Cells; a writer's error waits
  // until the check has read the whole document, whose own errors come first
  // as they would after a check.
  kOnce,
};

class FilmListSax {
 public:
  FilmListSax() : owned_(std::make_unique<TVTLists>()), lists_(owned_.get()) {
    frames_.emplace_back(Level::kTop);
  }
  // A check; `stop_at_rows` stops it where the first list's rows start.
  explicit FilmListSax(Mode mode, bool stop_at_rows = false) : FilmListSax() {
    mode_ = mode;
    stop_at_rows_ = stop_at_rows;
  }
  // A check that plays the first list to `writer` as it goes (Mode::kOnce).
  FilmListSax(filmfiles::FilmListWriter& writer, void (*each_row)()) : FilmListSax() {
    mode_ = Mode::kOnce;
    writer_ = &writer;
    each_row_ = each_row;
  }
  // A play to `writer` of the document a check gave `heads` and `top_rows`
  // (each list's top-level rows) of.
  FilmListSax(TVTLists& heads, const std::vector<int64_t>& top_rows,
              filmfiles::FilmListWriter& writer, void (*each_row)())
      : lists_(&heads),
        mode_(Mode::kPlay),
        writer_(&writer),
        each_row_(each_row),
        top_rows_of_(&top_rows) {
    frames_.emplace_back(Level::kTop);
  }

  std::unique_ptr<TVTLists> Take() { return std::move(owned_); }
  // After a check: whether every row's ID, GroupID and Cells come before
  // its Children, and each list's rows at any depth.
  bool Playable() const { return playable_; }
  const std::vector<int64_t>& AllRows() const { return all_rows_; }
  const std::vector<int64_t>& TopRows() const { return top_rows_; }
  // A check stopped where the first list's rows start: true when the author
  // and that list's Name, RowCount, MaxID and Columns came before, so that
  // the list can be begun there (false: stopped earlier, at a Lists before
  // the Autor).
  bool HeadFirst() const { return head_first_; }
  // A Mode::kOnce reading that turned into a plain check.
  bool Missed() const { return missed_; }
  // A Mode::kOnce reading: what the writer threw, if it did.
  std::exception_ptr WriterError() const { return writer_error_; }

  // ---- nlohmann SAX interface
  bool null() {
    Enter(Type::kNull);
    return true;
  }
  bool boolean(bool value) {
    const Slot slot = Enter(Type::kBool);
    if (mode_ == Mode::kPlay) return true;  // the heads are the check's
    TvtColumn& column = Column();
    (slot == Slot::kNamesWithDot ? column.NamesWithDot : column.SecondNames) = value;
    return true;
  }
  bool number_integer(int64_t value) {
    StoreInteger(Enter(Type::kInteger), value);
    return true;
  }
  bool number_unsigned(uint64_t value) {
    const Slot slot = Enter(Type::kInteger);
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      Fail(i18n::Fill(Tr("%s is outside 32 bits"), {std::to_string(value)}));
    StoreInteger(slot, static_cast<int64_t>(value));
    return true;
  }
  bool number_float(double, const std::string&) {
    Enter(Type::kFraction);
    return true;
  }
  bool binary(nlohmann::json::binary_t&) {
    Fail(Tr("binary values are not JSON text"));
  }
  bool string(std::string& value) {
    const Slot slot = Enter(Type::kText);
    Frame& f = frames_.back();
    const std::string_view text = ToCp1251(value);
    // A play takes the cells; the heads are the check's (writing them again
    // would copy the columns a writer shares).
    if (mode_ == Mode::kPlay && slot != Slot::kCell) return true;
    switch (slot) {
      case Slot::kAutor: lists_->Autor = text; break;
      case Slot::kListName: f.list->Name = text; break;
      case Slot::kColumnName: Column().Name = text; break;
      case Slot::kPattern: Column().Pattern = text; break;
      case Slot::kExtraText: Column().ExtraText = text; break;
      case Slot::kCell:
        // A check needs no cells; the others copy them into the row (or
        // hand them on) once all are read.
        if (mode_ != Mode::kCheck) cells_[static_cast<size_t>(f.index)] = text;
        break;
      default: break;
    }
    return true;
  }
  bool start_object(size_t) {
    const Slot slot = Enter(Type::kObject);
    // Copies: the frames may move when one is added.
    TVTList* const list = frames_.back().list;
    TvtRow* const parent = frames_.back().row;
    const int index = static_cast<int>(frames_.back().index);
    switch (slot) {
      case Slot::kFilmList: frames_.emplace_back(Level::kFilmList); break;
      case Slot::kList:
        if (mode_ == Mode::kOnce && index > 0) Miss();
        if (mode_ == Mode::kPlay) {
          // The head as the check found it, whatever order its keys come in.
          TVTList* head = lists_->GetList(static_cast<int32_t>(index));
          writer_->BeginList(*head, RowsOf(index));
          frames_.emplace_back(Level::kList, head);
        } else {
          frames_.emplace_back(Level::kList, lists_->AddList(0, ""));
          all_rows_.push_back(0);
        }
        break;
      case Slot::kColumn: frames_.emplace_back(Level::kColumn, list).column = index; break;
      case Slot::kRow: {
        if (parent == nullptr) ++frames_[frames_.size() - 2].top_rows;
        if (mode_ != Mode::kLoad) {
          // One row at a time: its ID, GroupID and cells until it is handed on.
          if (mode_ != Mode::kPlay) ++all_rows_.back();
          frames_.emplace_back(Level::kRow, list, &row_);
          break;
        }
        // The row is placed at once, so rows keep their order; ID and GroupID
        // are set from their keys, overriding what placing gave them.
        TvtRow* row = list->NewRow(parent);
        frames_.emplace_back(Level::kRow, list, row);
        break;
      }
      default: break;
    }
    return true;
  }
  bool key(std::string& key) {
    Frame& f = frames_.back();
    f.key = KeyIndex(f.level, key);
    f.key_text = key;
    if (f.key < 0) Fail(Tr("unknown key"));
    if (f.seen & (1u << f.key)) Fail(Tr("repeated key"));
    f.seen |= 1u << f.key;
    return true;
  }
  bool end_object() {
    Frame& f = frames_.back();
    const auto keys = Keys(f.level);
    for (size_t k = 0; k < keys.size(); ++k)
      if (!(f.seen & (1u << k))) FailHere(i18n::Fill(Tr("missing key \"%s\""), {keys[k]}));
    if (f.level == Level::kList) {
      if (f.row_count != f.top_rows)
        FailHere(i18n::Fill(Tr("RowCount is %s but there are %s top-level rows"),
                            {std::to_string(f.row_count), std::to_string(f.top_rows)}));
      if (mode_ != Mode::kPlay) f.list->MaxID = f.max_id;
      if (mode_ == Mode::kCheck || mode_ == Mode::kOnce) top_rows_.push_back(f.top_rows);
      if (mode_ == Mode::kPlay || mode_ == Mode::kOnce) ToWriter([&] { writer_->EndList(); });
    }
    if (f.level == Level::kRow && mode_ != Mode::kLoad) --depth_;
    frames_.pop_back();
    return true;
  }
  bool start_array(size_t) {
    const Slot slot = Enter(Type::kArray);
    // Copies: the frames may move when one is added.
    TVTList* const list = frames_.back().list;
    TvtRow* const row = frames_.back().row;
    switch (slot) {
      case Slot::kLists:
        // A list can only be begun before its rows once the author is known.
        if (stop_at_rows_ && (frames_.back().seen & (1u << json_layout::kAutor)) == 0) return false;
        frames_.emplace_back(Level::kLists);
        break;
      case Slot::kColumns: frames_.emplace_back(Level::kColumns, list); break;
      case Slot::kRows:
        if ((stop_at_rows_ || mode_ == Mode::kOnce) && list == lists_->GetList(0)) {
          constexpr uint32_t kHead = 1u << json_layout::kListName |
                                     1u << json_layout::kRowCount | 1u << json_layout::kMaxId |
                                     1u << json_layout::kColumns;
          const Frame& f = frames_.back();
          const bool head_first =
              (f.seen & kHead) == kHead && (frames_[1].seen & (1u << json_layout::kAutor)) != 0;
          if (stop_at_rows_) {
            head_first_ = head_first;
            return false;
          }
          // The stated RowCount stands for the rows until the list's end
          // proves it.
          if (!head_first) Miss();
          else ToWriter([&] { writer_->BeginList(*list, static_cast<int32_t>(f.row_count)); });
        }
        frames_.emplace_back(Level::kRows, list, nullptr);
        break;
      case Slot::kChildren:
        if (mode_ != Mode::kLoad) RowBeforeChildren();
        frames_.emplace_back(Level::kRows, list, row);
        break;
      case Slot::kCells:
        frames_.emplace_back(Level::kCells, list, row);
        for (std::string& cell : cells_) cell.clear();
        break;
      default: break;
    }
    return true;
  }
  bool end_array() {
    Frame& f = frames_.back();
    const int64_t count = f.index + 1;
    if ((f.level == Level::kColumns || f.level == Level::kCells) && count != kColumnCount)
      FailHere(i18n::Fill(f.level == Level::kColumns ? Tr("%s columns expected, found %s")
                                                     : Tr("%s cells expected, found %s"),
                          {std::to_string(kColumnCount), std::to_string(count)}));
    // The row's cells in one go, once all are known.
    if (f.level == Level::kCells && mode_ == Mode::kLoad)
      f.row->Cells.AssignAll(cells_, &f.list->Arena());
    frames_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without
    // the library's own tag.
    std::string_view what = e.what();
    if (const size_t tag_end = what.find("] "); what.rfind("[json.", 0) == 0 &&
                                                tag_end != std::string_view::npos)
      what.remove_prefix(tag_end + 2);
    Fail(std::string(what));
  }

 private:
  // A row read up to its Children: handed on now (kPlay), when its ID,
  // GroupID and cells came first; a check notes whether every row is so.
  void RowBeforeChildren() {
    const Frame& f = frames_.back();
    constexpr uint32_t kBefore = 1u << json_layout::kId | 1u << json_layout::kGroupId |
                                 1u << json_layout::kCells;
    const bool complete = (f.seen & kBefore) == kBefore;
    if (mode_ == Mode::kOnce && !complete) Miss();
    if (mode_ == Mode::kCheck && !complete) playable_ = false;
    if (mode_ == Mode::kPlay || mode_ == Mode::kOnce) {
      if (!complete) throw std::logic_error("json: a row played before its cells");
      filmfiles::ViewCells(cells_, views_);
      ToWriter([&] { writer_->Row({row_.ID, row_.GroupID, views_}, depth_); });
      if (each_row_ != nullptr) each_row_();
    }
    ++depth_;
  }

  // A Mode::kOnce reading goes on as a check: the writer hears no more.
  void Miss() {
    mode_ = Mode::kCheck;
    missed_ = true;
  }

  // A call of the writer; in Mode::kOnce what it throws is kept until the
  // document is read, and the reading goes on as a check.
  template <typename Call>
  void ToWriter(Call&& call) {
    if (mode_ != Mode::kOnce) return call();
    try {
      call();
    } catch (...) {
      writer_error_ = std::current_exception();
      mode_ = Mode::kCheck;
    }
  }

  // Top-level rows of list `l` as the check counted them.
  int32_t RowsOf(int l) const { return static_cast<int32_t>(top_rows_of_->at(static_cast<size_t>(l))); }

  static std::span<const std::string_view> Keys(Level level) {
    switch (level) {
      case Level::kFilmList: return kFilmListKeys;
      case Level::kList: return kListKeys;
      case Level::kColumn: return kColumnKeys;
      case Level::kRow: return kRowKeys;
      default: return {};
    }
  }

  static int KeyIndex(Level level, std::string_view key) {
    const auto keys = Keys(level);
    for (size_t k = 0; k < keys.size(); ++k)
      if (keys[k] == key) return static_cast<int>(k);
    return -1;
  }

  static bool IsArray(Level level) {
    return level == Level::kLists || level == Level::kColumns || level == Level::kRows ||
           level == Level::kCells;
  }

  // Moves to the next value at the current level and checks that `found` is
  // what belongs there. Returns the slot the value fills.
  Slot Enter(Type found) {
    Frame& f = frames_.back();
    if (IsArray(f.level)) {
      ++f.index;
      if ((f.level == Level::kColumns || f.level == Level::kCells) && f.index >= kColumnCount)
        Fail(i18n::Fill(f.level == Level::kColumns ? Tr("more than %s columns")
                                                   : Tr("more than %s cells"),
                        {std::to_string(kColumnCount)}));
    }
    const Slot slot = SlotHere();
    if (TypeOf(slot) != found)
      Fail(i18n::Fill(Tr("expected %s, found %s"), {TypeName(TypeOf(slot)), TypeName(found)}));
    return slot;
  }

  Slot SlotHere() const {
    const Frame& f = frames_.back();
    switch (f.level) {
      case Level::kTop: return Slot::kFilmList;
      case Level::kFilmList: return f.key == 0 ? Slot::kAutor : Slot::kLists;
      case Level::kLists: return Slot::kList;
      case Level::kList: {
        constexpr Slot slots[] = {Slot::kListName, Slot::kRowCount, Slot::kMaxId, Slot::kColumns,
                                  Slot::kRows};
        return slots[f.key];
      }
      case Level::kColumns: return Slot::kColumn;
      case Level::kColumn: {
        constexpr Slot slots[] = {Slot::kColumnName, Slot::kWidth, Slot::kType,
                                  Slot::kPattern, Slot::kExtraText, Slot::kNamesWithDot,
                                  Slot::kSecondNames};
        return slots[f.key];
      }
      case Level::kRows: return Slot::kRow;
      case Level::kRow: {
        constexpr Slot slots[] = {Slot::kId, Slot::kGroupId, Slot::kCells, Slot::kChildren};
        return slots[f.key];
      }
      case Level::kCells: return Slot::kCell;
    }
    return Slot::kCell;
  }

  void StoreInteger(Slot slot, int64_t value) {
    if (slot == Slot::kType) {
      if (value < 0 || value > 255)
        Fail(i18n::Fill(Tr("%s is outside 0 to 255"), {std::to_string(value)}));
      if (mode_ != Mode::kPlay) Column().Type = static_cast<uint8_t>(value);
      return;
    }
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      Fail(i18n::Fill(Tr("%s is outside 32 bits"), {std::to_string(value)}));
    const auto v = static_cast<int32_t>(value);
    Frame& f = frames_.back();
    switch (slot) {
      case Slot::kRowCount: f.row_count = v; break;
      case Slot::kMaxId:
        f.max_id = v;
        // Known before the rows, for a list begun there (Mode::kOnce).
        if (mode_ != Mode::kPlay) f.list->MaxID = v;
        break;
      case Slot::kWidth:
        if (mode_ != Mode::kPlay) Column().Width = v;
        break;
      case Slot::kId: f.row->ID = v; break;
      case Slot::kGroupId: f.row->GroupID = v; break;
      default: break;
    }
  }

  TvtColumn& Column() {
    const Frame& f = frames_.back();
    return f.list->Columns(f.column);
  }

  // A UTF-8 text (well-formed: the parser checks) as CP1251, refusing what
  // the code page cannot hold rather than changing it. Converted in a
  // scratch buffer, valid until the next text: what is kept is copied out
  // at its exact size (the UTF-8 of Cyrillic is twice as long, and a text
  // reserved at that size would keep the waste for the life of the list).
  std::string_view ToCp1251(std::string_view utf8) {
    // No character takes fewer bytes in CP1251 than in UTF-8.
    std::string& out = scratch_;
    out.resize(utf8.size());
    const auto& two_byte = TwoByteCp1251();
    size_t size = 0;
    for (size_t pos = 0; pos < utf8.size();) {
      const auto lead = static_cast<unsigned char>(utf8[pos]);
      if (lead < 0x80) {  // ASCII, most of a text
        out[size++] = static_cast<char>(lead);
        ++pos;
        continue;
      }
      if (lead >= 0xC2 && lead < 0xE0 && pos + 1 < utf8.size()) {
        // Two bytes, Cyrillic among them: the rest of most texts.
        const auto next = static_cast<unsigned char>(utf8[pos + 1]);
        const int byte = two_byte[((lead & 0x1Fu) << 6 | (next & 0x3Fu)) - 0x80];
        if (byte >= 0) {
          out[size++] = static_cast<char>(byte);
          pos += 2;
          continue;
        }
      }
      const char32_t code_point = cp::DecodeUtf8(utf8, pos);
      const int byte = cp::FromUnicode(code_point);
      if (byte < 0) {
        char name[16];
        std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
        Fail(i18n::Fill(Tr("the character %s cannot be written in CP1251"), {name}));
      }
      out[size++] = static_cast<char>(byte);
    }
    return std::string_view(out.data(), size);
  }

  // "$.Lists[0].Rows[3]"; `whole_last` false leaves out the key or index the
  // innermost level stands at (an error about the object or array itself).
  std::string Path(bool whole_last) const {
    std::string path = "$";
    for (size_t i = 1; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (i + 1 == frames_.size() && !whole_last) break;
      if (IsArray(f.level)) {
        if (f.index >= 0) path += "[" + std::to_string(f.index) + "]";
      } else if (f.key >= 0 || !f.key_text.empty()) {
        path += "." + f.key_text;
      }
    }
    return path;
  }

  [[noreturn]] void Fail(const std::string& message) const {
    throw VeskError(ErrorKind::kJson, Path(true) + ": " + message);
  }
  [[noreturn]] void FailHere(const std::string& message) const {
    throw VeskError(ErrorKind::kJson, Path(false) + ": " + message);
  }

  std::unique_ptr<TVTLists> owned_;
  TVTLists* lists_;
  Mode mode_ = Mode::kLoad;
  filmfiles::FilmListWriter* writer_ = nullptr;
  void (*each_row_)() = nullptr;
  bool playable_ = true;
  bool stop_at_rows_ = false;
  bool head_first_ = false;
  bool missed_ = false;
  std::exception_ptr writer_error_;
  std::vector<int64_t> all_rows_;  // kCheck: of each list
  std::vector<int64_t> top_rows_;  // kCheck: of each list
  const std::vector<int64_t>* top_rows_of_ = &top_rows_;  // kPlay: the check's
  TvtRow row_;                     // kCheck, kPlay: the row being read
  int32_t depth_ = 0;              // kCheck, kPlay: rows open around the next
  filmfiles::CellViews views_;
  std::vector<Frame> frames_;
  std::string scratch_;
  std::array<std::string, kColumnCount> cells_;  // of the Cells array being read
};

// The bytes of a JSON text for the parser, a block at a time, with every
// run of blanks outside strings cut to its first kMostBlanks bytes: the
// parser keeps what it reads before a token as part of the token (for its
// messages), so a gigabyte of blanks would cost a gigabyte of memory,
// twice. Texts, and every shorter run (so the line numbers of errors), stay
// exact. The parser reads through Iterator, whose every byte is an inline
// read from the block (through a stream it took a call per byte).
class JsonInput {
 public:
  explicit JsonInput(std::streambuf& source) : stream_(&source), buf_(kBlock) {}
  explicit JsonInput(FileReader& source)
      : file_(&source), buf_(std::min<uint64_t>(source.Size(), kBlock)) {}

  // What the library's iterator input needs, and no more: `current != end`,
  // `*current`, `++current`. The position is in the iterator the parser
  // holds; the end it is compared with only marks the end of the input.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    explicit Iterator(JsonInput* input) : input_(input) {}
    char operator*() const { return *pos_; }
    Iterator& operator++() {
      ++pos_;
      return *this;
    }
    // Whether a byte is left, the next block read when this one is done.
    bool operator!=(const Iterator&) { return pos_ != end_ || input_->Next(pos_, end_); }

   private:
    JsonInput* input_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
  };

  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(nullptr); }

 private:
  // The next block, its blanks cut, as [pos, end); false at the end of the
  // input (asked again, it stays there without reading).
  bool Next(const char*& pos, const char*& end) {
    while (!done_) {
      const size_t n = Read();
      if (n == 0) break;
      const size_t kept = CutBlankRuns(n);
      if (kept > 0) {
        pos = buf_.data();
        end = pos + kept;
        return true;
      }
    }
    done_ = true;
    return false;
  }

  size_t Read() {
    if (stream_ != nullptr) {
      const std::streamsize n = stream_->sgetn(buf_.data(), static_cast<std::streamsize>(buf_.size()));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf_.size(), file_->Remaining()));
    // A file that shrank while being read simply ends early.
    return n > 0 && file_->Read(buf_.data(), n) ? n : 0;
  }

  // Cuts the first `n` bytes of the block in place; returns how many stay.
  size_t CutBlankRuns(size_t n) {
    char* const b = buf_.data();
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (in_string_ && !escaped_) {
        // Most of a document is text: the run up to the next quote or
        // backslash stays as it is, looked at eight bytes at a time.
        const size_t run = StringRun(i, n);
        if (kept != i) std::memmove(b + kept, b + i, run - i);
        kept += run - i;
        i = run;
        if (i == n) break;
      }
      const char c = b[i];
      if (in_string_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') in_string_ = false;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (++blanks_ > kMostBlanks) continue;
      } else {
        blanks_ = 0;
        in_string_ = c == '"';
      }
      b[kept++] = c;
    }
    return kept;
  }

  // Where the first '"' or '\\' at or after `i` is (`end` when none).
  size_t StringRun(size_t i, size_t end) const {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    for (; i + 8 <= end; i += 8) {
      uint64_t w;
      std::memcpy(&w, buf_.data() + i, sizeof w);
      if ((has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0) break;
    }
    while (i < end && buf_[i] != '"' && buf_[i] != '\\') ++i;
    return i;
  }

  static constexpr size_t kBlock = 1 << 16;
  static constexpr size_t kMostBlanks = 1024;
  std::streambuf* stream_ = nullptr;
  FileReader* file_ = nullptr;
  std::vector<char> buf_;
  bool done_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  size_t blanks_ = 0;  // in the current run
};

// False when the reading stopped before the end (FilmListSax's stop_at_rows).
bool Parse(JsonInput&& input, FilmListSax& sax) {
  return nlohmann::json::sax_parse(input.begin(), input.end(), &sax);
}

bool Parse(std::istream& in, FilmListSax& sax) { return Parse(JsonInput(*in.rdbuf()), sax); }

bool Parse(FileReader& file, FilmListSax& sax) { return Parse(JsonInput(file), sax); }

}  // namespace

std::unique_ptr<TVTLists> ReadJsonFilmList(std::istream& in) {
  FilmListSax sax;
  Parse(in, sax);
  return sax.Take();
}

std::unique_ptr<TVTLists> ReadJsonFilmList(FileReader& file) {
  FilmListSax sax;
  Parse(file, sax);
  return sax.Take();
}

template <typename Sax>
void JsonFilmListStream::Checked(Sax& check) {
  heads_ = check.Take();
  top_rows_ = check.TopRows();
  all_rows_ = check.AllRows();
  playable_ = check.Playable();
}

JsonFilmListStream::JsonFilmListStream(std::unique_ptr<FileReader> file, bool once)
    : file_(std::move(file)), start_(file_->Offset()) {
  if (once) {
    // The head up to the first list's rows: a document that gives it there
    // is read once, as it is played.
    FilmListSax head(Mode::kCheck, true);
    if (!Parse(*file_, head)) {
      if (head.HeadFirst()) {
        heads_ = head.Take();
        once_ = true;
        playable_ = true;
        return;
      }
      file_->Rewind();
      file_->Skip(start_);
    } else {
      // The whole document was read: a film list without lists.
      Checked(head);
      return;
    }
  }
  Check();
}

void JsonFilmListStream::Check() {
  FilmListSax check(Mode::kCheck);
  Parse(*file_, check);
  Checked(check);
}

JsonFilmListStream::~JsonFilmListStream() = default;

void JsonFilmListStream::CheckAll() {
  if (!once_) return;
  once_ = false;
  file_->Rewind();
  file_->Skip(start_);
  Check();
}

bool JsonFilmListStream::PlayOnce(filmfiles::FilmListWriter& writer, void (*each_row)()) {
  if (!once_) {
    Play(writer, each_row);
    return true;
  }
  once_ = false;
  file_->Rewind();
  file_->Skip(start_);
  FilmListSax once(writer, each_row);
  try {
    Parse(*file_, once);
  } catch (...) {
    input_failed_ = true;
    throw;
  }
  if (const std::exception_ptr e = once.WriterError()) std::rethrow_exception(e);
  Checked(once);
  if (once.Missed()) return false;
  writer.Commit();
  return true;
}

void JsonFilmListStream::Play(filmfiles::FilmListWriter& writer, void (*each_row)()) {
  if (!playable_ || once_) throw std::logic_error("json: Play of a document that is not playable");
  file_->Rewind();
  file_->Skip(start_);
  FilmListSax play(*heads_, top_rows_, writer, each_row);
  Parse(*file_, play);
  writer.Commit();
}

std::unique_ptr<TVTLists> JsonFilmListStream::Load() {
  file_->Rewind();
  file_->Skip(start_);
  return ReadJsonFilmList(*file_);
}

}  // namespace vlftool
