// A film list as an SQLite database, both ways, for people who query their
// catalogue with SQL and keep notes of their own beside it.
//
// Schema version 2 (PRAGMA user_version = 2; PRAGMA application_id =
// kSqliteApplicationId marks a database vlftool wrote). Texts are UTF-8.
//   film_list(author)                      one row
//   lists(list INTEGER PRIMARY KEY, name, max_id)          list numbers from 1
//   columns(list, col, name, width, type, pattern, extra_text,
//           names_with_dot, second_names)  col 0 to 21, PRIMARY KEY(list, col)
//   rows(row INTEGER PRIMARY KEY, list, id, group_id, parent, c0 ... c21)
//       `row` orders the rows (depth-first pre-order as the film list has
//       them); `parent` is the `row` of the parent row, NULL at the top
//       level, and must come before the child. NULL `id`: the next free ID;
//       NULL `group_id`: the parent's ID (-1 at the top level). Cells are
//       NOT NULL DEFAULT ''.
//   rows_fts                               FTS5 over the cells of named
//       columns but the description (external content: rows; columnsize=0,
//       which version 1 did not have), kept current by triggers for edits
//       made later
//   notes(signature PRIMARY KEY, owned, watched, lent_to, shelf, rating,
//         comment)                         the user's own; vlftool creates it
//       empty and then only carries it, as it is, into the next edition
//   list_<n>                               a view per list: row, ID, parent_ID,
//       the named columns under their names, the notes of the row's signature
//   notes_orphans                          a view: notes whose signature no
//       row has any longer
//
// A database is untrusted input: it is opened read-only, with
// trusted_schema off, SQLITE_DBCONFIG_DEFENSIVE, triggers, views and
// extension loading off, `PRAGMA quick_check` first, and only the tables
// above are read, with plain SELECTs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

namespace vlftool {

inline constexpr int kSqliteSchemaVersion = 2;
// The oldest version this vlftool reads (1: the full-text index kept each
// row's token counts; the tables it reads are those of version 2).
inline constexpr int kSqliteOldestSchemaVersion = 1;
// "VLFT": what `PRAGMA application_id` holds in a database vlftool wrote.
inline constexpr int32_t kSqliteApplicationId = 0x564C4654;

// True when `head` (a file's first bytes) starts as an SQLite database does:
// "SQLite format 3" and a NUL.
bool IsSqliteHead(std::string_view head);
// The same for a file's content; false for a file that cannot be read and
// for one that is not a regular file (a pipe would lose the bytes looked at).
bool IsSqliteFile(const std::string& path);

// Reads the film list a database holds: everything a film-list file holds
// comes back (author, lists, columns, rows with ID, GroupID and 22 cells in
// order), so a database vlftool wrote converts back to the same bytes.
// Throws VeskError naming the table, the row and why for a database that
// does not fit (a missing table or column, another schema version, a text
// CP1251 cannot hold, a parent that does not exist), and for one that is
// damaged or no database; nothing of it escapes then.
std::unique_ptr<TVTLists> ReadSqliteFilmList(const std::string& path);
// The same for a database's bytes in memory (standard input); `name` is only
// for messages.
std::unique_ptr<TVTLists> ReadSqliteImage(const std::string& image, const std::string& name);

// A database read as it is played, for a writer whose output appears only
// when it commits (a file replaced then): memory holds one row instead of
// the film list. Opening it checks what Read would before its rows (a
// misfit of the schema, the author, lists or columns throws as
// ReadSqliteFilmList does) and looks at where the rows are; its integrity
// check runs beside, on a connection of its own. A row that does not fit
// throws while played, naming the table, the row and why, as does a
// damaged database before the writer commits. A database whose rows are not
// in the tree's order (rows inserted later under an earlier row) is not
// Playable(): Load() reads it whole.
class SqliteFilmListStream {
 public:
  virtual ~SqliteFilmListStream() = default;

  virtual bool Playable() const = 0;
  // The lists without their rows: names, columns, and MaxID as the rows
  // leave it.
  virtual const TVTLists& Lists() const = 0;
  // The rows of list `list` (from 0), at any depth.
  virtual int64_t AllRows(int32_t list) const = 0;
  // Hands every list to `writer` (BeginList, each row in depth-first
  // pre-order, EndList) and commits it once the integrity check has passed;
  // `each_row`, when given, is called after each row. Once, when Playable().
  virtual void Play(filmfiles::FilmListWriter& writer, void (*each_row)() = nullptr) = 0;
  // The film list in memory, as ReadSqliteFilmList gives it.
  virtual std::unique_ptr<TVTLists> Load() = 0;
};

std::unique_ptr<SqliteFilmListStream> OpenSqliteStream(const std::string& path);

// A writer of a database at `path` (filmfiles::FilmListWriter): rows go in
// one transaction through prepared statements; the full-text index and the
// views are made at Commit(). The database is built as a temporary file in
// the target's folder and renamed over the target at Commit(), so a failure
// leaves an earlier database as it was. When the target is a database that
// vlftool wrote, its `notes` table (the user's columns and rows included)
// is carried into the new one; a target that is an SQLite database vlftool
// did not write is refused, to keep a user's own database from being lost.
std::unique_ptr<filmfiles::FilmListWriter> OpenSqliteWriter(const std::string& path,
                                                            const std::string& author,
                                                            int32_t list_count);

void WriteSqliteFilmList(const TVTLists& lists, const std::string& path);

}  // namespace vlftool
