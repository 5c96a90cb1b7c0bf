// Reads a film list back from the JSON that `vlftool dump` writes (the
// layout is in tools/json_layout.h, its writer in tools/json_writer.h), so that a list edited with jq or a
// script can be written as a film-list file again.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

class FileReader;

namespace vlftool {

// Reads the whole JSON document from `in`, as a stream: rows go into the film
// list as they arrive, so the memory used beyond the film list itself stays
// small whatever the size of the document. Object keys may come in any order;
// every key of the layout is required, and unknown or repeated keys are
// refused (a misspelt key would otherwise lose data silently).
//
// Everything round-trips: IDs, GroupIDs, MaxID, all 22 columns and cells, so
// that dumping a film-list file and reading the dump back gives the same
// film list and the same file when saved in the format it came from.
//
// Throws VeskError "JsonError" with the JSON path of the fault first, e.g.
// "$.Lists[0].Rows[3].Cells[5]: ...", when the input is not JSON, a value
// has the wrong type, an integer is outside 32 bits (Type: outside 0 to
// 255), a text holds a character CP1251 cannot hold, there are not exactly
// 22 columns or cells, or a RowCount differs from the number of top-level
// rows. Nothing of a refused document escapes.
std::unique_ptr<TVTLists> ReadJsonFilmList(std::istream& in);
// The same of the document in `file` from where it stands.
std::unique_ptr<TVTLists> ReadJsonFilmList(FileReader& file);

// A JSON film list read through its open file twice, as an XML film list's
// stream is: checked whole when made (the errors of ReadJsonFilmList, for
// the same documents; nothing kept but the heads and the counts of rows),
// then read again for each Play, each row handed on as it is read, so that
// memory holds a row, not the list. Playing needs Playable(): every row's
// ID, GroupID and Cells come before its Children, as dump writes them; a
// document whose rows have their keys in another order can only be loaded
// whole. The keys of the film list and of its lists may come in any order.
//
// Made to be read `once`, for a writer whose output appears only when it
// commits, it reads only up to the first list's rows when the document
// gives its author and that list's head there, as dump writes them
// (ReadOnce()): Lists() then holds that one list, whose rows are not counted
// yet, and PlayOnce reads the document once, checking it as it plays.
class JsonFilmListStream {
 public:
  // Checks the document in `file` from where it stands (only its head with
  // `once`); throws as ReadJsonFilmList does.
  explicit JsonFilmListStream(std::unique_ptr<FileReader> file, bool once = false);
  ~JsonFilmListStream();
  JsonFilmListStream(const JsonFilmListStream&) = delete;
  JsonFilmListStream& operator=(const JsonFilmListStream&) = delete;

  bool Playable() const { return playable_; }
  // Whether only the head is read so far, to be played by PlayOnce.
  bool ReadOnce() const { return once_; }
  // The author and the lists with their columns and MaxID, no rows.
  const TVTLists& Lists() const { return *heads_; }
  // The rows of list `l` at any depth (not while ReadOnce()).
  int64_t AllRows(int32_t l) const { return all_rows_.at(static_cast<size_t>(l)); }

  // Every list to `writer`, then writer.Commit(); `each_row`, when given, is
  // called after each row. Only when Playable() and not ReadOnce().
  void Play(filmfiles::FilmListWriter& writer, void (*each_row)() = nullptr);
  // While ReadOnce(): the document read once, checked as its first list is
  // played to `writer`, made for one list (the stated RowCount its rows until
  // the list's end proves it); commits it and returns true when that is the
  // film list. Returns false, having committed nothing, when the document
  // has more lists or a row whose Children come before its other keys: it
  // has been checked whole then, as if made without `once`, and `writer`
  // must be dropped. Throws ReadJsonFilmList's errors first, then what the
  // writer threw. Otherwise the same as Play.
  bool PlayOnce(filmfiles::FilmListWriter& writer, void (*each_row)() = nullptr);
  // While ReadOnce(): checks the rest of the document, so that it is played
  // twice as if made without `once`.
  void CheckAll();
  // Whether PlayOnce threw reading the document (not the writer's error).
  bool InputFailed() const { return input_failed_; }
  // The film list in memory instead, as ReadJsonFilmList gives it.
  std::unique_ptr<TVTLists> Load();

 private:
  void Check();
  template <typename Sax>
  void Checked(Sax& check);

  std::unique_ptr<FileReader> file_;
  uint64_t start_;
  std::unique_ptr<TVTLists> heads_;
  std::vector<int64_t> top_rows_;
  std::vector<int64_t> all_rows_;
  bool playable_ = false;
  bool once_ = false;
  bool input_failed_ = false;
};

}  // namespace vlftool
