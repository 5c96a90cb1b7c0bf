#include "converter/converter.h"

#include "analysis/langs.h"
#include "filmfiles/film_format.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/paths.h"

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

const std::string& ListName() {
  static const std::string text = cp::Text("Сигнатуры");
  return text;
}

const std::string& AuthorText() {
  static const std::string text = "Vesk, http://vesk.example/";
  return text;
}

const std::string& ProgressText() {
  static const std::string text = cp::Text("Обработано записей:");
  return text;
}

void ShowProgress(Console& console, const std::string& text) { console.Progress(text); }

void NameColumns(TVTList& list) {
  static const std::pair<int, const char*> kNames[] = {
      {kTitle, "Название"}, {kOriginalTitle, "Оригинальное название"},
      {kVideo, "Видео"},    {kAudio, "Аудио"},
      {kSignature, "Сигнатура"}, {kLanguage, "Язык"},
      {kTranslator, "Переводчик"}, {kDisc, "Носитель"},
      {kDescription, "Описание"}, {kCompany, "Фирма"},
  };
  for (const auto& [cell, name] : kNames) list.Columns(cell).Name = cp::Text(name);
}

bool FindFirstRecord(LineReader& in, std::string& current) {
  current = in.ReadLine();
  while (current != kRecordMarker) {
    if (in.AtEnd()) return false;
    current = in.ReadLine();
  }
  return true;
}

namespace {

// Reads the six lines of one record (the marker is already read) into a new
// row and places it. `head` is the row most recently placed at top level.
void ReadRecord(LineReader& in, std::string& current, TVTList& list, TLangs* langs,
                TvtRow*& head, uint32_t& counter, const std::function<void(int32_t)>& progress) {
  static const std::string kFilm = "Film";
  static const std::string kMusic = "Music";
  static const std::string kMusicTitle = "[music]";

  auto row = std::make_unique<TvtRow>();
  auto& cells = row->Cells;
  row->ID = static_cast<int32_t>(counter);
  ++counter;
  if (counter % 10 == 0 && progress) progress(static_cast<int32_t>(counter));

  cells[kTitle] = TagText(in.ReadLine(), "<nameR>", "</nameR>");
  cells[kOriginalTitle] = TagText(in.ReadLine(), "<nameO>", "</nameO>");
  cells[kKind] = kFilm;
  if (cells[kTitle] == kMusicTitle) {
    cells[kTitle] = cells[kOriginalTitle];
    cells[kKind] = kMusic;
  }
  if (cells[kTitle].empty())
    cells[kTitle] = cells[kOriginalTitle];
  else if (cells[kOriginalTitle].empty())
    cells[kOriginalTitle] = cells[kTitle];

  cells[kSignature] = TagText(in.ReadLine(), "<sign>", "</sign>");
  const std::string_view description = in.ReadLine();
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
  in.ReadLine();
  current = in.ReadLine();
  if (langs != nullptr) langs->Reset();

  if (head != nullptr && head->Cells[kTitle] == cells[kTitle]) {
    head->AddChild(std::move(row));
  } else {
    head = list.AddRow(std::move(row));
  }
}

}  // namespace

int32_t ReadRecords(LineReader& in, std::string& current, TVTList& list, TLangs* langs,
                    const std::function<void(int32_t)>& progress) {
  uint32_t counter = 0;  // wraps rather than overflowing past 2^31 records
  TvtRow* head = nullptr;
  while (current != kEndMarker && !in.AtEnd()) {
    while (current == kRecordMarker) ReadRecord(in, current, list, langs, head, counter, progress);
    current = in.ReadLine();
  }
  return static_cast<int32_t>(counter);
}

namespace {

void PrintUsage(Console& console) {
  console.WriteLine(cp::Text("Использование: veskxml2vlf [xvlf]"));
  console.WriteLine(cp::Text("  без аргумента  записать vesk.vlf (двоичный список фильмов)"));
  console.WriteLine(cp::Text("  xvlf           записать vesk.xvlf (XML), в любом регистре"));
  console.WriteLine(cp::Text("Настройки, входной список и словари берутся из папки программы"));
  console.WriteLine(cp::Text("(options.ini), файл пишется в текущую папку."));
}

}  // namespace

int Run(const std::vector<std::string>& args, Console& out, Console& err) {
  // The argument is checked first: a run that would write nothing should not
  // read the whole catalogue before saying so.
  filmfiles::FileFormat output = filmfiles::FileFormat::kBinary;
  if (args.size() > 1 && !args[1].empty()) {
    const std::string& arg = args[1];
    if (arg == "-h" || arg == "--help") {
      PrintUsage(out);
      return 0;
    }
    if (cp::AnsiLowerCase(arg) != "xvlf") {
      err.WriteLineUtf8(cp::Cp1251ToUtf8(cp::Text("Неизвестный аргумент: ")) + arg);
      PrintUsage(err);
      return 2;
    }
    output = filmfiles::FileFormat::kXml;
  }

  TVTLists film_list;
  film_list.Autor = AuthorText();
  TVTList& list = *film_list.AddList(0, ListName());

  const std::string exe_dir = ExecutableDir();
  const std::string settings_path = exe_dir + "options.ini";
  TLangs langs(settings_path);

  out.WriteLine(cp::Text("Vesk XLS 2 VLF конвертер"));

  const IniFile settings(settings_path);
  const std::string input = settings.ReadString("Files", "input", "list-all.xml");
  const std::string input_path = exe_dir + input;
  if (!IsRegularFile(input_path)) {
    out.WriteLine(input + cp::Text(" не найден"));
    return 1;
  }

  {
    LineReader in(input_path);
    std::string current;
    if (!FindFirstRecord(in, current)) {
      out.WriteLine(input + cp::Text(" не содержит ни одной записи <VeskList>"));
      return 1;
    }
    NameColumns(list);
    ReadRecords(in, current, list, &langs, [&](int32_t counter) {
      ShowProgress(out, ProgressText() + std::to_string(counter));
    });
  }

  out.WriteLine(cp::Text("Сохранение данных. Может занять несколько минут."));
  filmfiles::MakeSerializer(output)->Save("vesk" + std::string(filmfiles::Extension(output)),
                                          film_list);
  return 0;
}

}  // namespace converter
