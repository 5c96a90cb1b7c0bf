#include "converter/converter.h"

#include "analysis/langs.h"
#include "filmfiles/film_format.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/paths.h"

namespace converter {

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
    if (!cp::EqualIgnoringCase(arg, "xvlf")) {
      err.WriteLineUtf8(cp::Cp1251ToUtf8(cp::Text("Неизвестный аргумент: ")) + arg);
      PrintUsage(err);
      return 2;
    }
    output = filmfiles::FileFormat::kXml;
  }

  TVTLists film_list;
  film_list.Autor = AuthorText();
  TVTList& list = *film_list.AddList(0, ListName());

  // The settings are read once; the dictionaries get their paths from them.
  const std::string exe_dir = ExecutableDir();
  const IniFile settings(exe_dir + "options.ini");
  TLangs langs(DictionaryPathsFrom(settings, exe_dir));

  out.WriteLine(cp::Text("Vesk XLS 2 VLF конвертер"));

  const std::string input = settings.ReadString("Files", "input", "list-all.xml");
  const std::string input_path = exe_dir + input;
  if (!IsRegularFile(input_path)) {
    out.WriteLine(input + cp::Text(" не найден"));
    return 1;
  }

  {
    InputListReader reader{LineReader(input_path)};
    if (!reader.FindFirstRecord()) {
      out.WriteLine(input + cp::Text(" не содержит ни одной записи <VeskList>"));
      return 1;
    }
    NameColumns(list);
    reader.ReadRecords(list, &langs, [&](int32_t counter) {
      ShowProgress(out, ProgressText() + std::to_string(counter));
    });
    if (reader.Cut()) out.WriteLine(CutRecordWarning(input, *reader.Cut()));
  }

  out.WriteLine(cp::Text("Сохранение данных. Может занять несколько минут."));
  filmfiles::MakeSerializer(output)->Save("vesk" + std::string(filmfiles::Extension(output)),
                                          film_list);
  return 0;
}

}  // namespace converter
