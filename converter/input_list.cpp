#include "converter/input_list.h"

#include <memory>

#include "analysis/langs.h"
#include "platform/codepage.h"

namespace converter {

std::string TagText(std::string_view line, std::string_view open, std::string_view close) {
  if (line.find(open) == std::string_view::npos) return {};
  const size_t end = line.find(close);
  if (end == std::string_view::npos || end <= open.size()) return {};
  // The start does not follow an indented tag: what stands there is taken.
  return std::string(line.substr(open.size(), end - open.size()));
}

std::string GetDiscType(std::string_view line) {
  auto has = [&](std::string_view s) { return line.find(s) != std::string_view::npos; };
  if (has("DVD-9") || has("DVD9")) return "DVD-9";
  if (has("DVD-5") || has("DVD5")) return "DVD-5";
  if (has("DVD-10") || has("DVD10")) return "DVD-10";
  return {};
}

std::string GetBracketText(std::string_view line) {
  // Positions count from 1 and an absent bracket is 0, so a "]" without "["
  // yields everything before the "]".
  const size_t open = line.find('[');
  const size_t close = line.find(']');
  const int64_t p = open == std::string_view::npos ? 0 : static_cast<int64_t>(open) + 1;
  const int64_t q = close == std::string_view::npos ? 0 : static_cast<int64_t>(close) + 1;
  const int64_t length = q - p - 1;
  if (length <= 0) return {};
  return std::string(line.substr(static_cast<size_t>(p), static_cast<size_t>(length)));
}

bool InputListReader::FindFirstRecord() {
  current_ = in_.ReadLine();
  while (current_ != kRecordMarker) {
    if (in_.AtEnd()) return false;
    current_ = in_.ReadLine();
  }
  return true;
}

void InputListReader::ReadRecord(TVTList& list, TLangs* langs,
                                 const std::function<void(int32_t)>& progress) {
  static const std::string kFilm = "Film";
  static const std::string kMusic = "Music";
  static const std::string kMusicTitle = "[music]";
  const uint64_t past_end = in_.LinesPastEnd();

  auto row = std::make_unique<TvtRow>();
  auto& cells = row->Cells;
  row->ID = static_cast<int32_t>(counter_);
  ++counter_;
  if (counter_ % 10 == 0 && progress) progress(static_cast<int32_t>(counter_));

  cells[kTitle] = TagText(in_.ReadLine(), "<nameR>", "</nameR>");
  cells[kOriginalTitle] = TagText(in_.ReadLine(), "<nameO>", "</nameO>");
  cells[kKind] = kFilm;
  if (cells[kTitle] == kMusicTitle) {
    cells[kTitle] = cells[kOriginalTitle];
    cells[kKind] = kMusic;
  }
  if (cells[kTitle].empty())
    cells[kTitle] = cells[kOriginalTitle];
  else if (cells[kOriginalTitle].empty())
    cells[kOriginalTitle] = cells[kTitle];

  cells[kSignature] = TagText(in_.ReadLine(), "<sign>", "</sign>");
  const std::string_view description = in_.ReadLine();
  cells[kDescription] = TagText(description, "<obz>", "</obz>");
  cells[kDisc] = GetDiscType(description);
  cells[kVideo] = GetBracketText(description);
  if (langs != nullptr) {
    langs->Analyse(description);
    cells[kAudio] = langs->GetCodecs() + ", " + langs->GetChannels() + ", " + langs->GetNotes();
    cells[kLanguage] = langs->GetLanguages();
    cells[kTranslator] = langs->GetTranslators();
    cells[kCompany] = langs->GetManufacturers();
  }
  cells[kColour] = "00FFFFFF";
  in_.ReadLine();
  current_ = in_.ReadLine();
  if (langs != nullptr) langs->Reset();

  // Once the input has ended no further record follows.
  if (const auto missing = static_cast<int>(in_.LinesPastEnd() - past_end); missing > 0)
    cut_ = CutRecord{static_cast<int32_t>(counter_), cells[kTitle], missing};
  if (head_ != nullptr && head_->Cells[kTitle] == cells[kTitle]) {
    head_->AddChild(std::move(row));
  } else {
    head_ = list.AddRow(std::move(row));
  }
}

int32_t InputListReader::ReadRecords(TVTList& list, TLangs* langs,
                                     const std::function<void(int32_t)>& progress) {
  while (current_ != kEndMarker && !in_.AtEnd()) {
    while (current_ == kRecordMarker) ReadRecord(list, langs, progress);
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
