#include "converter/input_list.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/langs.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/i18n.h"
#include "platform/one_line.h"

namespace converter {

namespace {

// line.find(tag) for a tag of two bytes or more, found by its second byte
// ("/" of a closing tag), which text holds far more rarely than a "<" or a
// letter: one library search for most lines. Inlined, as TagView, where the
// tags are constants: the compares unroll and no memcmp is called.
[[gnu::always_inline]] inline size_t FindTag(std::string_view line, std::string_view tag) {
  if (tag.size() < 2) return line.find(tag);
  for (size_t from = 1; from < line.size();) {
    const void* hit = memchr(line.data() + from, tag[1], line.size() - from);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - line.data()) - 1;
    if (line.size() - at < tag.size()) break;
    size_t i = 0;
    while (i < tag.size() && line[at + i] == tag[i]) ++i;
    if (i == tag.size()) return at;
    from = at + 2;
  }
  return std::string_view::npos;
}

// The texts a line gives, as views into it (or constants).

[[gnu::always_inline]] inline std::string_view TagView(std::string_view line, std::string_view open,
                                                      std::string_view close) {
  // A line mostly begins with its tag.
  if (!line.starts_with(open) && line.find(open) == std::string_view::npos) return {};
  const size_t end = FindTag(line, close);
  if (end == std::string_view::npos || end <= open.size()) return {};
  // The start does not follow an indented tag: what stands there is taken.
  return line.substr(open.size(), end - open.size());
}

std::string_view DiscTypeOf(std::string_view line) {
  // "DVD-9" or "DVD9" anywhere wins, else "DVD-5" or "DVD5", else "DVD-10"
  // or "DVD10". Six searches of the line would each stop at every "D" of
  // it; one pass over its "V"s sees every "DVD" and what follows it.
  bool nine = false, five = false, ten = false;
  for (size_t v = line.find('V', 1); v != std::string_view::npos; v = line.find('V', v + 1)) {
    if (line[v - 1] != 'D' || v + 1 >= line.size() || line[v + 1] != 'D') continue;
    std::string_view size = line.substr(v + 2);
    if (!size.empty() && size[0] == '-') size.remove_prefix(1);
    nine |= size.starts_with('9');
    five |= size.starts_with('5');
    ten |= size.starts_with("10");
  }
  if (nine) return "DVD-9";
  if (five) return "DVD-5";
  if (ten) return "DVD-10";
  return {};
}

std::string_view BracketTextOf(std::string_view line) {
  // Positions count from 1 and an absent bracket is 0, so a "]" without "["
  // yields everything before the "]".
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  const int64_t p = open == std::string_view::npos ? 0 : static_cast<int64_t>(open) + 1;
  const int64_t q = close == std::string_view::npos ? 0 : static_cast<int64_t>(close) + 1;
  const int64_t length = q - p - 1;
  if (length <= 0) return {};
  return line.substr(static_cast<size_t>(p), static_cast<size_t>(length));
}

// The lines of a record that give its cells, in this order; the marker, the
// fifth line and the sixth are not kept.
enum KeptLine : size_t { kTitleLine, kOriginalLine, kSignatureLine, kDescriptionLine, kKeptLines };
using RecordLines = std::array<std::string_view, kKeptLines>;

// The cells of a record that its lines give by themselves, as views into the
// lines (or constants); every other cell empty.
void ParseCells(const RecordLines& lines, filmfiles::CellViews& cells) {
  static constexpr std::string_view kFilm = "Film";
  static constexpr std::string_view kMusic = "Music";
  static constexpr std::string_view kMusicTitle = "[music]";
  cells = {};
  cells[kTitle] = TagView(lines[kTitleLine], "<nameR>", "</nameR>");
  cells[kOriginalTitle] = TagView(lines[kOriginalLine], "<nameO>", "</nameO>");
  cells[kKind] = kFilm;
  if (cells[kTitle] == kMusicTitle) {
    cells[kTitle] = cells[kOriginalTitle];
    cells[kKind] = kMusic;
  }
  if (cells[kTitle].empty())
    cells[kTitle] = cells[kOriginalTitle];
  else if (cells[kOriginalTitle].empty())
    cells[kOriginalTitle] = cells[kTitle];
  cells[kSignature] = TagView(lines[kSignatureLine], "<sign>", "</sign>");
  const std::string_view description = lines[kDescriptionLine];
  cells[kDescription] = TagView(description, "<obz>", "</obz>");
  cells[kDisc] = DiscTypeOf(description);
  cells[kVideo] = BracketTextOf(description);
  cells[kColour] = "00FFFFFF";
}

// The cells the analysis of a description fills, in this order.
constexpr std::array<Cell, 4> kFoundCells = {kAudio, kLanguage, kTranslator, kCompany};

// Appends the texts of the cells the analysis of `description` fills to
// `found`, and the end of each to `ends`.
void AnalyseDescription(TLangs& langs, std::string_view description, std::string& found,
                        std::vector<size_t>& ends) {
  langs.Analyse(description);
  std::array<size_t, kFoundCells.size()> at;
  langs.AppendAudio(found);
  at[0] = found.size();
  langs.AppendLanguages(found);
  at[1] = found.size();
  found += langs.Translators();
  at[2] = found.size();
  found += langs.Manufacturers();
  at[3] = found.size();
  langs.Reset();
  ends.insert(ends.end(), at.begin(), at.end());
}

// Records with the title of the record before them form a group under the
// first of them (its head): the streamed loops give each record its GroupID.
class GroupHeads {
 public:
  // The GroupID of the record that follows: its head's ID, or -1 when it
  // starts a group itself.
  int32_t GroupOf(int32_t id, std::string_view title) {
    if (any_ && title_ == title) return head_id_;
    title_ = title;
    head_id_ = id;
    any_ = true;
    return -1;
  }

 private:
  std::string title_;
  int32_t head_id_ = -1;
  bool any_ = false;
};

}  // namespace

std::string TagText(std::string_view line, std::string_view open, std::string_view close) {
  return std::string(TagView(line, open, close));
}

std::string GetDiscType(std::string_view line) { return std::string(DiscTypeOf(line)); }

std::string GetBracketText(std::string_view line) { return std::string(BracketTextOf(line)); }

bool InputListReader::FindFirstRecord() {
  current_ = in_.ReadLine();
  while (current_ != kRecordMarker) {
    if (in_.AtEnd()) return false;
    current_ = in_.ReadLine();
  }
  return true;
}

namespace {

// The texts of `count` pieces of `text` that follow one another, of which
// `ends` holds the ends (offsets into `text`), for the group of them
// numbered `index`.
template <size_t count>
std::array<std::string_view, count> Pieces(std::string_view text, const std::vector<size_t>& ends,
                                           size_t index) {
  std::array<std::string_view, count> pieces;
  size_t start = index == 0 ? 0 : ends[index * count - 1];
  for (size_t i = 0; i < count; ++i) {
    const size_t end = ends[index * count + i];
    pieces[i] = text.substr(start, end - start);
    start = end;
  }
  return pieces;
}

// What the record loop asks of a line: whether it is one of the markers.
enum LineKind : uint8_t { kOtherLine, kMarkerLine, kEndLine };

// A record whose lines began in an earlier block than the one it ends in.
constexpr uint32_t kJoined = UINT32_MAX;

// A block of the input on its way from the file to the record callback: the
// reading thread reads it, a lane (that thread or a second one) splits it
// into lines, the reading thread tells which lines make which record, a lane
// makes their cells, the reading thread hands them on. Every buffer keeps
// its room for the next block.
struct Batch {
  // Read by the reading thread: bytes of whole lines; or none, and the input
  // has ended, or reading failed here.
  LineBlock block;
  bool input_ended = false;
  std::exception_ptr read_failure;
  // Split by a lane.
  BlockLines split;
  std::vector<LineKind> kinds;  // of each line
  // Ordered by the reading thread: the records whose last line is in this
  // block, the index in `split.lines` of each one's title line, or kJoined
  // for the one (the first) whose lines began in an earlier block: its kept
  // lines are `joined`, views into `joined_text` or `split`.
  std::vector<int32_t> ids;
  std::vector<uint32_t> firsts;
  std::string joined_text;
  std::array<std::string_view, 4> joined;
  // Made by a lane: the cells (views into the lines, `found` or constants).
  std::vector<filmfiles::CellViews> cells;
  std::string found;  // the texts of the cells the analysis fills
  std::vector<size_t> found_ends;
  size_t made = 0;             // records whose cells are made
  std::exception_ptr failure;  // what stopped the lane at record `made`, if anything
  // With an encoder, what it made of each record made: the bytes of those
  // encoded back to back, the end of each record's (an unencoded record's
  // ends where the one before does), and its failures in record order.
  std::string encoded;
  std::vector<size_t> encoded_ends;
  std::vector<bool> encoded_done;
  std::vector<std::pair<size_t, std::exception_ptr>> encode_failures;

  size_t Count() const { return ids.size(); }
  // Ready for the next block.
  void Clear() {
    input_ended = false;
    read_failure = nullptr;
    ids.clear();
    firsts.clear();
  }
  // The kept lines of record `i`; those past the end of the input empty.
  RecordLines LinesOf(size_t i) const {
    if (firsts[i] == kJoined) return joined;
    const std::string_view* const line = split.lines.data() + firsts[i];
    if (firsts[i] + kKeptLines <= split.lines.size()) return {line[0], line[1], line[2], line[3]};
    RecordLines lines;
    for (size_t j = 0; firsts[i] + j < split.lines.size(); ++j) lines[j] = line[j];
    return lines;
  }
};

// Splits the block of `batch` into lines and tells the markers among them.
void SplitBlock(Batch& batch, bool decode_utf8) {
  SplitLines(batch.block.Bytes(), decode_utf8, batch.split);
  batch.kinds.resize(batch.split.lines.size());
  for (size_t i = 0; i < batch.kinds.size(); ++i) {
    const std::string_view line = batch.split.lines[i];
    // Both markers are ten bytes long; few other lines are.
    static_assert(kRecordMarker.size() == kEndMarker.size());
    batch.kinds[i] = line.size() != kRecordMarker.size() ? kOtherLine
                     : line == kRecordMarker             ? kMarkerLine
                     : line == kEndMarker                ? kEndLine
                                                         : kOtherLine;
  }
}

// A record whose cells hold more than this many bytes is not encoded ahead:
// its bytes go from its lines to the writer, and a long description is not
// held once more.
constexpr size_t kMostEncodedBytes = size_t{256} << 10;

// Encodes the records of `batch` whose cells are made.
void EncodeRecords(Batch& batch, const RecordEncoder& encode) {
  batch.encoded.clear();
  batch.encoded_ends.clear();
  batch.encoded_done.clear();
  batch.encode_failures.clear();
  for (size_t i = 0; i < batch.made; ++i) {
    const filmfiles::CellViews& cells = batch.cells[i];
    size_t bytes = 0;
    for (const std::string_view cell : cells) bytes += cell.size();
    const bool encoded = bytes <= kMostEncodedBytes;
    if (encoded) {
      const size_t size = batch.encoded.size();
      try {
        encode(cells, batch.encoded);
      } catch (...) {
        batch.encoded.resize(size);
        batch.encode_failures.emplace_back(i, std::current_exception());
      }
    }
    batch.encoded_ends.push_back(batch.encoded.size());
    batch.encoded_done.push_back(encoded);
  }
}

// Makes the cells of the records of `batch`, analysing their descriptions
// when `langs` is given, and encodes them with `encode`, when given; stops
// at the first failure of the analysis.
void MakeCells(Batch& batch, TLangs* langs, const RecordEncoder* encode) {
  batch.cells.resize(batch.Count());
  batch.found.clear();
  batch.found_ends.clear();
  batch.failure = nullptr;
  for (batch.made = 0; batch.made < batch.Count(); ++batch.made) {
    const RecordLines lines = batch.LinesOf(batch.made);
    ParseCells(lines, batch.cells[batch.made]);
    if (langs == nullptr) continue;
    try {
      AnalyseDescription(*langs, lines[kDescriptionLine], batch.found, batch.found_ends);
    } catch (...) {
      langs->Reset();
      batch.failure = std::current_exception();
      break;
    }
  }
  if (langs != nullptr) {
    // `found` is complete: its texts stay where they are.
    for (size_t i = 0; i < batch.made; ++i) {
      const auto texts = Pieces<kFoundCells.size()>(batch.found, batch.found_ends, i);
      for (size_t c = 0; c < kFoundCells.size(); ++c) batch.cells[i][kFoundCells[c]] = texts[c];
    }
  }
  if (encode != nullptr) EncodeRecords(batch, *encode);
}

// The batches between reading and handing on, numbered in input order
// (number n in place n % kBatches), and the second lane when there is one.
// The reading thread reads blocks while there is room, orders them once
// split and hands them on once their cells are made, all in order; a lane
// that is free splits the oldest block not taken for splitting, or makes the
// cells of the oldest ordered batch not taken for that. Each lane works on
// whole blocks, so little of what one thread wrote is read by the other.
class RecordRing {
 public:
  static constexpr size_t kBatches = 8;

  // With `more_langs`, a second thread can work as a lane, with an analyser
  // that it makes so (and only the reading thread does when that fails).
  // `encode` (may be null) encodes each batch's records.
  RecordRing(const LangsMaker* more_langs, const RecordEncoder* encode, bool decode_utf8)
      : more_langs_(more_langs), encode_(encode), decode_utf8_(decode_utf8) {}
  // Stops the second lane once its task is done.
  ~RecordRing() {
    Update([this] { stop_ = true; });
    if (lane_.joinable()) lane_.join();
  }
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // The reading thread's side.
  // Starts the second lane, if there is to be one, once a second block of
  // lines is read (not the end of the input after the first): making its
  // analyser takes a while and memory, not worth it for a block alone.
  void StartSecondLane() {
    if (more_langs_ == nullptr || filled_ <= 1 || lane_.joinable()) return;
    try {
      lane_ = std::thread([this] { Work(*more_langs_); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on processes): the reading thread
      // does every task, to the same result.
      more_langs_ = nullptr;
    }
  }
  bool Room() const { return filled_ - handed_ < kBatches; }
  Batch& ToFill() { return batches_[filled_ % kBatches]; }
  void Filled() {
    Update([this] { ++filled_; });
  }
  // The next batch to order, once split.
  Batch* ToOrder() {
    std::lock_guard lock(mutex_);
    return ordered_ < filled_ && split_[ordered_ % kBatches] ? &batches_[ordered_ % kBatches]
                                                             : nullptr;
  }
  // The batch ToOrder() gave is ordered: its cells may be made. With
  // `last`, no later block is: those read are left alone.
  void Ordered(bool last) {
    Update([&] {
      split_[ordered_++ % kBatches] = false;
      finished_ = finished_ || last;
    });
  }
  bool AllHanded() const { return handed_ == ordered_; }
  // The oldest batch not handed on, when its cells are made.
  Batch* Oldest() {
    std::lock_guard lock(mutex_);
    return handed_ < ordered_ && made_[handed_ % kBatches] ? &batches_[handed_ % kBatches] : nullptr;
  }
  void Handed() {
    std::lock_guard lock(mutex_);
    made_[handed_ % kBatches] = false;
    ++handed_;
  }
  // How often a task was done or the state changed; WaitForChange(n) waits
  // until that is more than `n`.
  uint64_t Changes() {
    std::lock_guard lock(mutex_);
    return changes_;
  }
  void WaitForChange(uint64_t seen) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return changes_ != seen; });
  }
  // Does one task a lane may do, splitting first (what the reading thread
  // waits for to order); false when there is none.
  bool WorkOnce(TLangs* langs) { return Do(Take(true), langs); }

  const RecordEncoder* Encoder() const { return encode_; }

 private:
  struct Task {
    Batch* batch = nullptr;
    bool split = false;  // else make its cells
  };

  // Changes the state the two threads share, then wakes the other one.
  template <typename Change>
  void Update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
      ++changes_;
    }
    changed_.notify_all();
  }

  // The oldest batch to split or to make the cells of, `split_first` or
  // not; none. With the lock held.
  Task TakeLocked(bool split_first) {
    const bool can_split = !finished_ && split_taken_ < filled_;
    const bool can_make = made_taken_ < ordered_;
    if (can_split && (split_first || !can_make))
      return {&batches_[split_taken_++ % kBatches], true};
    if (can_make) return {&batches_[made_taken_++ % kBatches], false};
    return {};
  }
  Task Take(bool split_first) {
    std::lock_guard lock(mutex_);
    return TakeLocked(split_first);
  }
  bool Do(const Task& task, TLangs* langs) {
    if (task.batch == nullptr) return false;
    const auto place = static_cast<size_t>(task.batch - batches_.data());
    if (task.split) {
      SplitBlock(*task.batch, decode_utf8_);
      Update([&] { split_[place] = true; });
    } else {
      MakeCells(*task.batch, langs, encode_);
      Update([&] { made_[place] = true; });
    }
    return true;
  }

  // The second lane: the cells of the oldest batch first, which the reading
  // thread waits for to hand on.
  void Work(const LangsMaker& more_langs) {
    std::unique_ptr<TLangs> langs;
    try {
      langs = more_langs();
    } catch (...) {
    }
    if (langs == nullptr) return;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          if (stop_) return true;
          task = TakeLocked(false);
          return task.batch != nullptr;
        });
        if (stop_ && task.batch == nullptr) return;
      }
      Do(task, langs.get());
    }
  }

  const LangsMaker* more_langs_;
  const RecordEncoder* encode_;
  const bool decode_utf8_;
  std::array<Batch, kBatches> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Batch numbers: filled_ >= split_taken_, filled_ >= ordered_ >=
  // made_taken_, ordered_ >= handed_. filled_, ordered_ and handed_ change on
  // the reading thread only (which reads them unlocked).
  size_t filled_ = 0;
  size_t split_taken_ = 0;
  size_t ordered_ = 0;
  size_t made_taken_ = 0;
  size_t handed_ = 0;
  uint64_t changes_ = 0;
  std::array<bool, kBatches> split_{};  // per place: its block is split, not yet ordered
  std::array<bool, kBatches> made_{};   // per place: its batch's cells are made
  bool finished_ = false;  // no block after the last one ordered is needed
  bool stop_ = false;
  std::thread lane_;
};

}  // namespace

// The streamed loop's record loop over the lines of split blocks, block by
// block: the loop of the film-list ReadRecords below, on line numbers and
// the kinds of lines, waiting for the next block where that loop would read
// a line past the block's end. A record whose lines begin in one block and
// end in a later one goes with the later block; its lines in earlier blocks
// are copied, the rest viewed where they are.
class InputListReader::Order {
 public:
  Order(InputListReader& reader, const std::function<void(int32_t)>& progress)
      : reader_(reader), progress_(progress) {
    // The current line is the first marker, read line by line, and the
    // blocks begin after it.
    next_first_ = reader.in_.LinesHandedOut();
    line_ = next_first_ - 1;
    kind_ = kMarkerLine;
  }

  // Orders the lines of `batch`, which is split: the records that end in it
  // go into it. False once the list has ended; `failure` then holds a
  // failure of reading the input, if it ended so. Throws what `progress`
  // throws.
  bool Block(Batch& batch) {
    const uint64_t first = next_first_;
    const uint64_t end = first + batch.split.lines.size();
    next_first_ = end;
    if (batch.read_failure) {
      // A record whose lines were being taken is not handed on.
      failure_ = batch.read_failure;
      return false;
    }
    const bool last = batch.input_ended || batch.block.EndsInput() || batch.split.input_ends;
    // The kind of line `i`, not before this block; a line past the end of
    // the input is empty.
    const auto kind = [&](uint64_t i) { return i < end ? batch.kinds[i - first] : kOtherLine; };
    for (;;) {
      switch (step_) {
        case Step::kEndOrLast:  // the end marker, or the last line, ends the list
          if (line_ >= end && !last) return Wait(batch, first, end);
          kind_ = kind(line_);
          if (kind_ == kEndLine) return Done(batch, first, line_);
          step_ = Step::kLast;
          [[fallthrough]];
        case Step::kLast:
          if (line_ + 1 >= end) {
            if (last) return Done(batch, first, line_);
            return Wait(batch, first, end);
          }
          if (kind_ == kMarkerLine) {
            StartRecord();
          } else {
            ++line_;
            step_ = Step::kEndOrLast;
          }
          break;
        case Step::kMarker:  // after a record: another one at once?
          if (line_ >= end && !last) return Wait(batch, first, end);
          if (kind(line_) == kMarkerLine) {
            StartRecord();
          } else {
            ++line_;
            step_ = Step::kEndOrLast;
          }
          break;
        case Step::kRecord:
          if (!TakeRecord(batch, first, end, last)) return Wait(batch, first, end);
          line_ += 6;
          step_ = Step::kMarker;
          break;
      }
    }
  }

  const std::exception_ptr& Failure() const { return failure_; }

 private:
  // Where the loop stands at line `line_`: about to test it for the end
  // (the marker was tested for a line read before this block: `kind_`), or
  // whether another follows, or whether it starts a record; or taking the
  // six lines after it.
  enum class Step { kEndOrLast, kLast, kMarker, kRecord };

  void StartRecord() {
    const auto id = static_cast<int32_t>(reader_.counter_);
    ++reader_.counter_;
    if (reader_.counter_ % 10 == 0 && progress_)
      progress_(static_cast<int32_t>(reader_.counter_));
    id_ = id;
    copied_ = 0;
    text_.clear();
    step_ = Step::kRecord;
  }

  // Takes the lines of the record at `line_` in the block of lines [first,
  // end): true when it ended there and is in the batch, false when it goes
  // on in the next block (its kept lines here copied).
  bool TakeRecord(Batch& batch, uint64_t first, uint64_t end, bool last) {
    const uint64_t title = line_ + 1;
    if (line_ + 6 >= end && !last) {
      for (uint64_t i = std::max(title + copied_, first); i < end && i < title + kKeptLines; ++i) {
        text_.append(batch.split.lines[i - first]);
        ends_[copied_++] = text_.size();
      }
      return false;
    }
    if (copied_ == 0 && title >= first) {
      batch.firsts.push_back(static_cast<uint32_t>(title - first));
    } else {
      batch.joined_text.swap(text_);
      for (size_t j = 0; j < kKeptLines; ++j) {
        const uint64_t i = title + j;
        batch.joined[j] = {};
        if (j < copied_) {
          const size_t start = j == 0 ? 0 : ends_[j - 1];
          batch.joined[j] = std::string_view(batch.joined_text).substr(start, ends_[j] - start);
        } else if (i < end) {
          batch.joined[j] = batch.split.lines[i - first];
        }
      }
      batch.firsts.push_back(kJoined);
    }
    batch.ids.push_back(id_);
    // Lines past the end of the input are missing: no further record follows.
    if (line_ + 6 >= end) {
      const uint64_t present = end > title ? end - title : 0;
      filmfiles::CellViews cells;
      ParseCells(batch.LinesOf(batch.Count() - 1), cells);
      reader_.cut_ = CutRecord{static_cast<int32_t>(reader_.counter_), std::string(cells[kTitle]),
                               static_cast<int>(6 - present)};
    }
    return true;
  }

  // The lines of the block up to `last_read` are read (the rest never is):
  // their characters CP1251 cannot hold count.
  void Read(const Batch& batch, uint64_t first, uint64_t last_read) {
    for (const auto& [i, count] : batch.split.unmappable) {
      if (first + i > last_read) break;
      reader_.unmappable_ += count;
      if (reader_.first_unmappable_line_ == 0)
        reader_.first_unmappable_line_ = static_cast<size_t>(first + i + 1);
    }
  }
  bool Wait(const Batch& batch, uint64_t first, uint64_t end) {
    if (end > first) Read(batch, first, end - 1);
    return true;
  }
  bool Done(const Batch& batch, uint64_t first, uint64_t last_read) {
    if (last_read >= first) Read(batch, first, last_read);
    return false;
  }

  InputListReader& reader_;
  const std::function<void(int32_t)>& progress_;
  uint64_t next_first_;  // the number of the first line of the next block
  uint64_t line_;        // the number of the current line
  uint8_t kind_;         // the LineKind of the current line, once tested for the end
  Step step_ = Step::kLast;
  // The record whose lines are being taken: its ID, and its kept lines that
  // were in earlier blocks, copied back to back, with their ends.
  int32_t id_ = 0;
  size_t copied_ = 0;
  std::string text_;
  std::array<size_t, kKeptLines> ends_{};
  std::exception_ptr failure_;
};

int32_t InputListReader::ReadRecordLines(std::string& text, std::vector<size_t>& ends,
                                         const std::function<void(int32_t)>& progress) {
  const uint64_t past_end = in_.LinesPastEnd();
  const auto id = static_cast<int32_t>(counter_);
  ++counter_;
  taken_ = in_.BytesRead();
  if (counter_ % 10 == 0 && progress) progress(static_cast<int32_t>(counter_));

  const size_t text_size = text.size();
  const size_t ends_size = ends.size();
  try {
    for (size_t line = 0; line < kKeptLines; ++line) {
      in_.AppendLine(text);
      ends.push_back(text.size());
    }
  } catch (...) {
    text.resize(text_size);  // only whole records are kept
    ends.resize(ends_size);
    throw;
  }
  in_.ReadLine();
  current_ = in_.ReadLine();

  // Once the input has ended no further record follows.
  if (const auto missing = static_cast<int>(in_.LinesPastEnd() - past_end); missing > 0) {
    filmfiles::CellViews cells;
    ParseCells(Pieces<kKeptLines>(text, ends, ends.size() / kKeptLines - 1), cells);
    cut_ = CutRecord{static_cast<int32_t>(counter_), std::string(cells[kTitle]), missing};
  }
  return id;
}

int32_t InputListReader::ReadRecords(TLangs* langs,
                                     const std::function<void(const Record&)>& record,
                                     const std::function<void(int32_t)>& progress,
                                     const LangsMaker& more_langs) {
  return ReadRecords(
      langs, [&](const Record& r, const Encoded&) { record(r); }, progress, more_langs, {});
}

int32_t InputListReader::ReadRecords(
    TLangs* langs, const std::function<void(const Record&, const Encoded&)>& record,
    const std::function<void(int32_t)>& progress, const LangsMaker& more_langs,
    const RecordEncoder& encode) {
  RecordRing ring(langs != nullptr && more_langs ? &more_langs : nullptr,
                  encode ? &encode : nullptr, in_.DecodesUtf8());
  Order order(*this, progress);
  GroupHeads heads;
  // Hands on a batch whose cells are made (those made before a failure,
  // which is then thrown).
  const auto hand_on = [&](const Batch& batch) {
    const bool encoded = ring.Encoder() != nullptr;
    size_t failures = 0;
    Encoded bytes;
    for (size_t i = 0; i < batch.made; ++i) {
      const filmfiles::CellViews& cells = batch.cells[i];
      const int32_t id = batch.ids[i];
      if (encoded) {
        const size_t start = i == 0 ? 0 : batch.encoded_ends[i - 1];
        bytes.done = batch.encoded_done[i];
        bytes.bytes = std::string_view(batch.encoded).substr(start, batch.encoded_ends[i] - start);
        bytes.failure = nullptr;
        if (failures < batch.encode_failures.size() && batch.encode_failures[failures].first == i)
          bytes.failure = batch.encode_failures[failures++].second;
      }
      record(Record{id, heads.GroupOf(id, cells[kTitle]), cells}, bytes);
    }
    if (batch.failure) std::rethrow_exception(batch.failure);
  };

  std::exception_ptr failure;  // of reading, or of `progress`
  bool reading = true;
  bool ordering = true;
  for (;;) {
    const uint64_t changes = ring.Changes();
    while (const Batch* made = ring.Oldest()) {
      hand_on(*made);
      ring.Handed();
    }
    if (ordering) {
      if (Batch* batch = ring.ToOrder()) {
        taken_ = batch->block.EndOffset();
        try {
          ordering = order.Block(*batch);
          failure = order.Failure();
        } catch (...) {
          // The records ordered before are still made and handed on: an
          // earlier failure of theirs comes first.
          failure = std::current_exception();
          ordering = false;
        }
        ring.Ordered(!ordering);
        if (!ordering) reading = false;
        continue;
      }
    }
    if (reading && ring.Room()) {
      Batch& batch = ring.ToFill();
      batch.Clear();
      try {
        if (!in_.ReadBlock(batch.block, block_bytes_)) {
          batch.input_ended = true;
          reading = false;
        }
      } catch (...) {
        batch.read_failure = std::current_exception();
        reading = false;
      }
      ring.Filled();
      if (!batch.input_ended && !batch.read_failure) ring.StartSecondLane();
      continue;
    }
    if (!ordering && ring.AllHanded()) break;
    // Nothing to read, order or hand on: this thread does a lane's task,
    // or else waits for one to be done.
    if (!ring.WorkOnce(langs)) ring.WaitForChange(changes);
  }
  if (failure) std::rethrow_exception(failure);
  return static_cast<int32_t>(counter_);
}

int32_t InputListReader::ReadRecords(TVTList& list, TLangs* langs,
                                     const std::function<void(int32_t)>& progress) {
  Batch batch;  // of one record
  std::string text;
  std::vector<size_t> ends;
  while (current_ != kEndMarker && !in_.AtEnd()) {
    while (current_ == kRecordMarker) {
      text.clear();
      ends.clear();
      batch.Clear();
      batch.ids.push_back(ReadRecordLines(text, ends, progress));
      batch.firsts.push_back(kJoined);
      batch.joined = Pieces<kKeptLines>(text, ends, 0);
      MakeCells(batch, langs, nullptr);
      if (batch.failure) std::rethrow_exception(batch.failure);
      auto row = std::make_unique<TvtRow>();
      row->ID = batch.ids[0];
      row->Cells.Assign(batch.cells[0]);
      if (head_ != nullptr && head_->Cells[kTitle] == batch.cells[0][kTitle]) {
        head_->AddChild(std::move(row));
      } else {
        head_ = list.AddRow(std::move(row));
      }
    }
    current_ = in_.ReadLine();
  }
  return static_cast<int32_t>(counter_);
}
namespace {

// The title as both warnings quote it: every control character of CP1251
// (0x98 and DEL among them) a '?', so that none reaches the terminal.
constexpr OneLineRules kQuotedTitle{.control = '?', .cp1251 = true};

}  // namespace

std::string CutRecordWarning(const std::string& input, const CutRecord& cut) {
  static const char* const kLines[] = {"<nameR>", "<nameO>", "<sign>", "<obz>", "5-я",
                                       "6-я (закрывающая)"};
  std::string text = cp::Text("Внимание: ") + input + cp::Text(" обрывается внутри записи ") +
                     std::to_string(cut.number);
  if (!cut.title.empty())
    text += " \"" + OneLine(std::string_view(cut.title).substr(0, 200), kQuotedTitle) + "\"";
  text += cp::Text(", недостающие строки: ");
  for (int line = 6 - cut.missing; line < 6; ++line) {
    if (line > 6 - cut.missing) text += ", ";
    text += cp::Text(kLines[line]);
  }
  return text + cp::Text("; они взяты пустыми");
}

std::string CutRecordNotice(const CutRecord& cut) {
  static const char* const kLines[] = {"<nameR>", "<nameO>", "<sign>", "<obz>",
                                       TrNoop("5th"), TrNoop("6th (closing)")};
  std::string lines;
  for (int line = 6 - cut.missing; line < 6; ++line) {
    if (!lines.empty()) lines += ", ";
    lines += line < 4 ? kLines[line] : Tr(kLines[line]);
  }
  const std::string number = std::to_string(cut.number);
  if (cut.title.empty())
    return i18n::Fill(Tr("warning: the list ends inside record %s; missing lines: %s; "
                         "taken as empty"),
                      {number, lines});
  return i18n::Fill(Tr("warning: the list ends inside record %s \"%s\"; missing lines: %s; "
                       "taken as empty"),
                    {number, QuoteData(OneLine(cut.title, kQuotedTitle)), lines});
}

}  // namespace converter
