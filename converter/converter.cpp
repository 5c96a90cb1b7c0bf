#include "converter/converter.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <tuple>
#include <utility>

#include "analysis/langs.h"
#include "converter/command_line.h"
#include "filmfiles/film_format.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/filestream.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/version.h"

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

int32_t WriteRecords(InputListReader& reader, TLangs* langs, filmfiles::FilmListWriter& writer,
                     const std::function<void(int32_t)>& progress, const LangsMaker& more_langs) {
  return reader.ReadRecords(
      langs,
      [&](const Record& record) { writer.Row(record, record.group_id < 0 ? 0 : 1); },
      progress, more_langs);
}

namespace {

using filmfiles::FileFormat;

// A writer whose failure waits to be reported: the first exception is kept
// and the target dropped (nothing is left behind); later calls do nothing.
class HeldFailureWriter final : public filmfiles::FilmListWriter {
 public:
  explicit HeldFailureWriter(const std::function<std::unique_ptr<FilmListWriter>()>& open) {
    Guard([&] { inner_ = open(); });
  }
  void BeginList(const TVTList& head, int32_t rows) override {
    Guard([&] { inner_->BeginList(head, rows); });
  }
  void Row(const filmfiles::RowRecord& row, int32_t depth) override {
    Guard([&] { inner_->Row(row, depth); });
  }
  void EndList() override {
    Guard([&] { inner_->EndList(); });
  }
  void Commit() override {
    Guard([&] { inner_->Commit(); });
  }
  // Throws the kept exception, if any.
  void ThrowHeld() const {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  template <typename F>
  void Guard(F&& f) {
    if (failure_) return;
    try {
      f();
    } catch (...) {
      failure_ = std::current_exception();
      inner_.reset();
    }
  }

  std::unique_ptr<FilmListWriter> inner_;
  std::exception_ptr failure_;
};

void PrintUsage(Console& console) {
  console.WriteLine(cp::Text("Использование: veskxml2vlf [xvlf]"));
  console.WriteLine(cp::Text("  без аргумента  записать vesk.vlf (двоичный список фильмов)"));
  console.WriteLine(cp::Text("  xvlf           записать vesk.xvlf (XML), в любом регистре"));
  console.WriteLine(cp::Text("Настройки, входной список и словари берутся из папки программы"));
  console.WriteLine(cp::Text("(options.ini), файл пишется в текущую папку."));
}


// A file name for a message: names are bytes, shown as UTF-8 when they are
// valid UTF-8 (as on Linux) and read as CP1251 otherwise.
std::string ShownName(std::string_view name) {
  return cp::IsValidUtf8(name) ? std::string(name) : cp::Cp1251ToUtf8(name);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The settings file and the folder its names are relative to. Given with
// --options, that file and its folder. Otherwise options.ini beside the
// program, else in ../share/veskxml2vlf/ of an installed program; with
// neither, the program's folder (every setting at its default).
std::pair<std::string, std::string> LocateSettings(const RunOptions& options) {
  if (!options.options_path.empty())
    return {options.options_path, FolderOf(options.options_path)};
  const std::string exe_dir = ExecutableDir();
  const std::string installed = exe_dir + "../share/veskxml2vlf/";
  if (access((exe_dir + "options.ini").c_str(), F_OK) != 0 &&
      IsRegularFile(installed + "options.ini"))
    return {installed + "options.ini", installed};
  return {exe_dir + "options.ini", exe_dir};
}

// A name from the settings: the classic run joins it to the folder as it
// stands (also a full path); the new command line keeps full paths.
std::string Resolve(const RunOptions& options, const std::string& folder,
                    const std::string& name) {
  if (!options.classic && !name.empty() && name.front() == '/') return name;
  return folder + name;
}

// Where messages go: the classic run prints on standard output; the new
// command line keeps standard output for the film list and prints on
// standard error, progress only on a terminal, nothing but errors and
// warnings with -q.
class Messages {
 public:
  Messages(const RunOptions& options, Console& out, Console& err)
      : options_(options), console_(options.classic ? out : err) {}

  void Info(const std::string& cp1251) {
    if (!options_.quiet) console_.WriteLine(cp1251);
  }
  // A warning is shown also with -q.
  void Notice(const std::string& cp1251) { console_.WriteLine(cp1251); }
  // "Обработано записей:<counter>", built in one reused buffer.
  void Progress(int32_t counter) {
    if (options_.quiet || (!options_.classic && !console_.IsTerminal())) return;
    if (progress_.empty()) progress_ = ProgressText();
    progress_.resize(ProgressText().size());
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, counter).ptr;
    progress_.append(digits, end);
    ShowProgress(console_, progress_);
  }
  // A failure that is not an error of the system: the classic line, or
  // "veskxml2vlf: <file>: <reason>".
  void Failure(const std::string& file, const std::string& classic_cp1251,
               const std::string& reason_utf8) {
    if (options_.classic)
      console_.WriteLineUtf8(ShownName(file) + cp::Cp1251ToUtf8(classic_cp1251));
    else
      console_.WriteLineUtf8("veskxml2vlf: " + ShownName(file) + ": " + reason_utf8);
  }
  void Warning(const std::string& file, const std::string& utf8) {
    if (options_.classic)
      console_.WriteLineUtf8(ShownName(file) + ": " + utf8);
    else
      console_.WriteLineUtf8("veskxml2vlf: " + ShownName(file) + ": " + utf8);
  }

 private:
  const RunOptions& options_;
  Console& console_;
  std::string progress_;
};

void WarnUnmappable(Messages& messages, const std::string& file, size_t count, size_t line) {
  if (count == 0) return;
  messages.Warning(file, "UTF-8: " + std::to_string(count) +
                             cp::Cp1251ToUtf8(cp::Text(" знак(ов) не представимы в CP1251 и "
                                                       "заменены на «?», первый в строке ")) +
                             std::to_string(line));
}

// A dictionary file: CP1251, or UTF-8 when it is valid UTF-8 holding
// non-ASCII text.
std::string ReadDictionary(const std::string& path, Messages& messages) {
  std::string bytes = ReadWholeFile(path);
  if (!cp::IsUtf8Text(bytes)) return bytes;
  cp::Cp1251Text text = cp::Utf8TextToCp1251(bytes);
  WarnUnmappable(messages, path, text.unmappable, text.first_unmappable_line);
  return std::move(text.text);
}

// The conversion once the command line is understood; errors propagate.
int Convert(const RunOptions& options, Messages& messages) {
  TVTLists film_list;
  film_list.Autor = AuthorText();
  TVTList& list = *film_list.AddList(0, ListName());

  const auto [settings_path, settings_dir] = LocateSettings(options);
  if (!options.options_path.empty()) close(OpenRegularFile(settings_path));  // must exist
  const IniFile settings(settings_path);
  const std::string dict_dir = options.dict_dir.empty() ? settings_dir : options.dict_dir + "/";
  // Read in this order so that, of several missing files, the languages
  // file is the one reported.
  std::unique_ptr<TLangs> langs;
  {
    const std::string languages = ReadDictionary(
        Resolve(options, dict_dir, settings.ReadString("Files", "Languages", "langs.txt")), messages);
    const std::string translators = ReadDictionary(
        Resolve(options, dict_dir, settings.ReadString("Files", "Translators", "Transl.txt")),
        messages);
    const std::string manufacturers = ReadDictionary(
        Resolve(options, dict_dir, settings.ReadString("Files", "Manufactures", "manuf.txt")),
        messages);
    langs = TLangs::FromTexts(languages, translators, manufacturers);
  }
  // The converter analyses on two threads, each with an analyser of its own
  // over the same dictionaries.
  const LangsMaker another_langs = [&] { return langs->Another(); };
  // Building the matchers leaves the heap with holes of freed room; give
  // them back, since nothing as large is allocated again.
  malloc_trim(0);

  messages.Info(cp::Text("Vesk XLS 2 VLF конвертер"));

  // The catalogue: the one named on the command line (as typed, relative to
  // the current folder), else `input` of the settings.
  std::string input = options.catalogue;
  std::string input_path = input;
  if (input.empty()) {
    input = settings.ReadString("Files", "input", "list-all.xml");
    input_path = Resolve(options, settings_dir, input);
  }
  int fd = -1;
  if (options.classic) {
    if (!IsRegularFile(input_path)) {
      messages.Failure(input, cp::Text(" не найден"), "");
      return 1;
    }
    fd = OpenRegularFile(input_path);
  } else if (input_path == "-") {
    // Standard input is read twice (once to tell its encoding), so it is
    // copied into a file without a name first.
    input = "standard input";
    fd = SpoolToTemporaryFile(STDIN_FILENO, input);
  } else {
    fd = OpenRegularFile(input_path);
  }
  LineReader in = LineReader::FromDescriptor(fd, input_path == "-" ? input : input_path);
  if (IsUtf8File(fd, input_path)) in.DecodeUtf8();
  InputListReader reader{std::move(in)};
  if (!reader.FindFirstRecord()) {
    messages.Failure(input, cp::Text(" не содержит ни одной записи <VeskList>"),
                     cp::Cp1251ToUtf8(cp::Text("не содержит ни одной записи <VeskList>")));
    return 1;
  }
  NameColumns(list);

  // The film list is written while the records are read, one record at a
  // time (a binary file's groups as each ends). A failure of the output is
  // held and reported where the save stands in the run: after the records,
  // the warnings and the saving line, as when the whole list was saved at
  // the end; the records are still read after it.
  const std::string file_name = !options.output_path.empty()
                                    ? options.output_path
                                    : "vesk" + std::string(filmfiles::Extension(options.output));
  HeldFailureWriter writer([&] {
    return filmfiles::OpenFilmListWriter(options.output, file_name, film_list.Autor, 1, true);
  });
  writer.BeginList(list, -1);
  WriteRecords(
      reader, langs.get(), writer, [&](int32_t counter) { messages.Progress(counter); },
      another_langs);
  if (reader.Cut()) messages.Notice(CutRecordWarning(input, *reader.Cut()));
  WarnUnmappable(messages, input, reader.Input().Unmappable(), reader.Input().FirstUnmappableLine());

  messages.Info(cp::Text("Сохранение данных. Может занять несколько минут."));
  writer.EndList();
  writer.Commit();
  writer.ThrowHeld();
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args, Console& out, Console& err) {
  RunOptions options;
  // The classic invocations are checked first and behave exactly as they
  // always did; anything else is the new command line.
  const bool classic_arg = args.size() == 2 && (args[1].empty() || IsXvlfWord(args[1]) ||
                                                args[1] == "-h" || args[1] == "--help");
  if (args.size() <= 1 || classic_arg) {
    if (classic_arg && (args[1] == "-h" || args[1] == "--help")) {
      PrintUsage(out);
      out.WriteLineUtf8("");
      WriteOptionsHelp(out);
      return 0;
    }
    if (classic_arg && !args[1].empty()) options.output = FileFormat::kXml;
    Messages messages(options, out, err);
    return Convert(options, messages);
  }

  options.classic = false;
  if (const int code = ParseCommandLine(args, options, err); code >= 0) return code;
  Messages messages(options, out, err);
  try {
    return Convert(options, messages);
  } catch (const VeskError& e) {
    // "veskxml2vlf: <file>: <reason>", the reason as the system gives it.
    std::string line = "veskxml2vlf: ";
    // Only the output is named "-" here (a catalogue on standard input is
    // named "standard input" when it is opened).
    if (e.File() == "-") line += "standard output: ";
    else if (!e.File().empty()) line += ShownName(e.File()) + ": ";
    line += !e.Reason().empty() ? e.Reason() : std::string(e.what());
    err.WriteLineUtf8(line);
    return 1;
  } catch (const std::bad_alloc&) {
    err.WriteLineUtf8("veskxml2vlf: out of memory");
    return 1;
  } catch (const std::exception& e) {
    // Anything else of the new command line goes to standard error too:
    // standard output may be the film list.
    err.WriteLineUtf8("veskxml2vlf: " + std::string(e.what()));
    return 1;
  }
}

}  // namespace converter
