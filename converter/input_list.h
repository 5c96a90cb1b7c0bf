// The publisher's input list, read record by record: each record handed on
// once its cells are made (the converter writes it straight into the
// film-list file), in batches whose buffers are reused, or into the rows of
// an in-memory film list.
//
// The input list is line oriented: every record is a "<VeskList>" line and
// the six lines after it, taken by position (title, original title,
// signature, description, one unused line, and a line that becomes the
// current line). Consecutive records whose title equals the title of the last
// top-level row become that row's children.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"
#include "platform/line_reader.h"

class TLangs;

namespace converter {

// Markers: whole lines, byte for byte.
inline constexpr std::string_view kRecordMarker = "<VeskList>";
inline constexpr std::string_view kEndMarker = "</ListAll>";

// Cells the converter fills.
enum Cell : int {
  kTitle = 1,
  kOriginalTitle = 2,
  kVideo = 5,
  kAudio = 6,
  kSignature = 7,
  kLanguage = 8,
  kTranslator = 9,
  kDisc = 10,
  kDescription = 14,
  kKind = 17,
  kCompany = 18,
  kColour = 20,
};

// The text of a tag: from the position just after `open` as if `open` began
// the line, up to the first `close` anywhere in the line. Empty when `open`
// is absent, `close` is absent, or `close` stands too early.
std::string TagText(std::string_view line, std::string_view open, std::string_view close);

// "DVD-9" for "DVD-9"/"DVD9", else "DVD-5" for "DVD-5"/"DVD5", else "DVD-10"
// for "DVD-10"/"DVD10", else empty. Exact case.
std::string GetDiscType(std::string_view line);

// Text between the first "[" and the first "]"; empty when there is none or
// the "]" comes first. With a "]" and no "[", everything before the "]".
std::string GetBracketText(std::string_view line);

// The last record, when the input ended before its six lines did: it is
// still converted, its missing lines taken as empty ones.
struct CutRecord {
  int32_t number = 0;  // counted from 1
  std::string title;   // its title cell as converted
  int missing = 0;     // how many of its last lines were missing, 1 to 6
};

// The warning line (CP1251) about a record the input ended inside, naming
// the input, the record and its missing lines.
std::string CutRecordWarning(const std::string& input, const CutRecord& cut);
// The same for the new command line, in the user's language (UTF-8),
// without the input's name, which the line names before it.
std::string CutRecordNotice(const CutRecord& cut);

// One record as read, placed: its ID is the record counter from 0; GroupID
// is -1 for a group head, else the ID of the head it is a child of. The row
// a film-list writer takes, so records go to a writer as they are.
using Record = filmfiles::RowRecord;

// Makes an analyser with the same dictionaries as another one, for a second
// thread.
using LangsMaker = std::function<std::unique_ptr<TLangs>()>;

// Turns a record's cells into the bytes a writer takes (appended to `out`),
// on whichever thread makes the record's cells, both threads at once; it may
// throw.
using RecordEncoder = std::function<void(const filmfiles::CellViews& cells, std::string& out)>;

// What the encoder made of a record, handed on with it: its bytes (valid
// during the call), or the exception it threw; neither when the record was
// not encoded (no encoder, or cells too long to be held a second time).
struct Encoded {
  bool done = false;
  std::string_view bytes;
  std::exception_ptr failure;
};

// Reads the records of one input list. It owns the state of the record loop:
// the line reader, the current line (the last line read that the loop tests
// against the markers), the group head and the record counter.
class InputListReader {
 public:
  // Bytes the streamed loop reads at a time, and about the size of the
  // blocks of lines it hands between its threads: about a hundred records,
  // small enough that both threads stay busy to the end and the ring holds
  // little, large enough that handing blocks on costs next to nothing.
  static constexpr size_t kBlockBytes = size_t{64} << 10;

  // `block_bytes` (tests): another size of the streamed loop's reads.
  explicit InputListReader(LineReader in, size_t block_bytes = kBlockBytes)
      : in_(std::move(in)), block_bytes_(block_bytes) {}

  // Searches the first "<VeskList>" line; false when the input holds none.
  bool FindFirstRecord();

  // The record loop, from a current line that is "<VeskList>" to a
  // "</ListAll>" line between records or the end of the input. Each record
  // is handed to `record` in input order, a group head before its children;
  // nothing of it is kept after that but the head's title. `langs` (may be
  // null) fills the description cells; `progress` is called with the record
  // counter at every tenth record. Returns the number of records read.
  //
  // The input is read in blocks of whole lines, a few blocks ahead of the
  // records handed on (their buffers reused). Whichever thread is free
  // splits a block into lines and, once this thread has told which lines
  // make which record, makes the records' cells: this one, or with `langs`
  // and `more_langs` a second thread with an analyser of its own that it
  // gets from `more_langs` (the same dictionaries as `langs`). What `record`
  // and `progress` see, and which exception ends the loop, is what reading,
  // analysing and handing on one record after the other gives: every record
  // before the one that failed is handed on first. Both callbacks and
  // `langs` are used on the calling thread only.
  int32_t ReadRecords(TLangs* langs, const std::function<void(const Record&)>& record,
                      const std::function<void(int32_t)>& progress,
                      const LangsMaker& more_langs = {});
  // The same, each record handed on with what `encode` made of it beside
  // its cells (so the calling thread only writes the bytes). A failure of
  // `encode` does not end the loop: it goes to `record` with its record.
  int32_t ReadRecords(TLangs* langs,
                      const std::function<void(const Record&, const Encoded&)>& record,
                      const std::function<void(int32_t)>& progress, const LangsMaker& more_langs,
                      const RecordEncoder& encode);
  // The same loop building the in-memory film list, reading line by line:
  // rows go into `list`.
  int32_t ReadRecords(TVTList& list, TLangs* langs, const std::function<void(int32_t)>& progress);

  // After ReadRecords: the last record, when the input ended inside it.
  const std::optional<CutRecord>& Cut() const { return cut_; }
  // Characters of the lines read that CP1251 cannot hold (a UTF-8 input),
  // and the line (from 1) of the first of them, 0 when none.
  size_t Unmappable() const { return in_.Unmappable() + unmappable_; }
  size_t FirstUnmappableLine() const {
    return in_.FirstUnmappableLine() != 0 ? in_.FirstUnmappableLine() : first_unmappable_line_;
  }
  // How far the loop has come in the input, in bytes: for the share read.
  uint64_t BytesTaken() const { return taken_; }

 private:
  class Order;

  // Reads the six lines of one record (the marker is already read): its
  // four kept lines (title, original title, signature, description) are
  // appended to `text` and the end of each to `ends`; returns its ID.
  int32_t ReadRecordLines(std::string& text, std::vector<size_t>& ends,
                          const std::function<void(int32_t)>& progress);

  LineReader in_;
  size_t block_bytes_;
  std::string current_;
  TvtRow* head_ = nullptr;  // the row most recently placed at top level (film list)
  uint32_t counter_ = 0;    // wraps rather than overflowing past 2^31 records
  std::optional<CutRecord> cut_;
  // Of the lines the streamed loop split in blocks (those read line by line
  // are the line reader's).
  size_t unmappable_ = 0;
  size_t first_unmappable_line_ = 0;
  uint64_t taken_ = 0;  // bytes read up to the last record started
};

}  // namespace converter
