#include "converter/input_list.h"

#include <string.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/langs.h"
#include "platform/codepage.h"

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

// The three texts of a line, each into a cell that keeps its room from one
// record to the next.

void AssignTagText(std::string& out, std::string_view line, std::string_view open,
                   std::string_view close) {
  out.clear();
  // A line mostly begins with its tag.
  if (!line.starts_with(open) && line.find(open) == std::string_view::npos) return;
  const size_t end = FindTag(line, close);
  if (end == std::string_view::npos || end <= open.size()) return;
  // The start does not follow an indented tag: what stands there is taken.
  out.assign(line.substr(open.size(), end - open.size()));
}

// AssignTagText of a line onto itself: the line keeps its tag's text.
void KeepTagText(std::string& line, std::string_view open, std::string_view close) {
  if (!line.starts_with(open) && line.find(open) == std::string_view::npos) return line.clear();
  const size_t end = FindTag(line, close);
  if (end == std::string_view::npos || end <= open.size()) return line.clear();
  line.resize(end);
  line.erase(0, open.size());
}

void AssignDiscType(std::string& out, std::string_view line) {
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
  if (nine) out.assign("DVD-9");
  else if (five) out.assign("DVD-5");
  else if (ten) out.assign("DVD-10");
  else out.clear();
}

void AssignBracketText(std::string& out, std::string_view line) {
  // Positions count from 1 and an absent bracket is 0, so a "]" without "["
  // yields everything before the "]".
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  const int64_t p = open == std::string_view::npos ? 0 : static_cast<int64_t>(open) + 1;
  const int64_t q = close == std::string_view::npos ? 0 : static_cast<int64_t>(close) + 1;
  const int64_t length = q - p - 1;
  if (length <= 0) return out.clear();
  out.assign(line.substr(static_cast<size_t>(p), static_cast<size_t>(length)));
}

// Records with the title of the record before them form a group under the
// first of them (its head): the streamed loops give each record its GroupID.
class GroupHeads {
 public:
  // The GroupID of the record that follows: its head's ID, or -1 when it
  // starts a group itself.
  int32_t GroupOf(int32_t id, const std::string& title) {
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
  std::string out;
  AssignTagText(out, line, open, close);
  return out;
}

std::string GetDiscType(std::string_view line) {
  std::string out;
  AssignDiscType(out, line);
  return out;
}

std::string GetBracketText(std::string_view line) {
  std::string out;
  AssignBracketText(out, line);
  return out;
}

bool InputListReader::FindFirstRecord() {
  current_ = in_.ReadLine();
  while (current_ != kRecordMarker) {
    if (in_.AtEnd()) return false;
    current_ = in_.ReadLine();
  }
  return true;
}

namespace {

// The cells a description fills, from the analysis of its whole line.
void AnalyseDescription(TLangs& langs, std::string_view description,
                        std::array<std::string, kColumnCount>& cells) {
  // Into the cells' own room: no allocation once they have grown.
  langs.Analyse(description);
  cells[kAudio].clear();
  langs.AppendAudio(cells[kAudio]);
  cells[kLanguage].clear();
  langs.AppendLanguages(cells[kLanguage]);
  cells[kTranslator] = langs.Translators();
  cells[kCompany] = langs.Manufacturers();
  langs.Reset();
}

}  // namespace

template <typename ReadDescription>
int32_t InputListReader::ReadRecordLines(std::array<std::string, kColumnCount>& cells,
                                         const std::function<void(int32_t)>& progress,
                                         ReadDescription&& read_description) {
  static const std::string kFilm = "Film";
  static const std::string kMusic = "Music";
  static const std::string kMusicTitle = "[music]";
  const uint64_t past_end = in_.LinesPastEnd();

  const auto id = static_cast<int32_t>(counter_);
  ++counter_;
  if (counter_ % 10 == 0 && progress) progress(static_cast<int32_t>(counter_));

  AssignTagText(cells[kTitle], in_.ReadLine(), "<nameR>", "</nameR>");
  AssignTagText(cells[kOriginalTitle], in_.ReadLine(), "<nameO>", "</nameO>");
  cells[kKind] = kFilm;
  if (cells[kTitle] == kMusicTitle) {
    cells[kTitle] = cells[kOriginalTitle];
    cells[kKind] = kMusic;
  }
  if (cells[kTitle].empty())
    cells[kTitle] = cells[kOriginalTitle];
  else if (cells[kOriginalTitle].empty())
    cells[kOriginalTitle] = cells[kTitle];

  AssignTagText(cells[kSignature], in_.ReadLine(), "<sign>", "</sign>");
  const std::string_view description = read_description();
  AssignDiscType(cells[kDisc], description);
  AssignBracketText(cells[kVideo], description);
  cells[kColour] = "00FFFFFF";
  in_.ReadLine();
  current_ = in_.ReadLine();

  // Once the input has ended no further record follows.
  if (const auto missing = static_cast<int>(in_.LinesPastEnd() - past_end); missing > 0)
    cut_ = CutRecord{static_cast<int32_t>(counter_), cells[kTitle], missing};
  return id;
}

int32_t InputListReader::ReadRecord(std::array<std::string, kColumnCount>& cells, TLangs* langs,
                                    const std::function<void(int32_t)>& progress) {
  return ReadRecordLines(cells, progress, [&] {
    const std::string_view description = in_.ReadLine();
    AssignTagText(cells[kDescription], description, "<obz>", "</obz>");
    if (langs != nullptr) AnalyseDescription(*langs, description, cells);
    return description;
  });
}

int32_t InputListReader::ParseRecord(std::array<std::string, kColumnCount>& cells,
                                     std::string& description,
                                     const std::function<void(int32_t)>& progress) {
  // The line is read into `description` itself (a long one is then held
  // once); its cell is cut out of it after the analysis (KeepTagText).
  return ReadRecordLines(cells, progress, [&] {
    in_.ReadLineInto(description);
    return std::string_view(description);
  });
}

int32_t InputListReader::ReadRecords(TLangs* langs,
                                     const std::function<void(const Record&)>& record,
                                     const std::function<void(int32_t)>& progress) {
  if (langs != nullptr) return ReadRecordsAnalysedAside(*langs, record, progress);
  std::array<std::string, kColumnCount> cells;
  GroupHeads heads;
  while (current_ != kEndMarker && !in_.AtEnd()) {
    while (current_ == kRecordMarker) {
      const int32_t id = ReadRecord(cells, nullptr, progress);
      record(Record{id, heads.GroupOf(id, cells[kTitle]), cells});
    }
    current_ = in_.ReadLine();
  }
  return static_cast<int32_t>(counter_);
}

namespace {

// Records between the reading thread and the analysing one: a ring of
// batches, each filled by the reader, analysed, handed on by the reader and
// filled again. The reader waits only when the ring is full, the analyser
// when it has caught up.
class AnalysisRing {
 public:
  struct Slot {
    std::array<std::string, kColumnCount> cells;
    std::string description;  // the whole line, for the analysis
    int32_t id = 0;
    int32_t group_id = -1;
  };
  struct Batch {
    std::vector<Slot> slots;
    size_t count = 0;
    size_t analysed = 0;  // slots ready to hand on (all of them, unless analysis failed)
  };

  static constexpr size_t kBatches = 4;
  static constexpr size_t kBatchRecords = 256;

  explicit AnalysisRing(TLangs& langs) : langs_(langs) {
    // Room for every slot, so that no slot moves; slots are made as they
    // are first filled, so a short list touches only the memory it uses.
    for (Batch& b : batches_) b.slots.reserve(kBatchRecords);
    analyser_ = std::thread([this] { Analyse(); });
  }
  // Stops the analyser wherever it stands.
  ~AnalysisRing() {
    Update([this] { stop_ = true; });
    analyser_.join();
  }
  AnalysisRing(const AnalysisRing&) = delete;
  AnalysisRing& operator=(const AnalysisRing&) = delete;

  // The batch the reader fills next (number `filled_`): waits until the one
  // that used its place is handed on.
  Batch& ToFill() { return batches_[filled_ % kBatches]; }
  bool Full() const { return filled_ - handed_ == kBatches; }
  // The reader is done with the batch it filled.
  void Filled() {
    Update([this] { ++filled_; });
  }
  // No batch follows.
  void NoMore() {
    Update([this] { no_more_ = true; });
  }
  // Whether any batch is filled and not yet handed on.
  bool Pending() const { return handed_ < filled_; }
  // The oldest batch not handed on, once analysed (or its analysis failed);
  // `wait` false: null when it is not ready yet.
  Batch* Oldest(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) changed_.wait(lock, [&] { return analysed_ > handed_ || failure_; });
    if (analysed_ > handed_ || (failure_ && failed_batch_ == handed_))
      return &batches_[handed_ % kBatches];
    return nullptr;
  }
  // The reader has handed the oldest batch on.
  void Handed() {
    Update([this] { ++handed_; });
  }
  // After the oldest batch: the analysis failed in it, and how.
  bool FailedHere() {
    std::lock_guard lock(mutex_);
    return failure_ && failed_batch_ == handed_;
  }
  std::exception_ptr Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }
  bool Failed() {
    std::lock_guard lock(mutex_);
    return failure_ != nullptr;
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

  void Analyse() {
    for (size_t next = 0;; ++next) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || filled_ > next || no_more_; });
        if (stop_ || filled_ <= next) return;
      }
      // The batch is the analyser's alone until it counts as analysed.
      Batch& batch = batches_[next % kBatches];
      batch.analysed = 0;
      try {
        for (; batch.analysed < batch.count; ++batch.analysed) {
          Slot& slot = batch.slots[batch.analysed];
          AnalyseDescription(langs_, slot.description, slot.cells);
          // The line becomes the description cell, and the cell's old room
          // the next line's.
          slot.cells[kDescription].swap(slot.description);
          KeepTagText(slot.cells[kDescription], "<obz>", "</obz>");
        }
      } catch (...) {
        langs_.Reset();
        Update([&] {
          failure_ = std::current_exception();
          failed_batch_ = next;
        });
        return;
      }
      Update([this] { ++analysed_; });
    }
  }

  TLangs& langs_;
  std::array<Batch, kBatches> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Batch numbers: filled_ >= analysed_ >= handed_; filled_ and handed_ are
  // changed by the reader only, analysed_ by the analyser only.
  size_t filled_ = 0;
  size_t analysed_ = 0;
  size_t handed_ = 0;
  bool no_more_ = false;
  bool stop_ = false;
  std::exception_ptr failure_;
  size_t failed_batch_ = 0;
  std::thread analyser_;
};

}  // namespace

int32_t InputListReader::ReadRecordsAnalysedAside(
    TLangs& langs, const std::function<void(const Record&)>& record,
    const std::function<void(int32_t)>& progress) {
  AnalysisRing ring(langs);
  // Hands on the oldest batch (its analysed records, before a failure of
  // the analysis, which is then thrown).
  const auto hand_on = [&](AnalysisRing::Batch& batch) {
    for (size_t i = 0; i < batch.analysed; ++i) {
      const AnalysisRing::Slot& slot = batch.slots[i];
      record(Record{slot.id, slot.group_id, slot.cells});
    }
    if (ring.FailedHere()) std::rethrow_exception(ring.Failure());
    ring.Handed();
  };

  GroupHeads heads;
  std::exception_ptr read_failure;
  bool among_records = false;
  bool more = true;
  while (more && !ring.Failed()) {
    // Hand on what is ready; wait only for room.
    while (AnalysisRing::Batch* ready = ring.Oldest(ring.Full())) hand_on(*ready);
    AnalysisRing::Batch& batch = ring.ToFill();
    batch.count = 0;
    try {
      while (batch.count < AnalysisRing::kBatchRecords) {
        // The loops of the other ReadRecords, unrolled: records while the
        // current line is a marker, then the next line unless the list
        // has ended.
        if (!among_records || current_ != kRecordMarker) {
          if (among_records) current_ = in_.ReadLine();
          among_records = false;
          if (current_ == kEndMarker || in_.AtEnd()) {
            more = false;
            break;
          }
          among_records = true;
          continue;
        }
        if (batch.count == batch.slots.size()) batch.slots.emplace_back();
        AnalysisRing::Slot& slot = batch.slots[batch.count];
        slot.id = ParseRecord(slot.cells, slot.description, progress);
        slot.group_id = heads.GroupOf(slot.id, slot.cells[kTitle]);
        ++batch.count;
      }
    } catch (...) {
      // The records read before the failure are still analysed and
      // handed on: an earlier failure of theirs comes first.
      read_failure = std::current_exception();
      more = false;
    }
    if (batch.count > 0) ring.Filled();
  }
  ring.NoMore();
  while (ring.Pending()) hand_on(*ring.Oldest(true));
  if (read_failure) std::rethrow_exception(read_failure);
  return static_cast<int32_t>(counter_);
}

int32_t InputListReader::ReadRecords(TVTList& list, TLangs* langs,
                                     const std::function<void(int32_t)>& progress) {
  std::array<std::string, kColumnCount> cells;
  while (current_ != kEndMarker && !in_.AtEnd()) {
    while (current_ == kRecordMarker) {
      auto row = std::make_unique<TvtRow>();
      row->ID = ReadRecord(cells, langs, progress);
      row->Cells.AssignAll(cells);
      if (head_ != nullptr && head_->Cells[kTitle] == cells[kTitle]) {
        head_->AddChild(std::move(row));
      } else {
        head_ = list.AddRow(std::move(row));
      }
    }
    current_ = in_.ReadLine();
  }
  return static_cast<int32_t>(counter_);
}

std::string CutRecordWarning(const std::string& input, const CutRecord& cut) {
  static const char* const kLines[] = {"<nameR>", "<nameO>", "<sign>", "<obz>", "5-я",
                                       "6-я (закрывающая)"};
  std::string text = cp::Text("Внимание: ") + input + cp::Text(" обрывается внутри записи ") +
                     std::to_string(cut.number);
  if (!cut.title.empty()) {
    text += " \"";
    for (const char c : cut.title.substr(0, 200))
      text += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    text += "\"";
  }
  text += cp::Text(", недостающие строки: ");
  for (int line = 6 - cut.missing; line < 6; ++line) {
    if (line > 6 - cut.missing) text += ", ";
    text += cp::Text(kLines[line]);
  }
  return text + cp::Text("; они взяты пустыми");
}

}  // namespace converter
