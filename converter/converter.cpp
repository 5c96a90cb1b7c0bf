#include "converter/converter.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <tuple>
#include <utility>

#include "analysis/dictionary.h"
#include "analysis/langs.h"
#include "converter/command_line.h"
#include "filmfiles/film_format.h"
#include "filmfiles/vlf_serializer.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_reader.h"
#include "platform/i18n.h"
#include "platform/ini.h"
#include "platform/line_reader.h"
#include "platform/paths.h"
#include "platform/temp_files.h"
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

namespace {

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
  // The writer it passes calls to; null once it failed.
  filmfiles::FilmListWriter* Inner() const { return inner_.get(); }
  // Calls `f`, which uses Inner(), unless a failure is kept; keeps the
  // failure of `f`.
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

 private:
  std::unique_ptr<FilmListWriter> inner_;
  std::exception_ptr failure_;
};

}  // namespace

int32_t WriteRecords(InputListReader& reader, TLangs* langs, filmfiles::FilmListWriter& writer,
                     const std::function<void(int32_t)>& progress, const LangsMaker& more_langs) {
  // The binary format's rows get their cells encoded on the lanes, so that
  // this thread only writes bytes; a failure of that encoding is the
  // writer's, as if Row() had thrown it.
  auto* held = dynamic_cast<HeldFailureWriter*>(&writer);
  auto* binary = dynamic_cast<vlf::StreamWriter*>(held != nullptr ? held->Inner() : &writer);
  if (binary == nullptr) {
    return reader.ReadRecords(
        langs,
        [&](const Record& record) { writer.Row(record, record.group_id < 0 ? 0 : 1); },
        progress, more_langs);
  }
  const auto write = [&](const Record& record, const Encoded& encoded) {
    const int32_t depth = record.group_id < 0 ? 0 : 1;
    if (encoded.failure) std::rethrow_exception(encoded.failure);
    if (encoded.done) binary->EncodedRow(record.id, record.group_id, encoded.bytes, depth);
    else binary->Row(record, depth);
  };
  return reader.ReadRecords(
      langs,
      [&](const Record& record, const Encoded& encoded) {
        // `binary` is gone once a held failure dropped it.
        if (held != nullptr) held->Guard([&] { write(record, encoded); });
        else write(record, encoded);
      },
      progress, more_langs, binary->CellsEncoder());
}

namespace {

using filmfiles::FileFormat;

// A file name for a message: names are bytes, shown as UTF-8 when they are
// valid UTF-8 (as on Linux) and read as CP1251 otherwise.
std::string ShownName(std::string_view name) {
  return cp::IsValidUtf8(name) ? std::string(name) : cp::Cp1251ToUtf8(name);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// Where the settings are and where the names in them lead.
struct SettingsPlace {
  std::string path;        // the settings file (it may be missing: defaults)
  std::string dict_dir;    // the folder the dictionaries' names are relative to
  std::string input_dir;   // the folder the input list's name is relative to
  bool beside_program = false;  // the classic layout
};

// $XDG_CONFIG_HOME/veskxml2vlf/, else ~/.config/veskxml2vlf/; empty when
// neither can be told.
std::string UserConfigDir() {
  if (const char* xdg = getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::string(xdg) + "/veskxml2vlf/";
  if (const char* home = getenv("HOME"); home != nullptr && home[0] == '/')
    return std::string(home) + "/.config/veskxml2vlf/";
  return "";
}

// The settings, looked up in this order: --options FILE (names relative to
// its folder); options.ini beside the program (the classic layout: every
// name relative to the program's folder); the user's
// $XDG_CONFIG_HOME/veskxml2vlf/options.ini; the installed
// ../share/veskxml2vlf/options.ini. With the last two the dictionaries come
// from that folder and the input list from the current folder, so that an
// installed converter works wherever its user keeps a catalogue. With none
// of them, the program's folder with every setting at its default.
SettingsPlace LocateSettings(const RunOptions& options) {
  if (!options.options_path.empty()) {
    const std::string folder = FolderOf(options.options_path);
    return {options.options_path, folder, folder, false};
  }
  const std::string exe_dir = ExecutableDir();
  if (access((exe_dir + "options.ini").c_str(), F_OK) == 0)
    return {exe_dir + "options.ini", exe_dir, exe_dir, true};
  for (const std::string& folder : {UserConfigDir(), exe_dir + "../share/veskxml2vlf/"}) {
    if (!folder.empty() && IsRegularFile(folder + "options.ini"))
      return {folder + "options.ini", folder, CurrentDir(), false};
  }
  return {exe_dir + "options.ini", exe_dir, exe_dir, true};
}

// Where messages go: the classic run prints on standard output; the new
// command line keeps standard output for the film list and prints on
// standard error, progress only on a terminal, nothing but errors and
// warnings with -q.
class Messages {
 public:
  Messages(const RunOptions& options, Console& out, Console& err)
      : options_(options), console_(options.classic ? out : err) {}

  // A line of the run's course: the classic text (CP1251), or with the new
  // command line its English original, translated.
  void Info(const std::string& classic_cp1251, const char* msgid) {
    if (options_.quiet) return;
    if (options_.classic) console_.WriteLine(classic_cp1251);
    else console_.WriteLineUtf8(Tr(msgid));
  }
  // "Обработано записей:<counter>", built in one reused buffer; on the new
  // command line the count and the share of the input read, translated.
  void Progress(int32_t counter, uint64_t bytes_read, uint64_t input_size) {
    if (options_.quiet || (!options_.classic && !console_.IsTerminal())) return;
    if (!options_.classic) {
      const uint64_t percent =
          input_size == 0 ? 100 : std::min<uint64_t>(100, bytes_read * 100 / input_size);
      ShowProgress(console_, cp::Utf8ToCp1251(i18n::Fill(
                                 Tr("Records converted: %s (%s%% of the input)"),
                                 {std::to_string(counter), std::to_string(percent)})));
      return;
    }
    progress_.assign(ProgressText());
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
  // A line of UTF-8 text, shown also with -q.
  void Line(const std::string& utf8) { console_.WriteLineUtf8(utf8); }
  // A warning, shown also with -q: "<file>: <text>" or
  // "veskxml2vlf: <file>: <text>".
  void Warning(const std::string& file, const std::string& utf8) {
    if (options_.classic)
      console_.WriteLineUtf8(ShownName(file) + ": " + utf8);
    else
      console_.WriteLineUtf8("veskxml2vlf: " + ShownName(file) + ": " + utf8);
  }
  // The warning about a record the input ended inside.
  void CutRecord(const std::string& input, const converter::CutRecord& cut) {
    if (options_.classic) console_.WriteLine(CutRecordWarning(input, cut));
    else Warning(input, CutRecordNotice(cut));
  }
  bool Classic() const { return options_.classic; }

 private:
  const RunOptions& options_;
  Console& console_;
  std::string progress_;
};

void WarnUnmappable(Messages& messages, const std::string& file, size_t count, size_t line) {
  if (count == 0) return;
  if (messages.Classic()) {
    messages.Warning(file, "UTF-8: " + std::to_string(count) +
                               cp::Cp1251ToUtf8(cp::Text(" знак(ов) не представимы в CP1251 и "
                                                         "заменены на «?», первый в строке ")) +
                               std::to_string(line));
    return;
  }
  messages.Warning(
      file, i18n::Fill(TrN("UTF-8: %s character cannot be written in CP1251 and was replaced "
                           "by '?', on line %s",
                           "UTF-8: %s characters cannot be written in CP1251 and were replaced "
                           "by '?', the first on line %s",
                           count),
                       {std::to_string(count), std::to_string(line)}));
}

// The analyser of the three dictionaries. They are read in this order so
// that, of several missing files, the languages file is the one reported; a
// file's warning comes before the next is read.
std::unique_ptr<TLangs> LoadAnalyser(const DictionaryPaths& dictionaries, Messages& messages) {
  cp::Cp1251Text texts[3];
  const std::string* const paths[] = {&dictionaries.languages, &dictionaries.translators,
                                      &dictionaries.manufacturers};
  for (size_t i = 0; i < 3; ++i) {
    texts[i] = ReadDictionaryFile(*paths[i]);
    WarnUnmappable(messages, *paths[i], texts[i].unmappable, texts[i].first_unmappable_line);
  }
  return TLangs::FromTexts(texts[0].text, texts[1].text, texts[2].text);
}

// The conversion once the command line is understood; errors propagate.
int Convert(const RunOptions& options, Messages& messages) {
  TVTLists film_list;
  film_list.Autor = AuthorText();
  TVTList& list = *film_list.AddList(0, ListName());

  const SettingsPlace place = LocateSettings(options);
  if (!options.options_path.empty()) close(OpenRegularFile(place.path));  // must exist
  const IniFile settings(place.path);
  // The classic run joins every name to the folder as it stands (also a
  // full path); the new command line keeps full paths.
  const FullPaths full_paths =
      options.classic && place.beside_program ? FullPaths::kAppended : FullPaths::kKept;
  const std::string dict_dir = options.dict_dir.empty() ? place.dict_dir : options.dict_dir + "/";
  const DictionaryPaths dictionaries = DictionaryPathsFrom(settings, dict_dir, full_paths);

  // The catalogue: the one named on the command line (as typed, relative to
  // the current folder), else `input` of the settings. Outside the classic
  // layout it is named by its full path, so that a line saying it is missing
  // tells where it was looked for.
  std::string input = options.catalogue;
  std::string input_path = input;
  if (input.empty()) {
    input = settings.ReadString("Files", "input", "list-all.xml");
    input_path = PathInFolder(place.input_dir, input, full_paths);
    if (!place.beside_program) input = input_path;
  }
  const std::string file_name = !options.output_path.empty()
                                    ? options.output_path
                                    : "vesk" + std::string(filmfiles::Extension(options.output));

  // An output that is one of the inputs would destroy it: refused before
  // anything is read or written.
  {
    std::vector<std::pair<std::string, const char*>> inputs = {
        {place.path, TrNoop("the output would replace the settings file %s; nothing written")},
        {dictionaries.languages,
         TrNoop("the output would replace the languages dictionary %s; nothing written")},
        {dictionaries.translators,
         TrNoop("the output would replace the translators dictionary %s; nothing written")},
        {dictionaries.manufacturers,
         TrNoop("the output would replace the companies dictionary %s; nothing written")},
    };
    if (input_path != "-")
      inputs.insert(inputs.begin(),
                    {input_path, TrNoop("the output would replace the catalogue %s; nothing written")});
    const std::optional<FileId> out_id =
        file_name == "-" ? FileIdOfDescriptor(STDOUT_FILENO) : FileIdOf(file_name);
    for (const auto& [path, message] : inputs) {
      if (!out_id || FileIdOf(path) != out_id) continue;
      const std::string out_name =
          file_name == "-" ? Tr("standard output") : ShownName(file_name);
      if (options.classic)
        messages.Line(out_name + ": это тот же файл, что и входной " + ShownName(path));
      else
        messages.Line("veskxml2vlf: " + out_name + ": " + i18n::Fill(Tr(message), {ShownName(path)}));
      return 1;
    }
  }

  const std::unique_ptr<TLangs> langs = LoadAnalyser(dictionaries, messages);
  // The converter analyses on two threads, each with an analyser of its own
  // over the same dictionaries.
  const LangsMaker another_langs = [&] { return langs->Another(); };
  // Building the matchers leaves the heap with holes of freed room; give
  // them back, since nothing as large is allocated again.
  malloc_trim(0);

  messages.Info(cp::Text("Vesk XLS 2 VLF конвертер"), TrNoop("Vesk XLS 2 VLF converter"));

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
    input = Tr("standard input");
    fd = SpoolToTemporaryFile(STDIN_FILENO, input);
  } else {
    fd = OpenRegularFile(input_path);
  }
  struct stat input_stat {};
  const uint64_t input_size =
      fstat(fd, &input_stat) == 0 ? static_cast<uint64_t>(input_stat.st_size) : 0;
  LineReader in = LineReader::FromDescriptor(fd, input_path == "-" ? input : input_path);
  if (IsUtf8File(fd, input_path)) in.DecodeUtf8();
  InputListReader reader{std::move(in)};
  if (!reader.FindFirstRecord()) {
    messages.Failure(input, cp::Text(" не содержит ни одной записи <VeskList>"),
                     Tr("no <VeskList> record in it"));
    return 1;
  }
  NameColumns(list);

  // The film list is written while the records are read, one record at a
  // time (a binary file's groups as each ends). A failure of the output is
  // held and reported where the save stands in the run: after the records,
  // the warnings and the saving line, as when the whole list was saved at
  // the end; the records are still read after it.
  HeldFailureWriter writer([&] {
    return filmfiles::OpenFilmListWriter(options.output, file_name, film_list.Autor, 1, true);
  });
  writer.BeginList(list, -1);
  WriteRecords(
      reader, langs.get(), writer,
      [&](int32_t counter) { messages.Progress(counter, reader.BytesTaken(), input_size); },
      another_langs);
  if (reader.Cut()) messages.CutRecord(input, *reader.Cut());
  WarnUnmappable(messages, input, reader.Unmappable(), reader.FirstUnmappableLine());

  messages.Info(cp::Text("Сохранение данных. Может занять несколько минут."),
                TrNoop("Saving the film list. This may take a few minutes."));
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
  const bool classic_arg = args.size() == 2 && (args[1].empty() || IsXvlfWord(args[1]));
  if (args.size() <= 1 || classic_arg) {
    if (classic_arg && !args[1].empty()) options.output = FileFormat::kXml;
    Messages messages(options, out, err);
    return Convert(options, messages);
  }

  options.classic = false;
  out.UseLfLineEnds();
  err.UseLfLineEnds();
  if (const int code = ParseCommandLine(args, options, err); code >= 0) return code;
  Messages messages(options, out, err);
  try {
    return Convert(options, messages);
  } catch (const VeskError& e) {
    // "veskxml2vlf: <file>: <reason>", the reason as the system gives it.
    std::string line = "veskxml2vlf: ";
    // Only the output is named "-" here (a catalogue on standard input is
    // named "standard input" when it is opened).
    if (e.File() == "-") line += std::string(Tr("standard output")) + ": ";
    else if (!e.File().empty()) line += ShownName(e.File()) + ": ";
    line += !e.Reason().empty() ? e.Reason() : std::string(e.what());
    err.WriteLineUtf8(line);
    return 1;
  } catch (const std::bad_alloc&) {
    err.WriteLineUtf8(std::string("veskxml2vlf: ") + Tr("out of memory"));
    return 1;
  } catch (const std::exception& e) {
    // Anything else of the new command line goes to standard error too:
    // standard output may be the film list.
    err.WriteLineUtf8("veskxml2vlf: " + std::string(e.what()));
    return 1;
  }
}

}  // namespace converter
