#include "tools/sqlite_io.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/signal_cleanup.h"
#include "platform/i18n.h"

namespace vlftool {

namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// The tables the reader reads; each must be a plain table.
constexpr const char* kCatalogueTables[] = {"film_list", "lists", "columns", "rows"};

std::string CellColumn(int c) { return "c" + std::to_string(c); }

// The same names made once, for messages about a row's cells.
const std::array<std::string, kColumnCount> kCellColumns = [] {
  std::array<std::string, kColumnCount> names;
  for (int c = 0; c < kColumnCount; ++c) names[static_cast<size_t>(c)] = CellColumn(c);
  return names;
}();

// An SQL identifier quoted: "name", inner quotes doubled.
std::string SqlName(std::string_view name) {
  std::string q = "\"";
  for (const char ch : name) {
    if (ch == '"') q += '"';
    q += ch;
  }
  return q + '"';
}

std::string Literal(std::string_view text) {
  std::string q = "'";
  for (const char ch : text) {
    if (ch == '\'') q += '\'';
    q += ch;
  }
  return q + '\'';
}

// sqlite3_open_v2 with the library set up first, once for the process: no
// count of the memory it uses, which takes one lock shared by every
// connection on each allocation; the writer's two threads, each with its
// own connection, spent a tenth of their time waiting for each other there.
int OpenConnection(const char* name, sqlite3** db, int flags) {
  static const bool configured = [] {
    // Refused once the library is in use (by anything else in the process):
    // it then only counts, as it did.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  return sqlite3_open_v2(name, db, flags, nullptr);
}

// A connection closed on destruction.
class Db {
 public:
  Db() = default;
  ~Db() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* get() const { return db_; }
  sqlite3** out() { return &db_; }
  void Close() {
    if (db_ != nullptr && sqlite3_close_v2(db_) == SQLITE_OK) db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement, finalized on destruction.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql, const std::function<void(const std::string&)>& fail) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
      fail(sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// ---- reading

class Reader {
 public:
  // `image`: the database's bytes, read from memory instead of from `path`
  // (which then only names it).
  explicit Reader(const std::string& path, const std::string* image = nullptr)
      : path_(path), image_(image) {}

  // `checked`: the integrity check was made already (on a connection of
  // its own).
  std::unique_ptr<TVTLists> Read(bool checked = false) {
    Open();
    if (!checked) CheckIntegrity();
    CheckSchema();
    auto lists = std::make_unique<TVTLists>();
    ReadAuthor(*lists);
    ReadLists(*lists);
    ReadColumns();
    ReadRows();
    for (auto& [number, list] : lists_) list.list->MaxID = std::max(list.list->MaxID, list.max_id);
    return lists;
  }

  void Open() {
    // One thread uses a connection: no locking on each call.
    if (OpenConnection(image_ != nullptr ? ":memory:" : path_.c_str(), db_.out(),
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) != SQLITE_OK)
      Fail(db_.get() != nullptr ? sqlite3_errmsg(db_.get()) : Tr("cannot open the database"));
    sqlite3* db = db_.get();
    if (image_ != nullptr &&
        sqlite3_deserialize(db, "main",
                            reinterpret_cast<unsigned char*>(const_cast<char*>(image_->data())),
                            static_cast<sqlite3_int64>(image_->size()),
                            static_cast<sqlite3_int64>(image_->size()),
                            SQLITE_DESERIALIZE_READONLY) != SQLITE_OK)
      Fail(sqlite3_errmsg(db));
    int done = 0;
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &done);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &done);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &done);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &done);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &done);
    sqlite3_enable_load_extension(db, 0);
    // Bounds well above what a film list needs, below what could exhaust
    // memory on one value.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 256 << 20);
    Exec("PRAGMA trusted_schema=OFF");
  }

  void CheckIntegrity() {
    Stmt check(db_.get(), "PRAGMA quick_check(1)", [this](const std::string& why) {
      Fail(i18n::Fill(Tr("not a database vlftool can read (%s)"), {why}));
    });
    const int rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW)
      Fail(i18n::Fill(Tr("damaged database (%s)"), {sqlite3_errmsg(db_.get())}));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (text == nullptr || std::string_view(text) != "ok")
      Fail(i18n::Fill(Tr("damaged database (%s)"), {text != nullptr ? text : ""}));
  }

  // ---- played as read (SqliteStream), the integrity check made on a
  // connection of its own (IntegrityCheck)

  // The film list's author, lists and columns, as Read() reads them; the
  // rows are read by Survey() and PlayRows(), both in one read transaction,
  // so that they see the same rows.
  std::unique_ptr<TVTLists> ReadHeads() {
    CheckSchema();
    Exec("BEGIN");
    auto lists = std::make_unique<TVTLists>();
    ReadAuthor(*lists);
    ReadLists(*lists);
    ReadColumns();
    return lists;
  }

  // Looks at the rows' order and places: true when the rows can be played
  // as they are read, which is so when each list's rows come one list after
  // another in the lists' order, each row under a row on the path from the
  // top to the row before it (depth-first pre-order, as vlftool writes
  // them), with a `row` of its own and an ID and a parent that Read() would
  // take. Anything else (an edit that placed a row elsewhere, or a fault)
  // is left to Read(), which places such a row as the last child of its
  // parent, or names the fault. Counts each list's rows and sets its MaxID
  // to what Read() gives it, as a writer takes both before the first row.
  bool Survey() {
    Stmt s(db_.get(), "SELECT row, list, id, parent FROM rows ORDER BY row",
           [](const std::string&) {});
    // The statement that plays the rows is made now: one the database
    // cannot answer (a column missing) is Read()'s to name.
    if (s.get() == nullptr || !PreparePlay()) return false;
    std::vector<int64_t> path;  // `row` of the rows from the top to the last one
    auto list = lists_.end();
    bool first = true;
    int64_t last_row = 0;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      if (sqlite3_column_type(s.get(), 0) != SQLITE_INTEGER ||
          sqlite3_column_type(s.get(), 1) != SQLITE_INTEGER)
        return false;
      const int64_t row = sqlite3_column_int64(s.get(), 0);
      if (!first && row == last_row) return false;
      first = false;
      last_row = row;
      const int64_t number = sqlite3_column_int64(s.get(), 1);
      if (list == lists_.end() || list->first != number) {
        const auto at = lists_.find(number);
        if (at == lists_.end() || (list != lists_.end() && at->first < list->first)) return false;
        list = at;
        path.clear();
      }
      ListState& state = list->second;
      const int id_type = sqlite3_column_type(s.get(), 2);
      const int64_t id = sqlite3_column_int64(s.get(), 2);
      if (id_type != SQLITE_NULL &&
          (id_type != SQLITE_INTEGER || id < std::numeric_limits<int32_t>::min() ||
           id > std::numeric_limits<int32_t>::max()))
        return false;
      if (sqlite3_column_type(s.get(), 3) == SQLITE_NULL) {
        path.clear();
        ++state.top_rows;
      } else {
        if (sqlite3_column_type(s.get(), 3) != SQLITE_INTEGER) return false;
        const int64_t parent = sqlite3_column_int64(s.get(), 3);
        while (!path.empty() && path.back() != parent) path.pop_back();
        if (path.empty()) return false;
      }
      path.push_back(row);
      ++state.all_rows;
      state.next_id = NextRowId(state.next_id, id_type != SQLITE_NULL, static_cast<int32_t>(id));
    }
    if (rc != SQLITE_DONE) return false;
    for (auto& [number, state] : lists_) {
      if (state.top_rows > std::numeric_limits<int32_t>::max()) return false;
      state.list->MaxID = std::max(state.next_id, state.max_id);
      state.next_id = state.max_id;
    }
    return true;
  }

  // The rows of the list at `list` (from 0), after Survey().
  int64_t AllRows(size_t list) const {
    return std::next(lists_.begin(), static_cast<std::ptrdiff_t>(list))->second.all_rows;
  }

  // Hands every list and its rows to `writer` (not committed), each row
  // checked as Read() checks it: a row that does not fit throws naming the
  // table, the row and why. After a Survey() that returned true. The rows
  // are read and their texts converted on a thread of their own, a few
  // hundred rows ahead of the writer: the two took about the same time.
  void PlayRows(filmfiles::FilmListWriter& writer, void (*each_row)()) {
    bool open = false;
    filmfiles::CellViews views;
    const auto play = [&](const PlayedBatch& batch) {
      for (const PlayedRow& row : batch.rows) {
        if (row.begins != nullptr) {
          if (open) writer.EndList();
          writer.BeginList(*row.begins->list, static_cast<int32_t>(row.begins->top_rows));
          open = true;
          continue;
        }
        for (size_t c = 0, start = row.start; c < views.size(); start = row.ends[c++])
          views[c] = std::string_view(batch.text.data() + start, row.ends[c] - start);
        writer.Row({row.id, row.group_id, views}, row.depth);
        if (each_row != nullptr) each_row();
      }
    };
    RowQueue queue;
    std::thread reader;
    try {
      reader = std::thread([this, &queue] {
        try {
          ReadPlayed(
              [&](std::unique_ptr<PlayedBatch> batch) { return queue.Put(std::move(batch)); });
        } catch (const RowQueue::Abandoned&) {
        } catch (...) {
          queue.Fail(std::current_exception());
        }
        queue.Finish();
      });
    } catch (const std::system_error&) {
      // No thread: the rows are read as they are written.
      ReadPlayed([&](std::unique_ptr<PlayedBatch> batch) {
        play(*batch);
        batch->Clear();
        return batch;
      });
      if (open) writer.EndList();
      return;
    }
    try {
      while (std::unique_ptr<PlayedBatch> batch = queue.Take()) {
        play(*batch);
        queue.GiveBack(std::move(batch));
      }
    } catch (...) {
      queue.Abandon();
      reader.join();
      throw;
    }
    reader.join();
    queue.ThrowFailure();
    if (open) writer.EndList();
  }

 private:
  struct ListState;
  // A row read to be played: its place and its texts (in its batch's
  // `text`, from `start`, each cell ending at its `ends`), or the start of
  // a list (`begins`).
  struct PlayedRow {
    const ListState* begins;
    int32_t id;
    int32_t group_id;
    int32_t depth;
    size_t start;
    std::array<size_t, kColumnCount> ends;
  };
  struct PlayedBatch {
    std::vector<PlayedRow> rows;
    std::vector<char> text;  // room kept from batch to batch
    size_t used = 0;
    void Clear() {
      rows.clear();
      used = 0;
    }
  };
  static constexpr size_t kPlayedBatchRows = 256;

  // The batches between the thread reading the rows and the writer: a few
  // at most, so that memory holds a few hundred rows.
  class RowQueue {
   public:
    struct Abandoned {};  // thrown to the reading thread when the writer gave up

    // Hands a full batch over; returns an empty one to fill next.
    std::unique_ptr<PlayedBatch> Put(std::unique_ptr<PlayedBatch> batch) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return full_.size() < kQueued || abandoned_; });
      if (abandoned_) throw Abandoned{};
      full_.push_back(std::move(batch));
      std::unique_ptr<PlayedBatch> empty;
      if (!spare_.empty()) {
        empty = std::move(spare_.back());
        spare_.pop_back();
      }
      lock.unlock();
      changed_.notify_all();
      return empty ? std::move(empty) : std::make_unique<PlayedBatch>();
    }
    // The next batch, or nullptr once no more come.
    std::unique_ptr<PlayedBatch> Take() {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !full_.empty() || finished_; });
      if (full_.empty()) return nullptr;
      auto batch = std::move(full_.front());
      full_.pop_front();
      lock.unlock();
      changed_.notify_all();
      return batch;
    }
    void GiveBack(std::unique_ptr<PlayedBatch> batch) {
      batch->Clear();
      const std::lock_guard lock(mutex_);
      spare_.push_back(std::move(batch));
    }
    void Fail(std::exception_ptr error) {
      const std::lock_guard lock(mutex_);
      error_ = std::move(error);
    }
    void Finish() {
      {
        const std::lock_guard lock(mutex_);
        finished_ = true;
      }
      changed_.notify_all();
    }
    void Abandon() {
      {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
      }
      changed_.notify_all();
    }
    // After the reading thread ended: what failed it, if anything.
    void ThrowFailure() {
      if (error_) std::rethrow_exception(error_);
    }

   private:
    static constexpr size_t kQueued = 4;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<PlayedBatch>> full_;
    std::vector<std::unique_ptr<PlayedBatch>> spare_;
    bool finished_ = false;
    bool abandoned_ = false;
    std::exception_ptr error_;
  };

  // Reads the rows into batches, each handed to `hand_over`, which returns
  // the batch to fill next.
  template <typename HandOver>
  void ReadPlayed(HandOver&& hand_over) {
    sqlite3_stmt* s = play_->get();
    struct Placed {
      int64_t row;
      int32_t id;
    };
    std::vector<Placed> path;
    auto next = lists_.begin();
    ListState* state = nullptr;
    int64_t number = 0;
    auto batch = std::make_unique<PlayedBatch>();
    const auto begin_next = [&] {
      number = next->first;
      state = &next->second;
      ++next;
      batch->rows.push_back({state, 0, 0, 0, 0, {}});
      path.clear();
    };
    const auto changed = [this] { Fail(Tr("the file changed while it was read")); };
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const int64_t row = sqlite3_column_int64(s, 0);
      const int64_t list = sqlite3_column_int64(s, 1);
      while (state == nullptr || number != list) {
        if (next == lists_.end()) changed();
        begin_next();
      }
      const bool has_id = sqlite3_column_type(s, 2) != SQLITE_NULL;
      const int32_t id = has_id ? Int32(s, 2, "rows", row, "id") : -1;
      const bool has_group = sqlite3_column_type(s, 3) != SQLITE_NULL;
      const int32_t group_id = has_group ? Int32(s, 3, "rows", row, "group_id") : -1;
      if (sqlite3_column_type(s, 4) == SQLITE_NULL) {
        path.clear();
      } else {
        const int64_t parent = sqlite3_column_int64(s, 4);
        while (!path.empty() && path.back().row != parent) path.pop_back();
        if (path.empty()) changed();
      }
      PlayedRow& played = batch->rows.emplace_back();
      played.begins = nullptr;
      played.start = batch->used;
      for (int c = 0; c < kColumnCount; ++c) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(s, kFirstCell + c));
        const auto size = static_cast<size_t>(sqlite3_column_bytes(s, kFirstCell + c));
        const std::string_view text(data != nullptr ? data : "", size);
        std::vector<char>& room = batch->text;
        if (room.size() < batch->used + size)
          room.resize(std::max(batch->used + size, 2 * room.size()));
        size_t written = 0;
        if (const size_t replaced = cp::Utf8IntoCp1251(text, room.data() + batch->used, written))
          FailText(text, replaced, "rows", row, kCellColumns[static_cast<size_t>(c)]);
        batch->used += written;
        played.ends[static_cast<size_t>(c)] = batch->used;
      }
      state->next_id = NextRowId(state->next_id, has_id, id);
      played.id = has_id ? id : state->next_id;
      played.group_id = has_group ? group_id : path.empty() ? -1 : path.back().id;
      played.depth = static_cast<int32_t>(path.size());
      path.push_back({row, played.id});
      if (batch->rows.size() >= kPlayedBatchRows) batch = hand_over(std::move(batch));
    }
    if (rc != SQLITE_DONE) FailAt("rows", -1, sqlite3_errmsg(db_.get()));
    while (next != lists_.end()) begin_next();
    if (!batch->rows.empty()) hand_over(std::move(batch));
  }

  static constexpr int kFirstCell = 5;  // of a row's cells in the statements reading rows

  // The MaxID of a list after a row: a row without an ID takes the next one,
  // a row's ID above it raises it; -1 is an ID like any other stored, not
  // one that raises it (TVTList::AddRow and ReadRows).
  static int32_t NextRowId(int32_t max_id, bool has_id, int32_t id) {
    if (!has_id) return static_cast<int32_t>(static_cast<uint32_t>(max_id) + 1u);
    return id != -1 && id > max_id ? id : max_id;
  }

  std::string RowsQuery() const {
    std::string sql = "SELECT row, list, id, group_id, parent";
    for (int c = 0; c < kColumnCount; ++c) sql += ", " + CellColumn(c);
    return sql + " FROM rows ORDER BY row";
  }

  bool PreparePlay() {
    bool prepared = true;
    play_ = std::make_unique<Stmt>(db_.get(), RowsQuery(),
                                   [&](const std::string&) { prepared = false; });
    return prepared;
  }

  struct ListState {
    TVTList* list;
    int32_t max_id;
    std::unordered_map<int64_t, TvtRow*> rows;  // by `row`
    // Played as read: counted by Survey(); the MaxID as the rows so far
    // leave it.
    int64_t all_rows = 0;
    int64_t top_rows = 0;
    int32_t next_id = 0;
  };

  [[noreturn]] void Fail(const std::string& why) const {
    throw VeskError(ErrorKind::kDamagedFile, why).About(path_, why);
  }
  [[noreturn]] void FailAt(std::string_view table, int64_t row, const std::string& why) const {
    Fail(row >= 0 ? i18n::Fill(Tr("table %s, row %s: %s"), {table, std::to_string(row), why})
                  : i18n::Fill(Tr("table %s: %s"), {table, why}));
  }

  void Exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      Fail(sqlite3_errmsg(db_.get()));
  }

  std::function<void(const std::string&)> Failer(std::string_view table) {
    return [this, table](const std::string& why) { FailAt(table, -1, why); };
  }

  int64_t PragmaInt(const char* sql) {
    Stmt s(db_.get(), sql, [this](const std::string& why) { Fail(why); });
    if (sqlite3_step(s.get()) != SQLITE_ROW) Fail(sqlite3_errmsg(db_.get()));
    return sqlite3_column_int64(s.get(), 0);
  }

  void CheckSchema() {
    const int64_t version = PragmaInt("PRAGMA user_version");
    // The tables first: a database of another program says so, rather than
    // that its version is wrong.
    Stmt kind(db_.get(), "SELECT type, sql FROM sqlite_schema WHERE name = ?1",
              [this](const std::string& why) { Fail(why); });
    for (const char* table : kCatalogueTables) {
      sqlite3_reset(kind.get());
      sqlite3_bind_text(kind.get(), 1, table, -1, SQLITE_STATIC);
      if (sqlite3_step(kind.get()) != SQLITE_ROW)
        FailAt(table, -1, Tr("missing; not a film list written by vlftool"));
      const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 0));
      const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(kind.get(), 1));
      if (type == nullptr || std::string_view(type) != "table" || sql == nullptr ||
          std::string_view(sql).substr(0, 14) == "CREATE VIRTUAL")
        FailAt(table, -1, Tr("not a plain table"));
    }
    if (version < kSqliteOldestSchemaVersion || version > kSqliteSchemaVersion)
      Fail(i18n::Fill(
          Tr("schema version %s (PRAGMA user_version); this vlftool reads versions %s to %s"),
          {std::to_string(version), std::to_string(kSqliteOldestSchemaVersion),
           std::to_string(kSqliteSchemaVersion)}));
  }

  // A UTF-8 text of the database as CP1251, into `out` (its room reused);
  // refused when it is not UTF-8 or holds a character CP1251 cannot hold.
  // One pass converts and finds both: which of the two it was is only
  // asked of a text that failed.
  void TextInto(std::string& out, sqlite3_stmt* s, int column, std::string_view table, int64_t row,
                std::string_view what) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(s, column));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(s, column));
    const std::string_view text(data != nullptr ? data : "", size);
    out.clear();
    const size_t replaced = cp::AppendUtf8AsCp1251(out, text);
    if (replaced != 0) FailText(text, replaced, table, row, what);
  }
  [[noreturn]] void FailText(std::string_view text, size_t replaced, std::string_view table,
                             int64_t row, std::string_view what) const {
    if (!cp::IsValidUtf8(text)) FailAt(table, row, i18n::Fill(Tr("%s is not UTF-8 text"), {what}));
    FailAt(table, row,
           i18n::Fill(Tr("%s holds %s character(s) that CP1251 cannot hold: %s"),
                      {what, std::to_string(replaced), text.substr(0, 120)}));
  }
  std::string Text(sqlite3_stmt* s, int column, std::string_view table, int64_t row,
                   std::string_view what) {
    std::string out;
    TextInto(out, s, column, table, row, what);
    return out;
  }

  int32_t Int32(sqlite3_stmt* s, int column, std::string_view table, int64_t row,
                std::string_view what, int64_t low = std::numeric_limits<int32_t>::min(),
                int64_t high = std::numeric_limits<int32_t>::max()) {
    if (sqlite3_column_type(s, column) != SQLITE_INTEGER)
      FailAt(table, row, i18n::Fill(Tr("%s is not an integer"), {what}));
    const int64_t v = sqlite3_column_int64(s, column);
    if (v < low || v > high)
      FailAt(table, row,
             i18n::Fill(Tr("%s %s is outside %s to %s"),
                        {what, std::to_string(v), std::to_string(low), std::to_string(high)}));
    return static_cast<int32_t>(v);
  }

  void ReadAuthor(TVTLists& lists) {
    Stmt s(db_.get(), "SELECT author FROM film_list", Failer("film_list"));
    if (sqlite3_step(s.get()) != SQLITE_ROW) FailAt("film_list", -1, Tr("has no row"));
    lists.Autor = Text(s.get(), 0, "film_list", 1, "author");
    if (sqlite3_step(s.get()) != SQLITE_DONE) FailAt("film_list", -1, Tr("has more than one row"));
  }

  void ReadLists(TVTLists& lists) {
    Stmt s(db_.get(), "SELECT list, name, max_id FROM lists ORDER BY list", Failer("lists"));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      const int64_t number = sqlite3_column_int64(s.get(), 0);
      const std::string name = Text(s.get(), 1, "lists", number, "name");
      const int32_t max_id = Int32(s.get(), 2, "lists", number, "max_id");
      TVTList* list = lists.AddList(0, name);
      // Rows given no ID take the next after the stored MaxID.
      list->MaxID = max_id;
      lists_.emplace(number, ListState{list, max_id, {}, 0, 0, max_id});
    }
    if (rc != SQLITE_DONE) FailAt("lists", -1, sqlite3_errmsg(db_.get()));
  }

  ListState& ListOf(sqlite3_stmt* s, int column, std::string_view table, int64_t row) {
    const int64_t number = sqlite3_column_int64(s, column);
    const auto it = lists_.find(number);
    if (it == lists_.end() || sqlite3_column_type(s, column) != SQLITE_INTEGER)
      FailAt(table, row, i18n::Fill(Tr("list %s is not in table lists"), {std::to_string(number)}));
    return it->second;
  }

  void ReadColumns() {
    Stmt s(db_.get(),
           "SELECT list, col, name, width, type, pattern, extra_text, names_with_dot, "
           "second_names, rowid FROM columns ORDER BY list, col",
           Failer("columns"));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      const int64_t rowid = sqlite3_column_int64(s.get(), 9);
      TVTList& list = *ListOf(s.get(), 0, "columns", rowid).list;
      const int32_t col = Int32(s.get(), 1, "columns", rowid, "col", 0, kColumnCount - 1);
      TvtColumn& c = list.Columns(col);
      c.Name = Text(s.get(), 2, "columns", rowid, "name");
      c.Width = Int32(s.get(), 3, "columns", rowid, "width");
      c.Type = static_cast<uint8_t>(Int32(s.get(), 4, "columns", rowid, "type", 0, 255));
      c.Pattern = Text(s.get(), 5, "columns", rowid, "pattern");
      c.ExtraText = Text(s.get(), 6, "columns", rowid, "extra_text");
      c.NamesWithDot = Int32(s.get(), 7, "columns", rowid, "names_with_dot", 0, 1) != 0;
      c.SecondNames = Int32(s.get(), 8, "columns", rowid, "second_names", 0, 1) != 0;
    }
    if (rc != SQLITE_DONE) FailAt("columns", -1, sqlite3_errmsg(db_.get()));
  }

  void ReadRows() {
    Stmt s(db_.get(), RowsQuery(), Failer("rows"));
    std::array<std::string, kColumnCount> cells;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      const int64_t row = sqlite3_column_int64(s.get(), 0);
      ListState& state = ListOf(s.get(), 1, "rows", row);
      TVTList& list = *state.list;
      const bool has_id = sqlite3_column_type(s.get(), 2) != SQLITE_NULL;
      const int32_t id = has_id ? Int32(s.get(), 2, "rows", row, "id") : -1;
      const bool has_group = sqlite3_column_type(s.get(), 3) != SQLITE_NULL;
      const int32_t group_id = has_group ? Int32(s.get(), 3, "rows", row, "group_id") : -1;
      TvtRow* parent = nullptr;
      if (sqlite3_column_type(s.get(), 4) != SQLITE_NULL) {
        const int64_t p = sqlite3_column_int64(s.get(), 4);
        const auto it = state.rows.find(p);
        if (it == state.rows.end() || sqlite3_column_type(s.get(), 4) != SQLITE_INTEGER)
          FailAt("rows", row,
                 i18n::Fill(Tr("parent %s is not a row of list %s before this one"),
                            {std::to_string(p), std::to_string(sqlite3_column_int64(s.get(), 1))}));
        parent = it->second;
      }
      for (int c = 0; c < kColumnCount; ++c)
        TextInto(cells[static_cast<size_t>(c)], s.get(), kFirstCell + c, "rows", row,
                 kCellColumns[static_cast<size_t>(c)]);
      auto fresh = std::make_unique<TvtRow>();
      fresh->ID = id;
      const int32_t max_before = list.MaxID;
      TvtRow* placed = list.AddRow(std::move(fresh), parent);
      if (has_id && id == -1) {
        // -1 is a stored ID like any other, not a request for the next one.
        placed->ID = -1;
        list.MaxID = max_before;
      }
      if (has_group) placed->GroupID = group_id;
      else if (parent == nullptr) placed->GroupID = -1;
      placed->Cells.AssignAll(cells, &list.Arena());
      if (!state.rows.emplace(row, placed).second) FailAt("rows", row, Tr("row number repeated"));
    }
    if (rc != SQLITE_DONE) FailAt("rows", -1, sqlite3_errmsg(db_.get()));
  }

  std::string path_;
  const std::string* image_;
  Db db_;
  std::map<int64_t, ListState> lists_;  // by list number
  std::unique_ptr<Stmt> play_;  // PlayRows()'s
};

// The integrity check of a database, on a connection and a thread of its
// own, beside the reading of its rows; run here when no thread can be had.
class IntegrityCheck {
 public:
  explicit IntegrityCheck(const std::string& path) {
    try {
      thread_ = std::thread([this, path] { Run(path); });
    } catch (const std::system_error&) {
      Run(path);
    }
  }
  ~IntegrityCheck() {
    if (thread_.joinable()) thread_.join();
  }
  IntegrityCheck(const IntegrityCheck&) = delete;
  IntegrityCheck& operator=(const IntegrityCheck&) = delete;

  // Waits for the check; throws its error for a damaged database.
  void Wait() {
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Run(const std::string& path) {
    try {
      Reader reader(path);
      reader.Open();
      reader.CheckIntegrity();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

  std::exception_ptr error_;
  std::thread thread_;  // last: starts once the rest is made
};

// ---- writing

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The full-text index over `cells`: its declaration, and the statements
// that keep it current when the rows are edited later.
std::string IndexDeclaration(const std::vector<int>& cells) {
  std::string columns;
  for (const int c : cells) columns += CellColumn(c) + ", ";
  // External content: the index holds no second copy of the texts. No
  // table of each row's token counts either (columnsize=0): ranking counts
  // them in the matching rows' texts instead, and writing it was a seventh
  // of the index's time.
  return "CREATE VIRTUAL TABLE rows_fts USING fts5(" + columns +
         "content='rows', content_rowid='row', columnsize=0, "
         "tokenize='unicode61 remove_diacritics 0')";
}

std::vector<std::string> IndexTriggers(const std::vector<int>& cells) {
  std::string columns;
  std::string values_new;
  std::string values_old;
  for (const int c : cells) {
    columns += ", " + CellColumn(c);
    values_new += ", new." + CellColumn(c);
    values_old += ", old." + CellColumn(c);
  }
  return {"CREATE TRIGGER rows_fts_insert AFTER INSERT ON rows BEGIN\n"
          "  INSERT INTO rows_fts(rowid" + columns + ") VALUES(new.row" + values_new + ");\nEND",
          "CREATE TRIGGER rows_fts_delete AFTER DELETE ON rows BEGIN\n"
          "  INSERT INTO rows_fts(rows_fts, rowid" + columns + ") VALUES('delete', old.row" +
              values_old + ");\nEND",
          "CREATE TRIGGER rows_fts_update AFTER UPDATE ON rows BEGIN\n"
          "  INSERT INTO rows_fts(rows_fts, rowid" + columns + ") VALUES('delete', old.row" +
              values_old + ");\n  INSERT INTO rows_fts(rowid" + columns + ") VALUES(new.row" +
              values_new + ");\nEND"};
}

// FTS5 writes its in-memory index out as a segment whenever it holds
// `hashsize` bytes, and by default merges the segments as they come: for
// 200,000 rows that merging was a third of the build. An index made in one
// go is written in a few large segments instead, left unmerged (a query
// reads each); the defaults are set back after it, for edits made later.
constexpr std::pair<const char*, int> kBuildSettings[] = {
    {"hashsize", 8 << 20}, {"automerge", 0}, {"crisismerge", 1000}};
constexpr std::pair<const char*, int> kDefaultSettings[] = {
    {"hashsize", 1 << 20}, {"automerge", 4}, {"crisismerge", 16}};

template <typename Exec, size_t N>
void ConfigureIndex(const Exec& exec, const std::pair<const char*, int> (&settings)[N]) {
  for (const auto& [key, value] : settings)
    exec(std::string("INSERT INTO rows_fts(rows_fts, rank) VALUES('") + key + "', " +
         std::to_string(value) + ")");
}

// The tables in which FTS5 keeps an external-content index.
constexpr const char* kIndexTables[] = {"rows_fts_data", "rows_fts_idx", "rows_fts_config"};

// Builds the full-text index on a thread of its own, from the texts the rows
// are stored with, while the rows are written: tokenizing them is half of
// making a database, and it runs beside the inserts instead of after them.
// The index is made in a private temporary database of its own (SQLite
// removes its file as soon as it is made: nothing is left behind, whatever
// ends the process); the writer copies its tables in at Commit(). Any
// failure of it only costs the time saved: the writer then indexes its rows
// itself.
class IndexBuilder {
 public:
  // Throws std::system_error when no thread can be started.
  explicit IndexBuilder(std::vector<int> cells)
      : cells_(std::move(cells)), filling_(std::make_unique<Batch>()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~IndexBuilder() {
    if (thread_.joinable()) {
      {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
  }
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  const std::vector<int>& Cells() const { return cells_; }

  // The row numbered `row`, its cells as stored (UTF-8).
  void Add(int64_t row, const std::array<std::string_view, kColumnCount>& cells) {
    Batch& batch = *filling_;
    batch.rows.push_back(row);
    for (const int c : cells_) {
      batch.text += cells[static_cast<size_t>(c)];
      batch.ends.push_back(batch.text.size());
    }
    if (batch.rows.size() >= kBatchRows) HandOver();
  }

  // Waits for the index; its database, or nullptr when it could not be made.
  sqlite3* Finish() {
    HandOver();
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
    thread_.join();
    return failed_ ? nullptr : db_.get();
  }

 private:
  static constexpr size_t kBatchRows = 256;
  static constexpr size_t kBatchesQueued = 8;  // the most held in memory

  struct Batch {
    std::vector<int64_t> rows;
    std::string text;           // the indexed cells of each row, one after another
    std::vector<size_t> ends;   // where each cell ends in `text`
    void Clear() {
      rows.clear();
      text.clear();
      ends.clear();
    }
  };

  void HandOver() {
    if (filling_->rows.empty()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return full_.size() < kBatchesQueued || failed_; });
    if (failed_) {
      filling_->Clear();  // nobody takes it any longer
      return;
    }
    full_.push_back(std::move(filling_));
    if (spare_.empty()) {
      filling_ = std::make_unique<Batch>();
    } else {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    changed_.notify_all();
  }

  // The next batch handed over, or nullptr when no more come (or the
  // database is abandoned: `abandoned` says so). The one given back before
  // it is kept for reuse.
  std::unique_ptr<Batch> Take(std::unique_ptr<Batch> done, bool& abandoned) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      if (done) {
        done->Clear();
        spare_.push_back(std::move(done));
      }
      changed_.wait(lock, [this] { return !full_.empty() || finished_ || abandoned_; });
      abandoned = abandoned_;
      if (abandoned_ || full_.empty()) return nullptr;
      batch = std::move(full_.front());
      full_.pop_front();
    }
    changed_.notify_all();
    return batch;
  }

  // The rows handed over, read by SQLite as a table (an eponymous virtual
  // table of the index's private connection): one INSERT ... SELECT takes
  // them all. A statement of its own for each row cost the index thread a
  // seventh more; one statement of several rows each would make FTS5 write
  // its in-memory index out at each statement's savepoint.
  struct Feed {
    struct Table : sqlite3_vtab {
      IndexBuilder* owner = nullptr;
    };
    struct Cursor : sqlite3_vtab_cursor {
      IndexBuilder* owner = nullptr;
      std::unique_ptr<Batch> batch;
      size_t row = 0;  // in `batch`
      bool abandoned = false;
    };

    static int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out,
                       char**) {
      auto* owner = static_cast<IndexBuilder*>(aux);
      std::string sql = "CREATE TABLE x(row INTEGER";
      for (size_t i = 0; i < owner->cells_.size(); ++i) sql += ", t" + std::to_string(i);
      const int rc = sqlite3_declare_vtab(db, (sql + ")").c_str());
      if (rc != SQLITE_OK) return rc;
      auto* table = new (std::nothrow) Table();
      if (table == nullptr) return SQLITE_NOMEM;
      table->owner = owner;
      *out = table;
      return SQLITE_OK;
    }
    static int Disconnect(sqlite3_vtab* table) {
      delete static_cast<Table*>(table);
      return SQLITE_OK;
    }
    static int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
      info->estimatedCost = 1e6;
      return SQLITE_OK;
    }
    static int Open(sqlite3_vtab* table, sqlite3_vtab_cursor** out) {
      auto* cursor = new (std::nothrow) Cursor();
      if (cursor == nullptr) return SQLITE_NOMEM;
      cursor->owner = static_cast<Table*>(table)->owner;
      *out = cursor;
      return SQLITE_OK;
    }
    static int Close(sqlite3_vtab_cursor* base) {
      delete static_cast<Cursor*>(base);
      return SQLITE_OK;
    }
    // Moves to the next batch that has rows; an abandoned database ends the
    // statement with an error, so that nothing half made is committed.
    static int NextBatch(Cursor& cursor) {
      do {
        cursor.batch = cursor.owner->Take(std::move(cursor.batch), cursor.abandoned);
      } while (cursor.batch && cursor.batch->rows.empty());
      cursor.row = 0;
      return cursor.abandoned ? SQLITE_ABORT : SQLITE_OK;
    }
    static int Filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
      auto& cursor = *static_cast<Cursor*>(base);
      if (cursor.batch) return SQLITE_MISUSE;  // read once only
      return NextBatch(cursor);
    }
    static int Next(sqlite3_vtab_cursor* base) {
      auto& cursor = *static_cast<Cursor*>(base);
      if (++cursor.row < cursor.batch->rows.size()) return SQLITE_OK;
      return NextBatch(cursor);
    }
    static int Eof(sqlite3_vtab_cursor* base) {
      return static_cast<Cursor*>(base)->batch ? 0 : 1;
    }
    static int Column(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
      const auto& cursor = *static_cast<Cursor*>(base);
      const Batch& batch = *cursor.batch;
      if (column == 0) {
        sqlite3_result_int64(context, batch.rows[cursor.row]);
        return SQLITE_OK;
      }
      // The batch stays while the cursor is on its rows.
      const size_t cell =
          cursor.row * cursor.owner->cells_.size() + static_cast<size_t>(column - 1);
      const size_t start = cell == 0 ? 0 : batch.ends[cell - 1];
      sqlite3_result_text(context, batch.text.data() + start,
                          static_cast<int>(batch.ends[cell] - start), SQLITE_STATIC);
      return SQLITE_OK;
    }
    static int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
      const auto& cursor = *static_cast<Cursor*>(base);
      *rowid = cursor.batch->rows[cursor.row];
      return SQLITE_OK;
    }

    static const sqlite3_module kModule;
  };

  void Run() {
    const auto fail = [this] {
      {
        const std::lock_guard lock(mutex_);
        failed_ = true;
      }
      changed_.notify_all();
    };
    // An empty name: a temporary database, in memory until its cache
    // fills, then in an unnamed file.
    if (OpenConnection("", db_.out(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                          SQLITE_OPEN_NOMUTEX) != SQLITE_OK)
      return fail();
    sqlite3* db = db_.get();
    const auto exec = [db](const std::string& sql) {
      if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    };
    try {
      if (sqlite3_create_module_v2(db, "vlftool_rows", &Feed::kModule, this, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
      exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-8192; BEGIN");
      exec(IndexDeclaration(cells_));
      ConfigureIndex(exec, kBuildSettings);
      std::string columns;
      std::string values;
      for (size_t i = 0; i < cells_.size(); ++i) {
        columns += ", " + CellColumn(cells_[i]);
        values += ", t" + std::to_string(i);
      }
      exec("INSERT INTO rows_fts(rowid" + columns + ") SELECT row" + values +
           " FROM vlftool_rows");
      ConfigureIndex(exec, kDefaultSettings);
      exec("COMMIT");
    } catch (const std::exception&) {
      fail();
    }
  }

  const std::vector<int> cells_;
  std::unique_ptr<Batch> filling_;  // the producer's
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> full_;    // handed over, in order
  std::vector<std::unique_ptr<Batch>> spare_;  // emptied, for reuse
  bool finished_ = false;   // no more batches come
  bool abandoned_ = false;  // the database is not written after all
  bool failed_ = false;
  Db db_;  // the thread's until it ends
  std::thread thread_;  // last: starts once the rest is made
};

const sqlite3_module IndexBuilder::Feed::kModule = [] {
  sqlite3_module m{};
  // No xCreate: the table is eponymous only, no statement can make one.
  m.xConnect = &Feed::Connect;
  m.xBestIndex = &Feed::BestIndex;
  m.xDisconnect = &Feed::Disconnect;
  m.xOpen = &Feed::Open;
  m.xClose = &Feed::Close;
  m.xFilter = &Feed::Filter;
  m.xNext = &Feed::Next;
  m.xEof = &Feed::Eof;
  m.xColumn = &Feed::Column;
  m.xRowid = &Feed::Rowid;
  return m;
}();

class SqliteWriter final : public filmfiles::FilmListWriter {
 public:
  SqliteWriter(const std::string& path, const std::string& author, int32_t list_count)
      : lists_left_(list_count) {
    target_ = path;
    // A symbolic link stays a link: the file it names is replaced.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = realpath(path.c_str(), nullptr)) {
        target_ = real;
        free(real);
      }
    }
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) throw CannotOpenFile(path, kNotRegularFile);
    if (exists && IsSqliteFile(target_)) ReadOldNotes();
    else if (exists && access(target_.c_str(), W_OK) != 0) throw CannotOpenFile(path, errno);

    const std::string folder = FolderOf(target_);
    const std::string base = target_.substr(target_.rfind('/') == std::string::npos
                                                ? 0
                                                : target_.rfind('/') + 1);
    temp_ = folder + "/." + base + ".vlftool-XXXXXX";
    const int fd = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      temp_.clear();
      throw CannotCreateFile(path, err);
    }
    // SQLite opens it by its name: removed if a signal comes first.
    temp_cleanup_ = std::make_unique<RemovedOnSignal>(temp_);
    // The permission bits of the file replaced, else those a new file gets.
    mode_t mode = 0666;
    if (exists) mode = st.st_mode & 07777;
    else {
      const mode_t mask = umask(0);
      umask(mask);
      mode &= ~mask;
    }
    fchmod(fd, mode);
    close(fd);

    if (OpenConnection(temp_.c_str(), db_.out(),
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX) != SQLITE_OK)
      Fail();
    // Large pages: a quarter fewer bytes of b-tree structure to write, and
    // to walk through for the reader's quick_check and scan, than with 4 KiB.
    Exec("PRAGMA page_size=65536");
    // No journal: the rename is what makes the save atomic. Asked before
    // the defensive setting, which refuses it.
    Exec("PRAGMA journal_mode=OFF");
    int done = 0;
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &done);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &done);
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &done);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec("PRAGMA cache_size=-16384");
    Exec("PRAGMA application_id=" + std::to_string(kSqliteApplicationId));
    Exec("PRAGMA user_version=" + std::to_string(kSqliteSchemaVersion));
    // The database being replaced, read-only: its notes are copied at
    // Commit() (ATTACH is not possible inside the transaction).
    if (carry_notes_)
      Exec("ATTACH DATABASE " + Literal("file:" + UriPath(target_) + "?mode=ro") + " AS old");
    Exec("BEGIN");
    CreateTables();
    Stmt a(db_.get(), "INSERT INTO film_list(author) VALUES(?1)", Failer());
    BindText(a.get(), 1, author);
    Step(a.get());
    insert_list_ = std::make_unique<Stmt>(
        db_.get(), "INSERT INTO lists(list, name, max_id) VALUES(?1, ?2, ?3)", Failer());
    insert_column_ = std::make_unique<Stmt>(
        db_.get(),
        "INSERT INTO columns(list, col, name, width, type, pattern, extra_text, names_with_dot, "
        "second_names) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        Failer());
    std::string sql = "INSERT INTO rows(row, list, id, group_id, parent";
    for (int c = 0; c < kColumnCount; ++c) sql += ", " + CellColumn(c);
    sql += ") VALUES(?1, ?2, ?3, ?4, ?5";
    for (int c = 0; c < kColumnCount; ++c) sql += ", ?" + std::to_string(6 + c);
    sql += ")";
    insert_row_ = std::make_unique<Stmt>(db_.get(), sql, Failer());
  }

  ~SqliteWriter() override {
    index_.reset();
    insert_list_.reset();
    insert_column_.reset();
    insert_row_.reset();
    db_.Close();
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_cleanup_.reset();
  }

  void BeginList(const TVTList& head, int32_t) override {
    if (lists_left_-- <= 0) throw std::logic_error("SqliteWriter: more lists than announced");
    ++list_number_;
    sqlite3_stmt* l = insert_list_->get();
    sqlite3_reset(l);
    sqlite3_bind_int64(l, 1, list_number_);
    BindText(l, 2, head.Name);
    sqlite3_bind_int64(l, 3, head.MaxID);
    Step(l);
    sqlite3_stmt* c = insert_column_->get();
    ListShape shape;
    for (int32_t i = 0; i < kColumnCount; ++i) {
      const TvtColumn& col = head.Columns(i);
      sqlite3_reset(c);
      sqlite3_bind_int64(c, 1, list_number_);
      sqlite3_bind_int(c, 2, i);
      BindText(c, 3, col.Name);
      sqlite3_bind_int(c, 4, col.Width);
      sqlite3_bind_int(c, 5, col.Type);
      BindText(c, 6, col.Pattern);
      BindText(c, 7, col.ExtraText);
      sqlite3_bind_int(c, 8, col.NamesWithDot ? 1 : 0);
      sqlite3_bind_int(c, 9, col.SecondNames ? 1 : 0);
      Step(c);
      shape.names[static_cast<size_t>(i)] = cp::Cp1251ToUtf8(col.Name);
    }
    shapes_.push_back(std::move(shape));
    ancestors_.clear();
    if (lists_left_ == 0) StartIndex();
  }

  void Row(const filmfiles::RowRecord& row, int32_t depth) override {
    if (depth > static_cast<int32_t>(ancestors_.size()))
      throw std::logic_error("SqliteWriter: a row without a parent");
    ancestors_.resize(static_cast<size_t>(depth));
    const int64_t number = ++row_number_;
    sqlite3_stmt* s = insert_row_->get();
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, number);
    sqlite3_bind_int64(s, 2, list_number_);
    sqlite3_bind_int(s, 3, row.id);
    sqlite3_bind_int(s, 4, row.group_id);
    if (depth > 0) sqlite3_bind_int64(s, 5, ancestors_.back());
    else sqlite3_bind_null(s, 5);
    for (int c = 0; c < kColumnCount; ++c) {
      const std::string_view cell = row.cells[static_cast<size_t>(c)];
      // A binding outlives sqlite3_reset: an empty cell after an empty one
      // (half the cells of a converted list) is left as it is.
      bool& empty_bound = empty_bound_[static_cast<size_t>(c)];
      std::string_view& utf8_cell = utf8_[static_cast<size_t>(c)];
      utf8_cell = cell;
      if (cell.empty()) {
        if (!empty_bound) sqlite3_bind_text(s, 6 + c, "", 0, SQLITE_STATIC);
        empty_bound = true;
        continue;
      }
      empty_bound = false;
      bool ascii = true;
      for (const char ch : cell)
        if (static_cast<unsigned char>(ch) >= 0x80) {
          ascii = false;
          break;
        }
      if (ascii) {
        sqlite3_bind_text(s, 6 + c, cell.data(), static_cast<int>(cell.size()), SQLITE_STATIC);
      } else {
        std::string& utf8 = cells_[static_cast<size_t>(c)];
        utf8.clear();
        cp::AppendCp1251AsUtf8(utf8, cell);
        utf8_cell = utf8;
        sqlite3_bind_text(s, 6 + c, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
      }
    }
    Step(s);
    if (index_) index_->Add(number, utf8_);
    ancestors_.push_back(number);
  }

  void EndList() override {}

  void Commit() override {
    if (lists_left_ != 0) throw std::logic_error("SqliteWriter: fewer lists than announced");
    insert_list_.reset();
    insert_column_.reset();
    insert_row_.reset();
    CreateNotes();
    CreateIndex();
    CreateViews();
    Exec("COMMIT");
    db_.Close();
    if (db_.get() != nullptr) Fail();
    const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
      const int err = errno;
      if (fd >= 0) close(fd);
      throw CannotWriteFile(target_, err);
    }
    close(fd);
    if (rename(temp_.c_str(), target_.c_str()) != 0) throw CannotWriteFile(target_, errno);
    temp_.clear();
    temp_cleanup_.reset();
    const int dir = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }

 private:
  struct ListShape {
    std::array<std::string, kColumnCount> names;  // UTF-8
  };

  [[noreturn]] void Fail() const {
    const std::string why =
        db_.get() != nullptr ? sqlite3_errmsg(db_.get()) : "cannot create the database";
    throw VeskError(ErrorKind::kFileWrite, why).About(target_, why);
  }
  std::function<void(const std::string&)> Failer() {
    return [this](const std::string& why) {
      throw VeskError(ErrorKind::kFileWrite, why).About(target_, why);
    };
  }
  void Exec(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail();
  }
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Fail();
  }
  // A CP1251 text bound as UTF-8 (copied by SQLite).
  static void BindText(sqlite3_stmt* s, int index, std::string_view cp1251) {
    const std::string utf8 = cp::Cp1251ToUtf8(cp1251);
    sqlite3_bind_text(s, index, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  }

  void CreateTables() {
    std::string rows =
        "CREATE TABLE rows(\n"
        "  row INTEGER PRIMARY KEY,\n"
        "  list INTEGER NOT NULL REFERENCES lists(list),\n"
        "  id INTEGER,\n"
        "  group_id INTEGER,\n"
        "  parent INTEGER REFERENCES rows(row)";
    for (int c = 0; c < kColumnCount; ++c) rows += ",\n  " + CellColumn(c) + " TEXT NOT NULL DEFAULT ''";
    rows += ")";
    Exec("CREATE TABLE film_list(author TEXT NOT NULL);\n"
         "CREATE TABLE lists(list INTEGER PRIMARY KEY, name TEXT NOT NULL,\n"
         "  max_id INTEGER NOT NULL DEFAULT 0);\n"
         "CREATE TABLE columns(list INTEGER NOT NULL REFERENCES lists(list),\n"
         "  col INTEGER NOT NULL CHECK (col BETWEEN 0 AND 21),\n"
         "  name TEXT NOT NULL DEFAULT '', width INTEGER NOT NULL DEFAULT 0,\n"
         "  type INTEGER NOT NULL DEFAULT 0, pattern TEXT NOT NULL DEFAULT '',\n"
         "  extra_text TEXT NOT NULL DEFAULT '', names_with_dot INTEGER NOT NULL DEFAULT 0,\n"
         "  second_names INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (list, col));\n" +
         rows);
  }

  // The notes of the database being replaced: its table's definition, so
  // the user's own columns come along, and its rows, copied at Commit().
  void ReadOldNotes() {
    Db old;
    const auto refuse = [&](const std::string& why) {
      throw VeskError(ErrorKind::kFileWrite, why + "; nothing written").About(target_, why);
    };
    if (OpenConnection(target_.c_str(), old.out(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) !=
        SQLITE_OK)
      refuse(old.get() != nullptr ? sqlite3_errmsg(old.get()) : Tr("cannot open the database"));
    int done = 0;
    sqlite3_db_config(old.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &done);
    sqlite3_db_config(old.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &done);
    sqlite3_db_config(old.get(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &done);
    sqlite3_db_config(old.get(), SQLITE_DBCONFIG_ENABLE_VIEW, 0, &done);
    {
      Stmt id(old.get(), "PRAGMA application_id", refuse);
      if (sqlite3_step(id.get()) != SQLITE_ROW) refuse(sqlite3_errmsg(old.get()));
      if (sqlite3_column_int64(id.get(), 0) != kSqliteApplicationId)
        refuse(Tr("an SQLite database that vlftool did not write; remove it or name another file"));
    }
    Stmt def(old.get(), "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'notes'",
             refuse);
    if (sqlite3_step(def.get()) == SQLITE_ROW) {
      const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(def.get(), 0));
      notes_sql_ = sql != nullptr ? sql : "";
      carry_notes_ = true;
    } else if (sqlite3_errcode(old.get()) != SQLITE_DONE) {
      refuse(sqlite3_errmsg(old.get()));
    }
  }

  void CreateNotes() {
    if (!carry_notes_ || notes_sql_.rfind("CREATE TABLE", 0) != 0) {
      Exec("CREATE TABLE notes(\n"
           "  signature TEXT PRIMARY KEY NOT NULL,\n"
           "  owned INTEGER,\n"
           "  watched INTEGER,\n"
           "  lent_to TEXT,\n"
           "  shelf TEXT,\n"
           "  rating INTEGER,\n"
           "  comment TEXT)");
      if (!carry_notes_) return;
    } else {
      // The user's definition, one statement only.
      sqlite3_stmt* s = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v2(db_.get(), notes_sql_.c_str(), -1, &s, &tail) != SQLITE_OK) Fail();
      const bool single = tail == nullptr || std::string_view(tail).find_first_not_of(" \t\r\n;") ==
                                                 std::string_view::npos;
      const int rc = single ? sqlite3_step(s) : SQLITE_MISUSE;
      sqlite3_finalize(s);
      if (rc != SQLITE_DONE) Fail();
    }
    Exec("INSERT INTO main.notes SELECT * FROM old.notes");
  }

  static std::string UriPath(const std::string& path) {
    std::string out;
    for (const char ch : path) {
      if (ch == '%' || ch == '?' || ch == '#') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
        out += hex;
      } else {
        out += ch;
      }
    }
    return out;
  }

  // The cells any list names, but for the description: what the full-text
  // index covers. The converter's description is a remark about the edition
  // that repeats what the other columns hold; tokenizing it took twice as
  // long as all the other cells together.
  std::vector<int> NamedCells() const {
    std::vector<int> named;
    for (int c = 0; c < kColumnCount; ++c)
      for (const auto& shape : shapes_)
        if (const std::string& name = shape.names[static_cast<size_t>(c)];
            !name.empty() && name != "Описание") {
          named.push_back(c);
          break;
        }
    return named;
  }

  std::vector<int> IndexCells() const {
    std::vector<int> cells = NamedCells();
    if (cells.empty())
      for (int c = 0; c < kColumnCount; ++c) cells.push_back(c);
    return cells;
  }

  // Once every list's columns are known (at the last list's head), the
  // index starts being built beside the rows; the rows of the lists before
  // it are read back for it.
  void StartIndex() {
    try {
      index_ = std::make_unique<IndexBuilder>(IndexCells());
    } catch (const std::system_error&) {
      return;  // no thread: the index is made at Commit()
    }
    if (row_number_ == 0) return;
    std::string sql = "SELECT row";
    for (int c = 0; c < kColumnCount; ++c) sql += ", " + CellColumn(c);
    Stmt rows(db_.get(), sql + " FROM rows ORDER BY row", Failer());
    std::array<std::string_view, kColumnCount> cells;
    int rc;
    while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
      for (int c = 0; c < kColumnCount; ++c) {
        const auto* text = static_cast<const char*>(sqlite3_column_blob(rows.get(), c + 1));
        cells[static_cast<size_t>(c)] = std::string_view(
            text != nullptr ? text : "", static_cast<size_t>(sqlite3_column_bytes(rows.get(), c + 1)));
      }
      index_->Add(sqlite3_column_int64(rows.get(), 0), cells);
    }
    if (rc != SQLITE_DONE) Fail();
  }

  void CreateIndex() {
    if (index_) {
      // While the index is being finished: the rows, most of the file, go
      // to the disk, so that the sync at the end has little left to wait for.
      const int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        close(fd);
      }
    }
    sqlite3* built = index_ ? index_->Finish() : nullptr;
    const std::vector<int> cells = built != nullptr ? index_->Cells() : IndexCells();
    Exec(IndexDeclaration(cells));
    if (built != nullptr) {
      // The index's tables are replaced by those built beside the rows. In
      // a transaction of their own: FTS5 forgets what it read of them when
      // the one that made them ends. Writing them is what the defensive
      // setting refuses to ordinary SQL, for the time of the copy.
      Exec("COMMIT; BEGIN");
      int done = 0;
      sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 0, &done);
      for (const char* table : kIndexTables) {
        Exec(std::string("DELETE FROM ") + table);
        Stmt from(built, std::string("SELECT * FROM ") + table, Failer());
        const int columns = sqlite3_column_count(from.get());
        std::string sql = std::string("INSERT INTO ") + table + " VALUES(?1";
        for (int i = 2; i <= columns; ++i) sql += ", ?" + std::to_string(i);
        Stmt to(db_.get(), sql + ")", Failer());
        int rc;
        while ((rc = sqlite3_step(from.get())) == SQLITE_ROW) {
          sqlite3_reset(to.get());
          for (int i = 0; i < columns; ++i)
            sqlite3_bind_value(to.get(), i + 1, sqlite3_column_value(from.get(), i));
          Step(to.get());
        }
        if (rc != SQLITE_DONE) Failer()(sqlite3_errmsg(built));
      }
      sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, &done);
    } else {
      // Made here, after the rows, in one go.
      const auto exec = [this](const std::string& sql) { Exec(sql); };
      ConfigureIndex(exec, kBuildSettings);
      Exec("INSERT INTO rows_fts(rows_fts) VALUES('rebuild')");
      ConfigureIndex(exec, kDefaultSettings);
    }
    index_.reset();
    // Edits made later with sqlite3 keep the index current.
    for (const std::string& trigger : IndexTriggers(cells)) Exec(trigger);
  }

  void CreateViews() {
    const std::string signature = "Сигнатура";
    std::string present;  // the signatures of every list, for the orphans
    for (size_t l = 0; l < shapes_.size(); ++l) {
      const ListShape& shape = shapes_[l];
      const std::string list = std::to_string(l + 1);
      std::string select = "SELECT r.row AS row, r.id AS ID, p.id AS parent_ID";
      std::map<std::string, int> used = {{"row", 1}, {"ID", 1}, {"parent_ID", 1}};
      int signature_cell = -1;
      for (int c = 0; c < kColumnCount; ++c) {
        const std::string& name = shape.names[static_cast<size_t>(c)];
        if (name.empty()) continue;
        if (name == signature && signature_cell < 0) signature_cell = c;
        // A name a list uses twice gets its column number the second time.
        const std::string shown = used[name]++ == 0 ? name : name + " (" + std::to_string(c) + ")";
        select += ", r." + CellColumn(c) + " AS " + SqlName(shown);
      }
      std::string from = " FROM rows r LEFT JOIN rows p ON p.row = r.parent";
      if (signature_cell >= 0) {
        select += ", n.*";
        from += " LEFT JOIN notes n ON n.signature = r." + CellColumn(signature_cell);
        present += std::string(present.empty() ? "" : " UNION ALL ") + "SELECT " +
                   CellColumn(signature_cell) + " FROM rows WHERE list = " + list;
      }
      Exec("CREATE VIEW list_" + list + " AS " + select + from + " WHERE r.list = " + list +
           " ORDER BY r.row");
    }
    Exec("CREATE VIEW notes_orphans AS SELECT * FROM notes" +
         (present.empty() ? std::string() : " WHERE signature NOT IN (" + present + ")"));
  }

  std::string target_;
  std::string temp_;
  std::unique_ptr<RemovedOnSignal> temp_cleanup_;  // of temp_
  Db db_;
  int32_t lists_left_;
  int64_t list_number_ = 0;
  int64_t row_number_ = 0;
  std::vector<int64_t> ancestors_;  // `row` of the rows above the current one
  std::vector<ListShape> shapes_;
  std::array<std::string, kColumnCount> cells_;  // UTF-8 of the row's cells, room reused
  std::array<bool, kColumnCount> empty_bound_{};  // the cell's parameter holds ''
  std::array<std::string_view, kColumnCount> utf8_;  // the row's cells as stored
  std::unique_ptr<IndexBuilder> index_;
  std::unique_ptr<Stmt> insert_list_;
  std::unique_ptr<Stmt> insert_column_;
  std::unique_ptr<Stmt> insert_row_;
  bool carry_notes_ = false;
  std::string notes_sql_;
};

}  // namespace

bool IsSqliteHead(std::string_view head) { return head.substr(0, kSqliteMagic.size()) == kSqliteMagic; }

bool IsSqliteFile(const std::string& path) {
  // Only a regular file can be looked at and then read again from its start.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && IsSqliteHead(std::string_view(head, sizeof head));
}

std::unique_ptr<TVTLists> ReadSqliteFilmList(const std::string& path) {
  return Reader(path).Read();
}

namespace {

class SqliteStream final : public SqliteFilmListStream {
 public:
  explicit SqliteStream(const std::string& path) : path_(path), reader_(path) {
    reader_.Open();
    check_ = std::make_unique<IntegrityCheck>(path);
    // A damaged database is named so, whatever else its damage led to.
    try {
      heads_ = reader_.ReadHeads();
      playable_ = reader_.Survey();
    } catch (...) {
      check_->Wait();
      throw;
    }
  }

  bool Playable() const override { return playable_; }
  const TVTLists& Lists() const override { return *heads_; }
  int64_t AllRows(int32_t list) const override {
    return reader_.AllRows(static_cast<size_t>(list));
  }

  void Play(filmfiles::FilmListWriter& writer, void (*each_row)()) override {
    if (!playable_) throw std::logic_error("SqliteStream: not playable");
    try {
      reader_.PlayRows(writer, each_row);
    } catch (...) {
      check_->Wait();
      throw;
    }
    check_->Wait();
    writer.Commit();
  }

  std::unique_ptr<TVTLists> Load() override {
    check_->Wait();
    return Reader(path_).Read(true);
  }

 private:
  const std::string path_;
  Reader reader_;
  std::unique_ptr<IntegrityCheck> check_;
  std::unique_ptr<TVTLists> heads_;
  bool playable_ = false;
};

}  // namespace

std::unique_ptr<SqliteFilmListStream> OpenSqliteStream(const std::string& path) {
  return std::make_unique<SqliteStream>(path);
}

std::unique_ptr<TVTLists> ReadSqliteImage(const std::string& image, const std::string& name) {
  return Reader(name, &image).Read();
}

std::unique_ptr<filmfiles::FilmListWriter> OpenSqliteWriter(const std::string& path,
                                                            const std::string& author,
                                                            int32_t list_count) {
  return std::make_unique<SqliteWriter>(path, author, list_count);
}

void WriteSqliteFilmList(const TVTLists& lists, const std::string& path) {
  const auto writer = OpenSqliteWriter(path, lists.Autor, lists.ListCount());
  filmfiles::WriteFilmList(*writer, lists);
}

}  // namespace vlftool
