#include "tools/diff.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/errors.h"
#include "platform/fd_io.h"
#include "platform/temp_files.h"
#include "tools/film_source.h"
#include "tools/filmlist_view.h"
#include "tools/find.h"
#include "tools/json_text.h"
#include "tools/progress.h"

namespace vlftool {

namespace {

constexpr int32_t kById = -1;

bool SameColumn(const TvtColumn& a, const TvtColumn& b) {
  return a.Name == b.Name && a.NamesWithDot == b.NamesWithDot && a.SecondNames == b.SecondNames &&
         a.Type == b.Type && a.ExtraText == b.ExtraText && a.Pattern == b.Pattern &&
         a.Width == b.Width;
}

// The key column of a list for the name or number asked for; kById for the
// row ID; nullopt when the list has no such column.
std::optional<int32_t> KeyColumn(const TVTList& list, const std::string& asked) {
  if (const auto c = ColumnOf(list, asked)) return *c;
  if (cp::AnsiLowerCase(asked) == "id") return kById;
  return std::nullopt;
}

constexpr uint32_t kNone = UINT32_MAX;

// What the first reading keeps of a row: enough to match it and to tell
// whether it changed. Its texts are read again only when it is reported.
struct KeyedRow {
  std::string key;
  int32_t parent;  // index of its parent row in the list; -1 at the top level
  int32_t id;
  uint32_t next = kNone;  // index of the next row of the same key
  uint32_t crc;           // and hash: of its cells
  uint64_t hash;
};

// Two independent digests of the row's 22 cells (96 bits): rows whose
// digests agree are taken as equal.
void Digest(const filmfiles::RowRecord& row, KeyedRow& keyed) {
  uint64_t hash = 0x9E3779B97F4A7C15u;
  uint32_t crc = 0;
  for (size_t c = 0; c < kColumnCount; ++c) {
    const std::string_view cell = row.cells[c];
    hash = ((hash << 5) | (hash >> 59)) ^ std::hash<std::string_view>{}(cell);
    hash *= 0x100000001B3u;
    const uint32_t size = static_cast<uint32_t>(cell.size());
    crc = libdeflate_crc32(crc, &size, sizeof size);
    crc = libdeflate_crc32(crc, cell.data(), cell.size());
  }
  keyed.hash = hash;
  keyed.crc = crc;
}

using KeyedList = std::vector<KeyedRow>;

// The first reading: each list's rows in pre-order with their keys
// (`key_columns` per list), parents and digests.
std::vector<KeyedList> ReadKeys(DiffSource& side, const std::vector<int32_t>& key_columns) {
  std::vector<KeyedList> lists(key_columns.size());
  std::vector<int32_t> ancestors;
  int32_t current = -1;
  side.Play([&](int32_t l, const filmfiles::RowRecord& row, int32_t depth) {
    progress::Row();
    if (l != current) {
      current = l;
      ancestors.clear();
    }
    KeyedList& rows = lists.at(static_cast<size_t>(l));
    const int32_t key_column = key_columns[static_cast<size_t>(l)];
    ancestors.resize(static_cast<size_t>(depth));
    KeyedRow& keyed = rows.emplace_back();
    keyed.key = key_column == kById ? std::to_string(row.id)
                                    : std::string(row.cells[static_cast<size_t>(key_column)]);
    keyed.parent = depth > 0 ? ancestors.back() : -1;
    keyed.id = row.id;
    Digest(row, keyed);
    ancestors.push_back(static_cast<int32_t>(rows.size() - 1));
  });
  return lists;
}

std::string ParentKey(const KeyedList& rows, const KeyedRow& row) {
  return row.parent < 0 ? std::string() : rows[static_cast<size_t>(row.parent)].key;
}

// Links each row to the next of its key; returns each key's first row.
// Keys occurring twice or more are noted as duplicates, in the order of
// their second occurrence.
std::unordered_map<std::string_view, uint32_t> Index(KeyedList& rows, bool in_new,
                                                     std::vector<Duplicate>& duplicates) {
  struct Seen {
    uint32_t first;
    uint32_t last;
  };
  std::unordered_map<std::string_view, Seen> seen;
  seen.reserve(rows.size());
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < rows.size(); ++i) {
    const auto [it, added] = seen.try_emplace(rows[i].key, Seen{i, i});
    if (added) continue;
    if (it->second.first == it->second.last) order.push_back(it->second.first);
    rows[it->second.last].next = i;
    it->second.last = i;
  }
  for (const uint32_t first : order) {
    Duplicate d;
    d.in_new = in_new;
    d.key = rows[first].key;
    for (uint32_t i = first; i != kNone; i = rows[i].next) d.ids.push_back(rows[i].id);
    duplicates.push_back(std::move(d));
  }
  std::unordered_map<std::string_view, uint32_t> first;
  first.reserve(seen.size());
  for (const auto& [key, at] : seen) first.emplace(key, at.first);
  return first;
}

// A list pair while it is compared: the key columns, then what the second
// reading must fetch.
struct Pair {
  const TVTList* old_list;  // heads; nullptr where that side has no such list
  const TVTList* new_list;
  int32_t old_key = kById;
  int32_t new_key = kById;
  int32_t title_column = -1;  // a row is named by it in the report
  std::vector<uint8_t> old_wanted;  // per old row: kWantTitle, kWantCells or 0
  std::vector<uint8_t> new_wanted;
  std::vector<std::pair<uint32_t, uint32_t>> changed;  // (old, new) rows whose digests or parents differ
};

constexpr uint8_t kWantTitle = 1;  // removed or added: named in the report
constexpr uint8_t kWantCells = 2;  // matched, and changed

// The key columns of a pair, as the key option or the lists' columns say.
void ChooseKeys(int32_t index, Pair& p, const std::optional<std::string>& key) {
  const TVTList& named = p.new_list != nullptr ? *p.new_list : *p.old_list;
  if (key) {
    const auto o = p.old_list != nullptr ? KeyColumn(*p.old_list, *key) : KeyColumn(named, *key);
    const auto n = p.new_list != nullptr ? KeyColumn(*p.new_list, *key) : KeyColumn(named, *key);
    if (!o || !n)
      throw VeskError(ErrorKind::kUsage,
                      i18n::Fill(!o ? Tr("no key column '%s' in list %s of the old film list")
                                    : Tr("no key column '%s' in list %s of the new film list"),
                                 {*key, std::to_string(index + 1)}));
    p.old_key = *o;
    p.new_key = *n;
  } else {
    const std::string signature = cp::Text("Сигнатура");
    auto find = [&](const TVTList* list) -> std::optional<int32_t> {
      const TVTList& l = list != nullptr ? *list : named;
      for (int32_t c = 0; c < l.ColumnCount(); ++c)
        if (l.Columns(c).Name == signature) return c;
      return std::nullopt;
    };
    const auto o = find(p.old_list);
    const auto n = find(p.new_list);
    if (o && n) {
      p.old_key = *o;
      p.new_key = *n;
    }
  }
}

// What the heads and the first reading tell of a pair: everything but the
// texts of the rows reported, which Pair notes for the second reading.
ListDiff CompareHeads(int32_t index, Pair& p, KeyedList& old_rows, KeyedList& new_rows) {
  const TVTList* old_list = p.old_list;
  const TVTList* new_list = p.new_list;
  const TVTList& named = new_list != nullptr ? *new_list : *old_list;
  ListDiff d;
  d.index = index;
  d.name = named.Name;
  d.old_name = old_list != nullptr ? old_list->Name : named.Name;
  d.name_changed = old_list != nullptr && new_list != nullptr && old_list->Name != new_list->Name;
  for (int32_t c = 0; c < named.ColumnCount(); ++c) {
    d.column_names.push_back(named.Columns(c).Name);
    d.old_column_names.push_back(old_list != nullptr ? old_list->Columns(c).Name : "");
    if (old_list != nullptr && new_list != nullptr &&
        !SameColumn(old_list->Columns(c), new_list->Columns(c)))
      d.changed_columns.push_back(c);
  }
  d.key_name = p.new_key == kById ? "ID" : cp::Cp1251ToUtf8(named.Columns(p.new_key).Name);
  if (p.new_key != kById && named.Columns(p.new_key).Name.empty())
    d.key_name = "Column " + std::to_string(p.new_key);
  for (const int32_t c : ShownColumns(named))
    if (c != p.new_key) {
      p.title_column = c;
      break;
    }

  auto old_index = Index(old_rows, false, d.duplicates);
  Index(new_rows, true, d.duplicates);

  // The k-th old row of a key pairs with the k-th new row of that key: each
  // key's index entry moves on to its next old row as it is taken.
  p.old_wanted.assign(old_rows.size(), kWantTitle);
  p.new_wanted.assign(new_rows.size(), 0);
  for (uint32_t ni = 0; ni < new_rows.size(); ++ni) {
    const KeyedRow& n = new_rows[ni];
    const auto it = old_index.find(n.key);
    if (it == old_index.end() || it->second == kNone) {
      p.new_wanted[ni] = kWantTitle;
      continue;
    }
    const uint32_t oi = it->second;
    const KeyedRow& o = old_rows[oi];
    it->second = o.next;
    p.old_wanted[oi] = 0;
    if (o.hash != n.hash || o.crc != n.crc || ParentKey(old_rows, o) != ParentKey(new_rows, n)) {
      p.old_wanted[oi] = kWantCells;
      p.new_wanted[ni] = kWantCells;
      p.changed.emplace_back(oi, ni);
    }
  }
  return d;
}

bool Wanted(const std::vector<Pair>& pairs, bool in_new) {
  for (const Pair& p : pairs)
    for (const uint8_t w : in_new ? p.new_wanted : p.old_wanted)
      if (w != 0) return true;
  return false;
}

// A loaded film list as a side.
class LoadedSource final : public DiffSource {
 public:
  explicit LoadedSource(const TVTLists& lists) : lists_(lists) {}
  const TVTLists& Heads() const override { return lists_; }
  int64_t RowCount() const override { return progress::CountRows(lists_); }
  void Play(const RowFn& row) override {
    filmfiles::CellViews cells;
    for (int32_t l = 0; l < lists_.ListCount(); ++l)
      ForEachRowPreOrder(*lists_.GetList(l), [&](const TvtRow& r, int32_t depth) {
        row(l, filmfiles::RecordOf(r, cells), depth);
      });
  }

 private:
  const TVTLists& lists_;
};

// A film list opened for its rows (OpenFilmList), played as many times as
// the comparison reads it: a binary file is read again each time, anything
// else was loaded when opened. The heads start with the names known before
// the first row and get the rest of each list's head as it is played.
class PlayedSource final : public DiffSource, private filmfiles::FilmListWriter {
 public:
  explicit PlayedSource(FilmListSource source) : source_(std::move(source)) {
    const FilmListHead& head = source_.Head();
    heads_.Autor = head.author;
    for (int32_t l = 0; l < head.ListCount(); ++l) {
      const std::vector<std::string>& names = head.column_names[static_cast<size_t>(l)];
      TVTList* list = heads_.AddList(0, head.names[static_cast<size_t>(l)]);
      for (size_t c = 0; c < names.size() && c < size_t{kColumnCount}; ++c)
        list->Columns(static_cast<int32_t>(c)).Name = names[c];
    }
  }
  const TVTLists& Heads() const override { return heads_; }
  int64_t RowCount() const override { return source_.Head().AllRows(); }
  void Play(const RowFn& row) override {
    row_ = &row;
    list_ = -1;
    // The comparison counts the rows of its readings itself.
    source_.Play(*this, false);
  }

 private:
  void BeginList(const TVTList& head, int32_t) override {
    TVTList& mine = *heads_.GetList(++list_);
    mine.Name = head.Name;
    for (int32_t c = 0; c < head.ColumnCount(); ++c) mine.Columns(c) = head.Columns(c);
  }
  void Row(const filmfiles::RowRecord& row, int32_t depth) override {
    (*row_)(list_, row, depth);
  }
  void EndList() override {}
  void Commit() override {}

  FilmListSource source_;
  TVTLists heads_;
  const RowFn* row_ = nullptr;
  int32_t list_ = -1;
};

std::string ColumnName(const ListDiff& d, int32_t c) {
  const std::string& name = d.column_names[static_cast<size_t>(c)];
  return name.empty() ? "Column " + std::to_string(c) : cp::Cp1251ToUtf8(name);
}

// A CP1251 text on one line, in quotes, as UTF-8.
std::string Quoted(std::string_view cp1251) { return "\"" + cp::Cp1251ToUtf8(OneLine(cp1251)) + "\""; }

// Appends Quoted(cp1251). A report can quote hundreds of megabytes, so a
// text that OneLine leaves as it is (no control character) is decoded from
// a table, a byte's UTF-8 at a move and runs of printable ASCII eight bytes
// at a time, with no intermediate strings.
void AppendQuoted(std::string& out, std::string_view cp1251) {
  struct Utf8 {
    char bytes[3];
    uint8_t size;  // 0: OneLine rewrites the byte
  };
  static const std::array<Utf8, 256> table = [] {
    std::array<Utf8, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      if (OneLine(byte) != byte) continue;
      const std::string utf8 = cp::Cp1251ToUtf8(byte);
      Utf8& e = t[static_cast<size_t>(b)];
      e.size = static_cast<uint8_t>(std::min(utf8.size(), sizeof e.bytes));
      std::memcpy(e.bytes, utf8.data(), e.size);
    }
    return t;
  }();
  // Printable ASCII (0x20 to 0x7E) is itself in UTF-8 and left by OneLine.
  const auto printable = [](uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
    const uint64_t x = w ^ (kOnes * 0x7F);
    return ((w & kHigh) | below_space | ((x - kOnes) & ~x & kHigh)) == 0;
  };
  const size_t begin = out.size();
  out.resize(begin + 2 + cp1251.size() * sizeof(Utf8));
  char* o = out.data() + begin;
  *o++ = '"';
  const char* p = cp1251.data();
  const char* const end = p + cp1251.size();
  // False when OneLine would rewrite the byte.
  const auto one = [&](char c) {
    const Utf8& e = table[static_cast<unsigned char>(c)];
    std::memcpy(o, &e, sizeof e);
    o += e.size;
    return e.size != 0;
  };
  bool plain = true;
  for (; plain && end - p >= 8; p += 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if (printable(w)) {
      std::memcpy(o, p, sizeof w);
      o += sizeof w;
    } else {
      for (int i = 0; i < 8; ++i) plain &= one(p[i]);
    }
  }
  for (; plain && p != end; ++p) plain = one(*p);
  if (!plain) {
    out.resize(begin);
    out += Quoted(cp1251);
    return;
  }
  *o++ = '"';
  out.resize(static_cast<size_t>(o - out.data()));
}

// Bytes the report waits for: appended in order, read back in order or at
// an offset. They gather in memory and go into a temporary file a megabyte
// at a time, so that a report of every row of two big lists takes disk,
// not memory; a short report never makes the file.
class Spool {
 public:
  Spool() = default;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  ~Spool() {
    if (fd_ >= 0) close(fd_);
  }

  uint64_t Size() const { return stored_ + pending_.size(); }

  void Add(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kBlock) Store();
  }
  template <typename T>
  void AddNumber(T value) {
    Add(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
  }
  void AddText(std::string_view text) {
    AddNumber(static_cast<uint32_t>(text.size()));
    Add(text);
  }

  // [offset, offset + n) into `out`.
  void Read(uint64_t offset, size_t n, char* out) const {
    while (n > 0 && offset < stored_) {
      const size_t part = static_cast<size_t>(std::min<uint64_t>(n, stored_ - offset));
      const ssize_t got = pread(fd_, out, part, static_cast<off_t>(offset));
      if (got <= 0) throw CannotReadFile(TemporaryFolder(), got < 0 ? errno : EIO);
      offset += static_cast<uint64_t>(got);
      out += got;
      n -= static_cast<size_t>(got);
    }
    if (n > 0) std::memcpy(out, pending_.data() + (offset - stored_), n);
  }

  // Reads the spool from its start, a record at a time.
  class Reader {
   public:
    explicit Reader(const Spool& spool) : spool_(spool) {}
    std::string_view Take(size_t n) {
      if (window_.size() - pos_ < n) {
        window_.erase(0, pos_);
        pos_ = 0;
        const size_t have = window_.size();
        const size_t more = static_cast<size_t>(
            std::min<uint64_t>(std::max(n - have, kBlock), spool_.Size() - next_));
        if (have + more < n) throw std::logic_error("diff: read past the spool's end");
        window_.resize(have + more);
        spool_.Read(next_, more, window_.data() + have);
        next_ += more;
      }
      const std::string_view bytes(window_.data() + pos_, n);
      pos_ += n;
      return bytes;
    }
    template <typename T>
    T Number() {
      T value;
      std::memcpy(&value, Take(sizeof value).data(), sizeof value);
      return value;
    }
    std::string_view Text() { return Take(Number<uint32_t>()); }

   private:
    const Spool& spool_;
    std::string window_;
    size_t pos_ = 0;
    uint64_t next_ = 0;
  };

 private:
  static constexpr size_t kBlock = size_t{1} << 20;

  static std::string TemporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    return env != nullptr && *env != '\0' ? "TMPDIR=" + std::string(env) : "/tmp";
  }

  void Store() {
    if (fd_ < 0) fd_ = UnnamedTemporaryFile();
    if (!WriteAllAt(fd_, pending_.data(), pending_.size(), stored_))
      throw CannotWriteFile(TemporaryFolder(), errno);
    stored_ += pending_.size();
    pending_.clear();
  }

  int fd_ = -1;
  uint64_t stored_ = 0;  // bytes in the file; the rest are pending_
  std::string pending_;
};

void TakeRowRef(Spool::Reader& in, RowRef& row) {
  row.key = in.Text();
  row.id = in.Number<int32_t>();
  row.title = in.Text();
}

void AddRowChange(Spool& spool, const RowChange& change) {
  spool.AddText(change.key);
  spool.AddNumber(change.old_id);
  spool.AddNumber(change.new_id);
  spool.AddNumber(static_cast<uint32_t>(change.cells.size()));
  for (const CellChange& cell : change.cells) {
    spool.AddNumber(cell.column);
    spool.AddText(cell.old_text);
    spool.AddText(cell.new_text);
  }
  spool.AddNumber(static_cast<uint8_t>(change.parent_changed));
  if (change.parent_changed) {
    spool.AddText(change.old_parent);
    spool.AddText(change.new_parent);
  }
}

// Into `change`, whose strings keep their capacity from row to row.
void TakeRowChange(Spool::Reader& in, RowChange& change) {
  change.key = in.Text();
  change.old_id = in.Number<int32_t>();
  change.new_id = in.Number<int32_t>();
  change.cells.resize(in.Number<uint32_t>());
  for (CellChange& cell : change.cells) {
    cell.column = in.Number<int32_t>();
    cell.old_text = in.Text();
    cell.new_text = in.Text();
  }
  change.parent_changed = in.Number<uint8_t>() != 0;
  change.old_parent.clear();
  change.new_parent.clear();
  if (change.parent_changed) {
    change.old_parent = in.Text();
    change.new_parent = in.Text();
  }
}

// Collects the report into a FilmListDiff.
class DiffCollector final : public DiffWriter {
 public:
  explicit DiffCollector(FilmListDiff& diff) : diff_(diff) {}
  void Begin(const FilmListDiff& heads, const std::vector<RowCounts>&) override { diff_ = heads; }
  void BeginList(size_t list) override { list_ = &diff_.lists[list]; }
  void Removed(const RowRef& row) override { list_->removed.push_back(row); }
  void Added(const RowRef& row) override { list_->added.push_back(row); }
  void Changed(const RowChange& row) override { list_->changed.push_back(row); }
  void EndList() override {}
  void End() override {}

 private:
  FilmListDiff& diff_;
  ListDiff* list_ = nullptr;
};

// Plays a complete FilmListDiff to a writer.
void Replay(const FilmListDiff& diff, DiffWriter& report) {
  FilmListDiff heads;
  heads.author_changed = diff.author_changed;
  heads.old_author = diff.old_author;
  heads.new_author = diff.new_author;
  std::vector<RowCounts> rows;
  for (const ListDiff& d : diff.lists) {
    ListDiff& h = heads.lists.emplace_back(d);
    h.removed.clear();
    h.added.clear();
    h.changed.clear();
    rows.push_back({d.removed.size(), d.added.size(), d.changed.size()});
  }
  report.Begin(heads, rows);
  for (size_t l = 0; l < diff.lists.size(); ++l) {
    report.BeginList(l);
    for (const RowRef& r : diff.lists[l].removed) report.Removed(r);
    for (const RowRef& r : diff.lists[l].added) report.Added(r);
    for (const RowChange& c : diff.lists[l].changed) report.Changed(c);
    report.EndList();
  }
  report.End();
}

bool AllEqual(const FilmListDiff& heads, const std::vector<RowCounts>& rows) {
  if (heads.author_changed) return false;
  for (size_t l = 0; l < heads.lists.size(); ++l)
    if (!ListEqual(heads.lists[l], rows[l])) return false;
  return true;
}

class TextDiffWriter final : public DiffWriter {
 public:
  TextDiffWriter(Console::Encoding encoding, std::ostream& out)
      : utf8_(encoding == Console::Encoding::kUtf8), arrow_(utf8_ ? " → " : " -> "), out_(out) {}

  void Begin(const FilmListDiff& heads, const std::vector<RowCounts>& rows) override {
    heads_ = &heads;
    rows_ = &rows;
    if (heads.author_changed)
      Line(i18n::Fill(Tr("Author: %s"),
                      {Quoted(heads.old_author) + arrow_ + Quoted(heads.new_author)}));
  }

  void BeginList(size_t list) override {
    const ListDiff& d = heads_->lists[list];
    const RowCounts& rows = (*rows_)[list];
    added_ += rows.added;
    removed_ += rows.removed;
    changed_ += rows.changed;
    column_names_.clear();
    for (int32_t c = 0; c < static_cast<int32_t>(d.column_names.size()); ++c)
      column_names_.push_back(ColumnName(d, c));
    if (ListEqual(d, rows) && d.duplicates.empty()) return;
    Line(i18n::Fill(Tr("List %s %s, rows keyed by %s"),
                    {std::to_string(d.index + 1), Quoted(d.name), d.key_name}));
    if (d.name_changed)
      Line("  " + i18n::Fill(Tr("name: %s"), {Quoted(d.old_name) + arrow_ + Quoted(d.name)}));
    for (const int32_t c : d.changed_columns) {
      const std::string& before = d.old_column_names[static_cast<size_t>(c)];
      const std::string& after = d.column_names[static_cast<size_t>(c)];
      Line("  " + (before == after
                       ? i18n::Fill(Tr("column %s: %s settings changed"),
                                    {std::to_string(c), Quoted(after)})
                       : i18n::Fill(Tr("column %s: %s"),
                                    {std::to_string(c), Quoted(before) + arrow_ + Quoted(after)})));
    }
    for (const Duplicate& dup : d.duplicates) {
      std::string ids;
      for (const int32_t id : dup.ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
      Line("  " + i18n::Fill(dup.in_new ? TrN("duplicate key %s in NEW: %s row (IDs %s)",
                                              "duplicate key %s in NEW: %s rows (IDs %s)",
                                              dup.ids.size())
                                        : TrN("duplicate key %s in OLD: %s row (IDs %s)",
                                              "duplicate key %s in OLD: %s rows (IDs %s)",
                                              dup.ids.size()),
                             {Quoted(dup.key), std::to_string(dup.ids.size()), ids}));
    }
  }
  void Removed(const RowRef& r) override { Ref("  - ", r); }
  void Added(const RowRef& r) override { Ref("  + ", r); }
  void Changed(const RowChange& c) override {
    line_ = "  ~ ";
    AppendQuoted(line_, c.key);
    line_ += " (ID " + std::to_string(c.old_id);
    if (c.old_id != c.new_id) line_ += arrow_ + std::to_string(c.new_id);
    line_ += ')';
    EndLine();
    for (const CellChange& cell : c.cells) {
      line_ = "      ";
      line_ += column_names_[static_cast<size_t>(cell.column)];
      line_ += ": ";
      AppendQuoted(line_, cell.old_text);
      line_ += arrow_;
      AppendQuoted(line_, cell.new_text);
      EndLine();
    }
    if (c.parent_changed)
      Line("      " +
           i18n::Fill(Tr("parent: %s"),
                      {(c.old_parent.empty() ? std::string(Tr("(top level)"))
                                             : Quoted(c.old_parent)) +
                       arrow_ +
                       (c.new_parent.empty() ? std::string(Tr("(top level)"))
                                             : Quoted(c.new_parent))}));
  }
  void EndList() override {}
  void End() override {
    Line(i18n::Fill(AllEqual(*heads_, *rows_) ? Tr("%s added, %s removed, %s changed: equal")
                                              : Tr("%s added, %s removed, %s changed"),
                    {std::to_string(added_), std::to_string(removed_), std::to_string(changed_)}));
    Flush(true);
  }

 private:
  static constexpr size_t kFlushAt = 1 << 16;

  void Ref(const char* mark, const RowRef& r) {
    line_ = mark;
    AppendQuoted(line_, r.key);
    line_ += " (ID " + std::to_string(r.id) + ") ";
    AppendQuoted(line_, r.title);
    EndLine();
  }
  void Line(const std::string& text) {
    line_ = text;
    EndLine();
  }
  // The line made in line_ goes into the buffer, in the console's encoding.
  void EndLine() {
    buf_ += utf8_ ? line_ : cp::Utf8ToCp866(line_);
    buf_ += '\n';
    Flush(false);
  }
  void Flush(bool always) {
    if (!always && buf_.size() < kFlushAt) return;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

  const bool utf8_;
  const std::string arrow_;
  std::ostream& out_;
  const FilmListDiff* heads_ = nullptr;
  const std::vector<RowCounts>* rows_ = nullptr;
  std::vector<std::string> column_names_;  // of the list, UTF-8
  size_t added_ = 0, removed_ = 0, changed_ = 0;
  std::string line_;
  std::string buf_;
};

// The JSON report written as it comes, to the bytes the JSON library gives
// the whole document (compact, texts escaped as it escapes them).
class JsonDiffWriter final : public DiffWriter {
 public:
  explicit JsonDiffWriter(std::ostream& out) : out_(out) {}

  void Begin(const FilmListDiff& heads, const std::vector<RowCounts>& rows) override {
    heads_ = &heads;
    rows_ = &rows;
    buf_ = AllEqual(heads, rows) ? "{\"equal\":true" : "{\"equal\":false";
    if (heads.author_changed) {
      buf_ += ",\"author\":{";
      OldNew(heads.old_author, heads.new_author);
    }
    buf_ += ",\"lists\":[";
  }

  void BeginList(size_t list) override {
    const ListDiff& d = heads_->lists[list];
    list_ = &d;
    shown_ = !ListEqual(d, (*rows_)[list]) || !d.duplicates.empty();
    if (!shown_) return;
    if (lists_++ > 0) buf_ += ',';
    buf_ += "{\"list\":" + std::to_string(d.index + 1) + ",\"name\":";
    AppendJsonText(buf_, d.name);
    buf_ += ",\"key\":" + nlohmann::json(d.key_name).dump();
    if (d.name_changed) {
      buf_ += ",\"name_change\":{";
      OldNew(d.old_name, d.name);
    }
    buf_ += ",\"columns\":[";
    for (size_t i = 0; i < d.changed_columns.size(); ++i) {
      const int32_t c = d.changed_columns[i];
      buf_ += (i > 0 ? ",{\"column\":" : "{\"column\":") + std::to_string(c) + ",";
      OldNew(d.old_column_names[static_cast<size_t>(c)], d.column_names[static_cast<size_t>(c)]);
    }
    buf_ += "],\"removed\":[";
    section_ = kRemoved;
    first_ = true;
    column_names_.clear();
    for (int32_t c = 0; c < static_cast<int32_t>(d.column_names.size()); ++c)
      column_names_.push_back(nlohmann::json(ColumnName(d, c)).dump());
  }
  void Removed(const RowRef& r) override { Ref(kRemoved, r); }
  void Added(const RowRef& r) override { Ref(kAdded, r); }
  void Changed(const RowChange& c) override {
    Item(kChanged);
    buf_ += "{\"key\":";
    AppendJsonText(buf_, c.key);
    buf_ += ",\"old_id\":" + std::to_string(c.old_id) + ",\"new_id\":" + std::to_string(c.new_id) +
            ",\"cells\":[";
    for (size_t i = 0; i < c.cells.size(); ++i) {
      const CellChange& cell = c.cells[i];
      buf_ += (i > 0 ? ",{\"column\":" : "{\"column\":") + std::to_string(cell.column) +
              ",\"name\":" + column_names_[static_cast<size_t>(cell.column)] + ",";
      OldNew(cell.old_text, cell.new_text);
    }
    buf_ += ']';
    if (c.parent_changed) {
      buf_ += ",\"parent\":{";
      OldNew(c.old_parent, c.new_parent);
    }
    buf_ += '}';
    Flush(false);
  }
  void EndList() override {
    if (!shown_) return;
    Open(kDuplicates);
    for (size_t i = 0; i < list_->duplicates.size(); ++i) {
      const Duplicate& dup = list_->duplicates[i];
      if (i > 0) buf_ += ',';
      buf_ += dup.in_new ? "{\"in\":\"new\",\"key\":" : "{\"in\":\"old\",\"key\":";
      AppendJsonText(buf_, dup.key);
      buf_ += ",\"ids\":[";
      for (size_t k = 0; k < dup.ids.size(); ++k)
        buf_ += (k > 0 ? "," : "") + std::to_string(dup.ids[k]);
      buf_ += "]}";
      Flush(false);
    }
    buf_ += "]}";
  }
  void End() override {
    buf_ += "]}\n";
    Flush(true);
  }

 private:
  enum Section { kRemoved, kAdded, kChanged, kDuplicates };
  static constexpr size_t kFlushAt = 1 << 16;

  // Closes the arrays before `section` and opens its own.
  void Open(Section section) {
    static constexpr const char* kOpen[] = {"", "],\"added\":[", "],\"changed\":[",
                                            "],\"duplicates\":["};
    while (section_ < section) {
      section_ = static_cast<Section>(section_ + 1);
      buf_ += kOpen[section_];
      first_ = true;
    }
  }
  // Where an element of `section` goes.
  void Item(Section section) {
    Open(section);
    if (!first_) buf_ += ',';
    first_ = false;
  }
  void Ref(Section section, const RowRef& r) {
    Item(section);
    buf_ += "{\"key\":";
    AppendJsonText(buf_, r.key);
    buf_ += ",\"id\":" + std::to_string(r.id) + ",\"title\":";
    AppendJsonText(buf_, r.title);
    buf_ += '}';
    Flush(false);
  }
  void Flush(bool always) {
    if (!always && buf_.size() < kFlushAt) return;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

  // "old":OLD,"new":NEW} - the end of every change's object.
  void OldNew(std::string_view old_text, std::string_view new_text) {
    buf_ += "\"old\":";
    AppendJsonText(buf_, old_text);
    buf_ += ",\"new\":";
    AppendJsonText(buf_, new_text);
    buf_ += '}';
  }

  std::ostream& out_;
  std::string buf_;
  const FilmListDiff* heads_ = nullptr;
  const std::vector<RowCounts>* rows_ = nullptr;
  const ListDiff* list_ = nullptr;
  std::vector<std::string> column_names_;  // JSON strings
  bool shown_ = false;
  int32_t lists_ = 0;
  Section section_ = kRemoved;
  bool first_ = true;
};

}  // namespace

std::unique_ptr<DiffSource> OpenDiffSource(const std::string& path) {
  return std::make_unique<PlayedSource>(OpenFilmList(path, Need::kRows));
}

bool ListEqual(const ListDiff& heads, const RowCounts& rows) {
  return !heads.name_changed && heads.changed_columns.empty() && rows.removed == 0 &&
         rows.added == 0 && rows.changed == 0;
}

FilmListDiff Compare(const TVTLists& old_lists, const TVTLists& new_lists,
                     const std::optional<std::string>& key) {
  LoadedSource old_side(old_lists);
  LoadedSource new_side(new_lists);
  return Compare(old_side, new_side, key);
}

FilmListDiff Compare(DiffSource& old_side, DiffSource& new_side,
                     const std::optional<std::string>& key) {
  FilmListDiff diff;
  DiffCollector collect(diff);
  Compare(old_side, new_side, key, collect);
  return diff;
}

bool Compare(DiffSource& old_side, DiffSource& new_side, const std::optional<std::string>& key,
             DiffWriter& report) {
  // The key columns first, from the names alone: a key column that a list
  // lacks is reported before anything is read.
  const TVTLists& old_lists = old_side.Heads();
  const TVTLists& new_lists = new_side.Heads();
  const int32_t count = std::max(old_lists.ListCount(), new_lists.ListCount());
  std::vector<Pair> pairs(static_cast<size_t>(count));
  std::vector<int32_t> old_keys;
  std::vector<int32_t> new_keys;
  for (int32_t l = 0; l < count; ++l) {
    Pair& p = pairs[static_cast<size_t>(l)];
    p.old_list = l < old_lists.ListCount() ? old_lists.GetList(l) : nullptr;
    p.new_list = l < new_lists.ListCount() ? new_lists.GetList(l) : nullptr;
    ChooseKeys(l, p, key);
    if (p.old_list != nullptr) old_keys.push_back(p.old_key);
    if (p.new_list != nullptr) new_keys.push_back(p.new_key);
  }
  std::vector<KeyedList> old_rows = ReadKeys(old_side, old_keys);
  std::vector<KeyedList> new_rows = ReadKeys(new_side, new_keys);

  FilmListDiff heads;
  heads.old_author = old_lists.Autor;
  heads.new_author = new_lists.Autor;
  heads.author_changed = old_lists.Autor != new_lists.Autor;
  KeyedList none;
  for (int32_t l = 0; l < count; ++l) {
    const size_t i = static_cast<size_t>(l);
    heads.lists.push_back(CompareHeads(l, pairs[i], i < old_rows.size() ? old_rows[i] : none,
                                       i < new_rows.size() ? new_rows[i] : none));
  }

  // The second reading: the rows the report names, into spools in report
  // order (removed rows in old order, added and changed ones in new order,
  // as each side is read), so that the report can be written once both
  // sides are read. A changed row's old cells wait for its new row.
  std::vector<RowCounts> counts(pairs.size());
  Spool removed, added, changed, old_cells;
  const auto add_ref = [](Spool& to, const Pair& p, const KeyedRow& keyed,
                          const filmfiles::RowRecord& row) {
    to.AddText(keyed.key);
    to.AddNumber(keyed.id);
    to.AddText(p.title_column < 0 ? std::string_view()
                                  : row.cells[static_cast<size_t>(p.title_column)]);
  };
  struct Stored {
    uint64_t at = 0;
    uint64_t size = 0;
  };
  std::vector<std::vector<Stored>> old_stored(pairs.size());  // per old row of a change
  if (Wanted(pairs, false)) {
    std::vector<uint32_t> at(pairs.size(), 0);
    old_side.Play([&](int32_t l, const filmfiles::RowRecord& row, int32_t) {
      const size_t li = static_cast<size_t>(l);
      const uint32_t oi = at[li]++;
      const uint8_t wanted = pairs[li].old_wanted[oi];
      if (wanted == kWantTitle) {
        add_ref(removed, pairs[li], old_rows[li][oi], row);
        ++counts[li].removed;
      } else if (wanted == kWantCells) {
        if (old_stored[li].empty()) old_stored[li].resize(old_rows[li].size());
        Stored& s = old_stored[li][oi];
        s.at = old_cells.Size();
        for (const std::string_view cell : row.cells) old_cells.AddText(cell);
        s.size = old_cells.Size() - s.at;
      }
    });
  }
  if (Wanted(pairs, true)) {
    std::vector<uint32_t> at(pairs.size(), 0);
    std::vector<size_t> next_change(pairs.size(), 0);
    std::string old_record;
    std::array<std::string_view, kColumnCount> old_row;
    RowChange change;
    new_side.Play([&](int32_t l, const filmfiles::RowRecord& row, int32_t) {
      const size_t li = static_cast<size_t>(l);
      const uint32_t ni = at[li]++;
      Pair& p = pairs[li];
      const uint8_t wanted = p.new_wanted[ni];
      if (wanted == kWantTitle) {
        add_ref(added, p, new_rows[li][ni], row);
        ++counts[li].added;
        return;
      }
      if (wanted != kWantCells) return;
      const uint32_t oi = p.changed[next_change[li]++].first;
      const KeyedRow& o = old_rows[li][oi];
      const KeyedRow& n = new_rows[li][ni];
      const Stored& s = old_stored[li][oi];
      old_record.resize(static_cast<size_t>(s.size));
      old_cells.Read(s.at, old_record.size(), old_record.data());
      for (size_t c = 0, pos = 0; c < kColumnCount; ++c) {
        uint32_t size;
        std::memcpy(&size, old_record.data() + pos, sizeof size);
        old_row[c] = std::string_view(old_record).substr(pos + sizeof size, size);
        pos += sizeof size + size;
      }
      change.key = n.key;
      change.old_id = o.id;
      change.new_id = n.id;
      change.cells.clear();
      for (size_t c = 0; c < kColumnCount; ++c)
        if (old_row[c] != row.cells[c])
          change.cells.push_back(
              {static_cast<int32_t>(c), std::string(old_row[c]), std::string(row.cells[c])});
      change.old_parent = ParentKey(old_rows[li], o);
      change.new_parent = ParentKey(new_rows[li], n);
      change.parent_changed = change.old_parent != change.new_parent;
      if (!change.cells.empty() || change.parent_changed) {
        AddRowChange(changed, change);
        ++counts[li].changed;
      }
    });
  }

  report.Begin(heads, counts);
  Spool::Reader removed_in(removed), added_in(added), changed_in(changed);
  RowRef ref;
  RowChange change;
  for (size_t l = 0; l < pairs.size(); ++l) {
    report.BeginList(l);
    for (size_t r = 0; r < counts[l].removed; ++r) {
      TakeRowRef(removed_in, ref);
      report.Removed(ref);
    }
    for (size_t r = 0; r < counts[l].added; ++r) {
      TakeRowRef(added_in, ref);
      report.Added(ref);
    }
    for (size_t r = 0; r < counts[l].changed; ++r) {
      TakeRowChange(changed_in, change);
      report.Changed(change);
    }
    report.EndList();
  }
  report.End();
  return AllEqual(heads, counts);
}

std::unique_ptr<DiffWriter> MakeDiffTextWriter(Console::Encoding encoding, std::ostream& out) {
  return std::make_unique<TextDiffWriter>(encoding, out);
}

void WriteDiffText(const FilmListDiff& diff, Console::Encoding encoding, std::ostream& out) {
  TextDiffWriter writer(encoding, out);
  Replay(diff, writer);
}

std::unique_ptr<DiffWriter> MakeDiffJsonWriter(std::ostream& out) {
  return std::make_unique<JsonDiffWriter>(out);
}

void WriteDiffJson(const FilmListDiff& diff, std::ostream& out) {
  JsonDiffWriter writer(out);
  Replay(diff, writer);
}

}  // namespace vlftool
