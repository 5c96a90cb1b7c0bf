#include "tools/diff.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/errors.h"
#include "tools/film_source.h"
#include "tools/filmlist_view.h"
#include "tools/find.h"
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

}  // namespace

std::unique_ptr<DiffSource> OpenDiffSource(const std::string& path) {
  return std::make_unique<PlayedSource>(OpenFilmList(path, Need::kRows));
}

FilmListDiff Compare(const TVTLists& old_lists, const TVTLists& new_lists,
                     const std::optional<std::string>& key) {
  LoadedSource old_side(old_lists);
  LoadedSource new_side(new_lists);
  return Compare(old_side, new_side, key);
}

FilmListDiff Compare(DiffSource& old_side, DiffSource& new_side,
                     const std::optional<std::string>& key) {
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

  FilmListDiff diff;
  diff.old_author = old_lists.Autor;
  diff.new_author = new_lists.Autor;
  diff.author_changed = old_lists.Autor != new_lists.Autor;
  KeyedList none;
  for (int32_t l = 0; l < count; ++l) {
    const size_t i = static_cast<size_t>(l);
    diff.lists.push_back(CompareHeads(l, pairs[i], i < old_rows.size() ? old_rows[i] : none,
                                      i < new_rows.size() ? new_rows[i] : none));
  }

  // The second reading: the rows the report names. Removed rows come in
  // old order, added and changed ones in new order, as each side is read;
  // a changed row's old cells wait for its new row.
  const auto ref = [&](const Pair& p, const KeyedRow& keyed, const filmfiles::RowRecord& row) {
    return RowRef{keyed.key, keyed.id,
                  std::string(p.title_column < 0
                                  ? std::string_view()
                                  : row.cells[static_cast<size_t>(p.title_column)])};
  };
  std::vector<std::unordered_map<uint32_t, std::array<std::string, kColumnCount>>> old_cells(
      pairs.size());
  if (Wanted(pairs, false)) {
    std::vector<uint32_t> at(pairs.size(), 0);
    old_side.Play([&](int32_t l, const filmfiles::RowRecord& row, int32_t) {
      const size_t li = static_cast<size_t>(l);
      const uint32_t oi = at[li]++;
      const uint8_t wanted = pairs[li].old_wanted[oi];
      if (wanted == kWantTitle) {
        diff.lists[li].removed.push_back(ref(pairs[li], old_rows[li][oi], row));
      } else if (wanted == kWantCells) {
        auto& cells = old_cells[li][oi];
        for (size_t c = 0; c < cells.size(); ++c) cells[c] = row.cells[c];
      }
    });
  }
  if (Wanted(pairs, true)) {
    std::vector<uint32_t> at(pairs.size(), 0);
    std::vector<size_t> next_change(pairs.size(), 0);
    new_side.Play([&](int32_t l, const filmfiles::RowRecord& row, int32_t) {
      const size_t li = static_cast<size_t>(l);
      const uint32_t ni = at[li]++;
      Pair& p = pairs[li];
      const uint8_t wanted = p.new_wanted[ni];
      if (wanted == kWantTitle) {
        diff.lists[li].added.push_back(ref(p, new_rows[li][ni], row));
        return;
      }
      if (wanted != kWantCells) return;
      const uint32_t oi = p.changed[next_change[li]++].first;
      const KeyedRow& o = old_rows[li][oi];
      const KeyedRow& n = new_rows[li][ni];
      const auto found = old_cells[li].find(oi);
      RowChange change;
      change.key = n.key;
      change.old_id = o.id;
      change.new_id = n.id;
      for (size_t c = 0; c < kColumnCount; ++c)
        if (found->second[c] != row.cells[c])
          change.cells.push_back(
              {static_cast<int32_t>(c), std::move(found->second[c]), std::string(row.cells[c])});
      old_cells[li].erase(found);
      const std::string old_parent = ParentKey(old_rows[li], o);
      const std::string new_parent = ParentKey(new_rows[li], n);
      if (old_parent != new_parent) {
        change.parent_changed = true;
        change.old_parent = old_parent;
        change.new_parent = new_parent;
      }
      if (!change.cells.empty() || change.parent_changed)
        diff.lists[li].changed.push_back(std::move(change));
    });
  }
  return diff;
}

void WriteDiffText(const FilmListDiff& diff, Console::Encoding encoding, std::ostream& out) {
  const bool utf8 = encoding == Console::Encoding::kUtf8;
  const std::string arrow = utf8 ? " → " : " -> ";
  auto line = [&](const std::string& text) {
    out << (utf8 ? text : cp::Utf8ToCp866(text)) << '\n';
  };
  size_t added = 0, removed = 0, changed = 0;
  if (diff.author_changed)
    line(i18n::Fill(Tr("Author: %s"), {Quoted(diff.old_author) + arrow + Quoted(diff.new_author)}));
  for (const ListDiff& d : diff.lists) {
    added += d.added.size();
    removed += d.removed.size();
    changed += d.changed.size();
    if (d.Equal() && d.duplicates.empty()) continue;
    line(i18n::Fill(Tr("List %s %s, rows keyed by %s"),
                    {std::to_string(d.index + 1), Quoted(d.name), d.key_name}));
    if (d.name_changed)
      line("  " + i18n::Fill(Tr("name: %s"), {Quoted(d.old_name) + arrow + Quoted(d.name)}));
    for (const int32_t c : d.changed_columns) {
      const std::string& before = d.old_column_names[static_cast<size_t>(c)];
      const std::string& after = d.column_names[static_cast<size_t>(c)];
      line("  " + (before == after
                       ? i18n::Fill(Tr("column %s: %s settings changed"),
                                    {std::to_string(c), Quoted(after)})
                       : i18n::Fill(Tr("column %s: %s"),
                                    {std::to_string(c), Quoted(before) + arrow + Quoted(after)})));
    }
    for (const Duplicate& dup : d.duplicates) {
      std::string ids;
      for (const int32_t id : dup.ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
      line("  " + i18n::Fill(dup.in_new ? TrN("duplicate key %s in NEW: %s row (IDs %s)",
                                              "duplicate key %s in NEW: %s rows (IDs %s)",
                                              dup.ids.size())
                                        : TrN("duplicate key %s in OLD: %s row (IDs %s)",
                                              "duplicate key %s in OLD: %s rows (IDs %s)",
                                              dup.ids.size()),
                             {Quoted(dup.key), std::to_string(dup.ids.size()), ids}));
    }
    for (const RowRef& r : d.removed)
      line("  - " + Quoted(r.key) + " (ID " + std::to_string(r.id) + ") " + Quoted(r.title));
    for (const RowRef& r : d.added)
      line("  + " + Quoted(r.key) + " (ID " + std::to_string(r.id) + ") " + Quoted(r.title));
    for (const RowChange& c : d.changed) {
      line("  ~ " + Quoted(c.key) + " (ID " + std::to_string(c.old_id) +
           (c.old_id == c.new_id ? "" : arrow + std::to_string(c.new_id)) + ")");
      for (const CellChange& cell : c.cells)
        line("      " + ColumnName(d, cell.column) + ": " + Quoted(cell.old_text) + arrow +
             Quoted(cell.new_text));
      if (c.parent_changed)
        line("      " +
             i18n::Fill(Tr("parent: %s"),
                        {(c.old_parent.empty() ? std::string(Tr("(top level)"))
                                               : Quoted(c.old_parent)) +
                         arrow +
                         (c.new_parent.empty() ? std::string(Tr("(top level)"))
                                               : Quoted(c.new_parent))}));
    }
  }
  line(i18n::Fill(diff.Equal() ? Tr("%s added, %s removed, %s changed: equal")
                                : Tr("%s added, %s removed, %s changed"),
                  {std::to_string(added), std::to_string(removed), std::to_string(changed)}));
}

void WriteDiffJson(const FilmListDiff& diff, std::ostream& out) {
  using nlohmann::ordered_json;
  auto text = [](std::string_view cp1251) { return cp::Cp1251ToUtf8(cp1251); };
  ordered_json doc = {{"equal", diff.Equal()}};
  if (diff.author_changed)
    doc["author"] = {{"old", text(diff.old_author)}, {"new", text(diff.new_author)}};
  ordered_json lists = ordered_json::array();
  for (const ListDiff& d : diff.lists) {
    if (d.Equal() && d.duplicates.empty()) continue;
    ordered_json l = {{"list", d.index + 1}, {"name", text(d.name)}, {"key", d.key_name}};
    if (d.name_changed) l["name_change"] = {{"old", text(d.old_name)}, {"new", text(d.name)}};
    ordered_json columns = ordered_json::array();
    for (const int32_t c : d.changed_columns)
      columns.push_back({{"column", c},
                         {"old", text(d.old_column_names[static_cast<size_t>(c)])},
                         {"new", text(d.column_names[static_cast<size_t>(c)])}});
    l["columns"] = columns;
    auto rows = [&](const std::vector<RowRef>& refs) {
      ordered_json a = ordered_json::array();
      for (const RowRef& r : refs)
        a.push_back({{"key", text(r.key)}, {"id", r.id}, {"title", text(r.title)}});
      return a;
    };
    l["removed"] = rows(d.removed);
    l["added"] = rows(d.added);
    ordered_json changed = ordered_json::array();
    for (const RowChange& c : d.changed) {
      ordered_json cells = ordered_json::array();
      for (const CellChange& cell : c.cells)
        cells.push_back({{"column", cell.column}, {"name", ColumnName(d, cell.column)},
                         {"old", text(cell.old_text)}, {"new", text(cell.new_text)}});
      ordered_json entry = {{"key", text(c.key)}, {"old_id", c.old_id}, {"new_id", c.new_id},
                            {"cells", cells}};
      if (c.parent_changed)
        entry["parent"] = {{"old", text(c.old_parent)}, {"new", text(c.new_parent)}};
      changed.push_back(std::move(entry));
    }
    l["changed"] = changed;
    ordered_json duplicates = ordered_json::array();
    for (const Duplicate& dup : d.duplicates)
      duplicates.push_back(
          {{"in", dup.in_new ? "new" : "old"}, {"key", text(dup.key)}, {"ids", dup.ids}});
    l["duplicates"] = duplicates;
    lists.push_back(std::move(l));
  }
  doc["lists"] = lists;
  out << doc.dump() << '\n';
}

}  // namespace vlftool
