#include "converter/input_list.h"

#include <string.h>

#include <memory>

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

int32_t InputListReader::ReadRecord(std::array<std::string, kColumnCount>& cells, TLangs* langs,
                                    const std::function<void(int32_t)>& progress) {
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
  const std::string_view description = in_.ReadLine();
  AssignTagText(cells[kDescription], description, "<obz>", "</obz>");
  AssignDiscType(cells[kDisc], description);
  AssignBracketText(cells[kVideo], description);
  if (langs != nullptr) {
    // Into the cells' own room: no allocation once they have grown.
    langs->Analyse(description);
    cells[kAudio].clear();
    langs->AppendAudio(cells[kAudio]);
    cells[kLanguage].clear();
    langs->AppendLanguages(cells[kLanguage]);
    cells[kTranslator] = langs->Translators();
    cells[kCompany] = langs->Manufacturers();
  }
  cells[kColour] = "00FFFFFF";
  in_.ReadLine();
  current_ = in_.ReadLine();
  if (langs != nullptr) langs->Reset();

  // Once the input has ended no further record follows.
  if (const auto missing = static_cast<int>(in_.LinesPastEnd() - past_end); missing > 0)
    cut_ = CutRecord{static_cast<int32_t>(counter_), cells[kTitle], missing};
  return id;
}

int32_t InputListReader::ReadRecords(TLangs* langs,
                                     const std::function<void(const Record&)>& record,
                                     const std::function<void(int32_t)>& progress) {
  std::array<std::string, kColumnCount> cells;
  std::string head_title;
  int32_t head_id = -1;
  bool any = false;
  while (current_ != kEndMarker && !in_.AtEnd()) {
    while (current_ == kRecordMarker) {
      const int32_t id = ReadRecord(cells, langs, progress);
      int32_t group_id = -1;
      if (any && head_title == cells[kTitle]) {
        group_id = head_id;
      } else {
        head_title = cells[kTitle];
        head_id = id;
        any = true;
      }
      record(Record{id, group_id, cells});
    }
    current_ = in_.ReadLine();
  }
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
