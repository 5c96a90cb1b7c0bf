#include "converter/input_list.h"

#include <string.h>

#include <condition_variable>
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
// letter: one library search for most lines.
size_t FindTag(std::string_view line, std::string_view tag) {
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

std::string_view TagView(std::string_view line, std::string_view open, std::string_view close) {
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

// Records on their way from the input to the record callback: the reading
// thread keeps their lines, a lane (that thread or a second one) makes their
// cells, the reading thread hands them on. Every buffer keeps its room for
// the next batch.
struct Batch {
  // Filled by the reading thread.
  std::string text;          // the kept lines of the records, back to back
  std::vector<size_t> ends;  // of each line in `text`, kKeptLines per record
  std::vector<int32_t> ids;
  // Made by a lane: the cells (views into `text`, `found` or constants).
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
  void Clear() {
    text.clear();
    ends.clear();
    ids.clear();
  }
};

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
    const RecordLines lines = Pieces<kKeptLines>(batch.text, batch.ends, batch.made);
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
// The reading thread fills batches while there is room, in order; a lane
// that is free takes the oldest batch not taken yet and makes its cells;
// the reading thread hands batches on in order, once made. Each lane makes
// the cells of whole batches, from lines kept back to back, so little of
// what one thread wrote is read by the other.
class RecordRing {
 public:
  static constexpr size_t kBatches = 8;
  // A batch ends at this many records, or once its lines hold this many
  // bytes: records with long descriptions are not held by the hundred.
  static constexpr size_t kBatchRecords = 128;
  static constexpr size_t kBatchBytes = size_t{1} << 20;

  // With `more_langs`, a second thread can make cells, with an analyser
  // that it makes so (and only the reading thread does when that fails).
  // `encode` (may be null) encodes each batch's records.
  RecordRing(const LangsMaker* more_langs, const RecordEncoder* encode)
      : more_langs_(more_langs), encode_(encode) {
    for (Batch& b : batches_) b.ids.reserve(kBatchRecords);
  }
  // Stops the second lane once its batch is made.
  ~RecordRing() {
    Update([this] { stop_ = true; });
    if (lane_.joinable()) lane_.join();
  }
  RecordRing(const RecordRing&) = delete;
  RecordRing& operator=(const RecordRing&) = delete;

  // The reading thread's side.
  // Starts the second lane, if there is to be one, once a second batch is
  // filled: making its analyser takes a while and memory, not worth it for
  // a batch alone.
  void StartSecondLane() {
    if (more_langs_ == nullptr || filled_ <= 1 || lane_.joinable()) return;
    try {
      lane_ = std::thread([this] { Work(*more_langs_); });
    } catch (const std::system_error&) {
      // No thread to be had (a limit on processes): the reading thread
      // makes every batch's cells, to the same result.
      more_langs_ = nullptr;
    }
  }
  bool Room() const { return filled_ - handed_ < kBatches; }
  Batch& ToFill() { return batches_[filled_ % kBatches]; }
  void Filled() {
    Update([this] { ++filled_; });
  }
  bool AllHanded() const { return handed_ == filled_; }
  // The oldest batch not handed on, when its cells are made.
  Batch* Oldest() {
    std::lock_guard lock(mutex_);
    return handed_ < filled_ && made_[handed_ % kBatches] ? &batches_[handed_ % kBatches] : nullptr;
  }
  void WaitForOldest() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return made_[handed_ % kBatches]; });
  }
  void Handed() {
    std::lock_guard lock(mutex_);
    made_[handed_ % kBatches] = false;
    ++handed_;
  }

  const RecordEncoder* Encoder() const { return encode_; }

  // Either lane: the oldest batch no lane has taken, or null.
  Batch* Take() {
    std::lock_guard lock(mutex_);
    return TakeLocked();
  }
  void Made(const Batch& batch) {
    Update([&] { made_[static_cast<size_t>(&batch - batches_.data())] = true; });
  }

 private:
  // Changes the state the two threads share, then wakes the other one.
  template <typename Change>
  void Update(Change&& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  // Take() with the lock held.
  Batch* TakeLocked() { return taken_ < filled_ ? &batches_[taken_++ % kBatches] : nullptr; }

  void Work(const LangsMaker& more_langs) {
    std::unique_ptr<TLangs> langs;
    try {
      langs = more_langs();
    } catch (...) {
    }
    if (langs == nullptr) return;
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || taken_ < filled_; });
        if (stop_) return;
        batch = TakeLocked();
      }
      MakeCells(*batch, langs.get(), encode_);
      Made(*batch);
    }
  }

  const LangsMaker* more_langs_;
  const RecordEncoder* encode_;
  std::array<Batch, kBatches> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Batch numbers: filled_ >= taken_, filled_ >= handed_. filled_ and
  // handed_ change on the reading thread only (which reads them unlocked).
  size_t filled_ = 0;
  size_t taken_ = 0;
  size_t handed_ = 0;
  std::array<bool, kBatches> made_{};  // per place: its batch's cells are made
  bool stop_ = false;
  std::thread lane_;
};

}  // namespace

int32_t InputListReader::ReadRecordLines(std::string& text, std::vector<size_t>& ends,
                                         const std::function<void(int32_t)>& progress) {
  const uint64_t past_end = in_.LinesPastEnd();
  const auto id = static_cast<int32_t>(counter_);
  ++counter_;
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
                  encode ? &encode : nullptr);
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
  // Reads records into `batch` until it is full; false once the list has
  // ended. The loops of the film-list ReadRecords below, unrolled: records
  // while the current line is a marker, then the next line unless the list
  // has ended.
  bool among_records = false;
  const auto read_batch = [&](Batch& batch) {
    while (batch.Count() < RecordRing::kBatchRecords &&
           batch.text.size() < RecordRing::kBatchBytes) {
      if (!among_records || current_ != kRecordMarker) {
        if (among_records) current_ = in_.ReadLine();
        among_records = false;
        if (current_ == kEndMarker || in_.AtEnd()) return false;
        among_records = true;
        continue;
      }
      batch.ids.push_back(ReadRecordLines(batch.text, batch.ends, progress));
    }
    return true;
  };

  std::exception_ptr read_failure;
  bool reading = true;
  for (;;) {
    while (const Batch* made = ring.Oldest()) {
      hand_on(*made);
      ring.Handed();
    }
    if (reading && ring.Room()) {
      Batch& batch = ring.ToFill();
      batch.Clear();
      try {
        reading = read_batch(batch);
      } catch (...) {
        // The records read before the failure are still made and handed
        // on: an earlier failure of theirs comes first.
        read_failure = std::current_exception();
        reading = false;
      }
      if (batch.Count() > 0) ring.Filled();
      ring.StartSecondLane();
      continue;
    }
    if (ring.AllHanded()) break;
    // The ring is full or the input has ended: this thread makes the cells
    // of a batch that no lane has taken, or else waits for the oldest.
    if (Batch* batch = ring.Take()) {
      MakeCells(*batch, langs, ring.Encoder());
      ring.Made(*batch);
    } else {
      ring.WaitForOldest();
    }
  }
  if (read_failure) std::rethrow_exception(read_failure);
  return static_cast<int32_t>(counter_);
}

int32_t InputListReader::ReadRecords(TVTList& list, TLangs* langs,
                                     const std::function<void(int32_t)>& progress) {
  Batch batch;  // of one record
  while (current_ != kEndMarker && !in_.AtEnd()) {
    while (current_ == kRecordMarker) {
      batch.Clear();
      batch.ids.push_back(ReadRecordLines(batch.text, batch.ends, progress));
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
