#include "tools/diff.h"

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "platform/codepage.h"
#include "platform/i18n.h"
#include "platform/errors.h"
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

struct KeyedRow {
  std::string key;
  std::string parent_key;
  const TvtRow* row;
};

// Rows in pre-order with their keys and their parents' keys.
std::vector<KeyedRow> KeyedRows(const TVTList* list, int32_t key_column) {
  std::vector<KeyedRow> rows;
  if (list == nullptr) return rows;
  std::vector<std::string> ancestors;
  ForEachRowPreOrder(*list, [&](const TvtRow& row, int32_t depth) {
    progress::Row();
    ancestors.resize(static_cast<size_t>(depth));
    std::string key = key_column == kById ? std::to_string(row.ID)
                                          : std::string(row.Cells[static_cast<size_t>(key_column)]);
    rows.push_back({key, depth > 0 ? ancestors.back() : std::string(), &row});
    ancestors.push_back(std::move(key));
  });
  return rows;
}

// Each key's rows in order of occurrence; keys occurring twice or more are
// noted as duplicates.
std::unordered_map<std::string, std::vector<size_t>> Index(const std::vector<KeyedRow>& rows,
                                                           bool in_new,
                                                           std::vector<Duplicate>& duplicates) {
  std::unordered_map<std::string, std::vector<size_t>> index;
  std::vector<std::string> order;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto& at = index[rows[i].key];
    if (at.size() == 1) order.push_back(rows[i].key);
    at.push_back(i);
  }
  for (const std::string& key : order) {
    Duplicate d;
    d.in_new = in_new;
    d.key = key;
    for (const size_t i : index[key]) d.ids.push_back(rows[i].row->ID);
    duplicates.push_back(std::move(d));
  }
  return index;
}

ListDiff CompareLists(int32_t index, const TVTList* old_list, const TVTList* new_list,
                      const std::optional<std::string>& key) {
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

  // The key column of each side.
  int32_t old_key = kById;
  int32_t new_key = kById;
  if (key) {
    const auto o = old_list != nullptr ? KeyColumn(*old_list, *key) : KeyColumn(named, *key);
    const auto n = new_list != nullptr ? KeyColumn(*new_list, *key) : KeyColumn(named, *key);
    if (!o || !n)
      throw VeskError(ErrorKind::kUsage,
                      i18n::Fill(!o ? Tr("no key column '%s' in list %s of the old film list")
                                    : Tr("no key column '%s' in list %s of the new film list"),
                                 {*key, std::to_string(index + 1)}));
    old_key = *o;
    new_key = *n;
  } else {
    const std::string signature = cp::Text("Сигнатура");
    auto find = [&](const TVTList* list) -> std::optional<int32_t> {
      const TVTList& l = list != nullptr ? *list : named;
      for (int32_t c = 0; c < l.ColumnCount(); ++c)
        if (l.Columns(c).Name == signature) return c;
      return std::nullopt;
    };
    const auto o = find(old_list);
    const auto n = find(new_list);
    if (o && n) {
      old_key = *o;
      new_key = *n;
    }
  }
  d.key_name = new_key == kById ? "ID" : cp::Cp1251ToUtf8(named.Columns(new_key).Name);
  if (new_key != kById && named.Columns(new_key).Name.empty())
    d.key_name = "Column " + std::to_string(new_key);
  // A row is named in the report by its first shown column other than the key.
  int32_t title_column = -1;
  for (const int32_t c : ShownColumns(named))
    if (c != new_key) {
      title_column = c;
      break;
    }
  auto ref = [&](const KeyedRow& r) {
    return RowRef{r.key, r.row->ID,
                  std::string(title_column < 0 ? std::string_view()
                                               : r.row->Cells[static_cast<size_t>(title_column)])};
  };

  const std::vector<KeyedRow> old_rows = KeyedRows(old_list, old_key);
  const std::vector<KeyedRow> new_rows = KeyedRows(new_list, new_key);
  const auto old_index = Index(old_rows, false, d.duplicates);
  Index(new_rows, true, d.duplicates);

  // The k-th old row of a key pairs with the k-th new row of that key.
  std::vector<bool> old_matched(old_rows.size(), false);
  std::unordered_map<std::string, size_t> seen;
  for (const KeyedRow& n : new_rows) {
    const size_t occurrence = seen[n.key]++;
    const auto it = old_index.find(n.key);
    if (it == old_index.end() || occurrence >= it->second.size()) {
      d.added.push_back(ref(n));
      continue;
    }
    const size_t oi = it->second[occurrence];
    old_matched[oi] = true;
    const KeyedRow& o = old_rows[oi];
    RowChange change;
    change.key = n.key;
    change.old_id = o.row->ID;
    change.new_id = n.row->ID;
    for (size_t c = 0; c < o.row->Cells.size(); ++c)
      if (o.row->Cells[c] != n.row->Cells[c])
        change.cells.push_back({static_cast<int32_t>(c), std::string(o.row->Cells[c]),
                                std::string(n.row->Cells[c])});
    if (o.parent_key != n.parent_key) {
      change.parent_changed = true;
      change.old_parent = o.parent_key;
      change.new_parent = n.parent_key;
    }
    if (!change.cells.empty() || change.parent_changed) d.changed.push_back(std::move(change));
  }
  for (size_t i = 0; i < old_rows.size(); ++i)
    if (!old_matched[i]) d.removed.push_back(ref(old_rows[i]));
  return d;
}

std::string ColumnName(const ListDiff& d, int32_t c) {
  const std::string& name = d.column_names[static_cast<size_t>(c)];
  return name.empty() ? "Column " + std::to_string(c) : cp::Cp1251ToUtf8(name);
}

// A CP1251 text on one line, in quotes, as UTF-8.
std::string Quoted(std::string_view cp1251) { return "\"" + cp::Cp1251ToUtf8(OneLine(cp1251)) + "\""; }

}  // namespace

FilmListDiff Compare(const TVTLists& old_lists, const TVTLists& new_lists,
                     const std::optional<std::string>& key) {
  FilmListDiff diff;
  diff.old_author = old_lists.Autor;
  diff.new_author = new_lists.Autor;
  diff.author_changed = old_lists.Autor != new_lists.Autor;
  const int32_t count = std::max(old_lists.ListCount(), new_lists.ListCount());
  for (int32_t l = 0; l < count; ++l)
    diff.lists.push_back(CompareLists(l, l < old_lists.ListCount() ? old_lists.GetList(l) : nullptr,
                                      l < new_lists.ListCount() ? new_lists.GetList(l) : nullptr,
                                      key));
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
