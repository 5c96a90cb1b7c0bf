// The binary film-list file, format "vlf v2.1".
//
// All integers are 32-bit signed little-endian. A string is a 4-byte length
// and that many bytes (no terminator). A number string is a string holding
// the decimal form of a 32-bit integer ("0", "17", "-1").
//
//   file   = magic "vlf v2.1" (8 bytes), Autor:string, list count:int32, list*
//   list   = Name:string, top-level row count:int32, column[21], row*
//   column = Name:string, Type:byte, ExtraText:string, Pattern:string,
//            NamesWithDot:byte (0/1), SecondNames:byte (0/1)
//   row    = ID:numstr, GroupID:numstr, cell[21]:string, child count:numstr,
//            row* (the children, each followed by its own children)
//
// Column 21, cell 21, Width and the image store are not stored. In cells
// (only there) CR LF is written as "<br>" and "<br>" read back as CR LF.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filmfiles/filmlist_serializer.h"
#include "filmfiles/filmlist_writer.h"
#include "platform/atomic_file_writer.h"
#include "platform/file_reader.h"

// Magic and layout constants of the format.
namespace vlf {
inline constexpr std::string_view kMagic = "vlf v2.1";
// The length in front of every string, and the size of every other integer.
inline constexpr size_t kLengthBytes = 4;
// A child count not known yet when its row is written: the number string
// "0", its digit set (or the string widened) once the row's group ends.
inline constexpr std::string_view kUnsetChildCount = "0";
inline constexpr size_t kUnsetChildCountBytes = kLengthBytes + kUnsetChildCount.size();
// Smallest possible records, used to reject counts the file cannot hold.
inline constexpr uint64_t kMinColumnBytes = kLengthBytes + 1 + kLengthBytes + kLengthBytes + 1 + 1;
inline constexpr uint64_t kMinRowBytes =
    3 * (kLengthBytes + 1) + kStoredColumns * kLengthBytes;
inline constexpr uint64_t kMinListBytes =
    kLengthBytes + kLengthBytes + kStoredColumns * kMinColumnBytes;

// "<br>" <-> CR LF, both working from the left.
std::string CellToFile(std::string_view cell);
std::string CellFromFile(std::string_view stored);

// What the first reading of a FilmListStream found of a list.
struct ListSummary {
  std::string name;
  std::vector<std::string> column_names;  // of every column, as Load gives them
  int32_t max_id = 0;
  int64_t all_rows = 0;  // at any depth
};

// A binary film list handed to a writer without building it: memory holds
// one row and one list head, whatever the size of the file. Opening it reads
// the file whole with every check of Load, so a damaged file throws (as Load
// does) before any writer hears of it, and notes the author, counts each
// list's rows and finds its MaxID, which come before the rows. Play then
// reads it again through the same open file and hands the writer what Load
// would have built: each list's head (name, 22 columns, MaxID) and its rows
// in depth-first pre-order, their cells valid during the call.
class FilmListStream {
 public:
  // Reads the open `file` (positioned at its start) from now on.
  explicit FilmListStream(std::unique_ptr<FileReader> file);
  ~FilmListStream();
  FilmListStream(const FilmListStream&) = delete;
  FilmListStream& operator=(const FilmListStream&) = delete;

  // Every list to `writer`, then writer.Commit(); `each_row`, when given, is
  // called after each row.
  void Play(filmfiles::FilmListWriter& writer, void (*each_row)() = nullptr);
  // The film list in memory instead, as Load gives it.
  std::unique_ptr<TVTLists> Load();
  // What opening found, known before Play: the author, and every list in
  // file order (for a writer that needs all lists' columns before the first
  // row).
  const std::string& Author() const;
  const std::vector<ListSummary>& Lists() const;

  // The open file and what the first reading found.
  struct State {
    virtual ~State() = default;
    virtual void Play(filmfiles::FilmListWriter& writer, void (*each_row)()) = 0;
    virtual std::unique_ptr<TVTLists> Load() = 0;
    virtual const std::string& Author() const = 0;
    virtual const std::vector<ListSummary>& Lists() const = 0;
  };

 private:
  std::unique_ptr<State> state_;
};

class Encoder;

// Writes the format as a stream (see filmfiles::FilmListWriter): rows go
// to the file as they come, their child counts set when their top-level
// group ends; memory holds a group only for a target that cannot be
// patched. Opens the target as AtomicFileWriter does (`hold_direct` lets a
// list of unknown row count go to standard output or a device); throws as
// Save does.
class StreamWriter final : public filmfiles::FilmListWriter {
 public:
  StreamWriter(const std::string& path, const std::string& author, int32_t list_count,
               bool hold_direct = false);
  ~StreamWriter() override;

  void BeginList(const TVTList& head, int32_t rows = -1) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override;
  void Commit() override;

  // Encodes a row's cells as the file stores them, appending them to its
  // second argument, for EncodedRow(): they depend on nothing but the cells,
  // so any thread can encode them, also once the writer is gone. Throws as
  // Row() does for a text too long for the format.
  using CellEncoder = std::function<void(const filmfiles::CellViews&, std::string&)>;
  CellEncoder CellsEncoder() const;
  // Row() of a row whose cells CellsEncoder() gave.
  void EncodedRow(int32_t id, int32_t group_id, std::string_view cells, int32_t depth);

 private:
  struct Pending {
    size_t end;        // of the row's fields in the group's bytes (in the file, when direct_)
    int32_t children;  // its child count so far
  };
  void SendHead();
  void FlushGroup();
  // Row() and EncodedRow(): `fields` writes the row's fields but its child
  // count to the encoder it is given, `size` bytes or about.
  template <typename Fields>
  void PutRow(int32_t depth, size_t size, Fields&& fields);

  std::string path_;
  AtomicFileWriter out_;
  std::unique_ptr<Encoder> group_;  // the group's rows, without their child counts
  std::unique_ptr<Encoder> head_;   // everything else, sent at once
  std::vector<Pending> rows_;       // the group's rows in order
  std::vector<size_t> open_;        // rows_ index of the last row at each depth
  int32_t lists_left_;
  uint64_t count_at_ = 0;           // of the list's top-level row count
  int32_t expected_rows_ = -1;
  int32_t top_rows_ = 0;
  bool direct_;  // rows go straight to the file (see FlushGroup)
};
}  // namespace vlf

class TFilmListSerialiazerV2_1 : public TFilmListSerialiazer {
 public:
  // Checks every length and count against what remains of the file and
  // reports a damaged file (ErrorKind::kDamagedFile, naming file and offset)
  // instead of reading past its end. The magic is not checked. An ID,
  // GroupID or child count that is not a valid integer throws
  // "'%s' is not a valid integer value". For each list of N top-level rows,
  // OnProgress (when set) is called before rows step, 2*step, ... with the
  // values 1, 2, ..., where step = max(1, N / 100).
  std::unique_ptr<TVTLists> Load(const std::string& fileName) override;
  // Load from a file already open (at its start), read through it.
  std::unique_ptr<TVTLists> LoadFrom(FileReader& file);

  // Throws "Cannot create file %s", "Cannot open file %s" (existing file not
  // writable) or a write error; the target is then untouched.
  void Save(const std::string& fileName, const TVTLists& lists) override;
};
