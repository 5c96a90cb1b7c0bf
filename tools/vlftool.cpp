// vlftool: reads, shows, dumps, converts, searches and compares film lists,
// and writes a film list as a browsable page.
//
// Exit codes of show, dump and convert: 0 done; 1 a file could not be read
// or written (one line on standard error naming it); 2 a wrong command line.
// find and diff answer with 0 and 1 as grep and diff do, so trouble is 2.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/i18n.h"
#include "platform/one_line.h"
#include "platform/paths.h"
#include "platform/usage_text.h"
#include "platform/version.h"
#include "tools/diff.h"
#include "tools/film_io.h"
#include "tools/filmlist_view.h"
#include "tools/find.h"
#include "tools/html_export.h"
#include "tools/pager.h"
#include "tools/progress.h"
#include "tools/stats.h"

namespace {

constexpr int kFileError = 1;
constexpr int kUsageError = 2;
constexpr int kTrouble = 2;  // find, diff: 1 is an answer there

// A message as one line: its line breaks (the XML reader's messages have
// several lines) become "; ", other control characters blanks.
std::string OneLineMessage(std::string_view message) {
  return OneLine(message, {.line_break = "; ", .join_breaks = true, .drop_trailing_breaks = true});
}

// The terminal the tool writes to: its encoding and its width.
const Console& Terminal() {
  static const Console console(stdout);
  return console;
}

// How an error message names a file: "-" is a stream.
std::string Shown(const std::string& file, bool output) {
  if (file != vlftool::kStdStream) return file;
  return output ? Tr("standard output") : Tr("standard input");
}

// "vlftool: <what>: <message>" on standard error, in the terminal's encoding.
void Report(const std::string& what, std::string_view utf8_message) {
  vlftool::progress::Clear();
  const std::string line = "vlftool: " + what + ": " + OneLineMessage(utf8_message);
  std::cout.flush();
  std::cerr << Terminal().EncodeUtf8(line) << '\n';
}

int ReportFileError(const std::string& file, std::string_view utf8_message,
                    int exit_code = kFileError) {
  Report(file, utf8_message);
  return exit_code;
}

// A wrong command line: what was wrong and where to read more, as GNU tools
// say it.
std::string UsageText(const std::string& message) {
  return Terminal().EncodeUtf8("vlftool: " + OneLineMessage(message)) + '\n' +
         Terminal().EncodeUtf8(Tr("Try 'vlftool --help' for more information.")) + '\n';
}

int UsageError(const std::string& message) {
  std::cout.flush();
  std::cerr << UsageText(message);
  return kUsageError;
}

// The message of an error about `file`: what the error says of the file,
// in the user's language (the system's reason for a failed open, create,
// read or write), else its message. A file the error itself names other than
// `file` (a dictionary, the temporary file) is named before it.
std::string MessageOf(const VeskError& e, const std::string& file) {
  if (e.Reason().empty()) return e.what();
  if (e.File().empty() || e.File() == file) return e.Reason();
  return e.File() + ": " + e.Reason();
}

// Runs one action that reads or writes `file` and returns the exit code the
// action gives; a failure is reported naming the file and gives
// `error_code`. `file` is a reference so that an action dealing with several
// files names the one at hand.
template <typename Action>
int Guarded(const std::string& file, Action&& action, int error_code = kFileError) {
  int code = 0;
  try {
    code = action();
  } catch (const VeskError& e) {
    return ReportFileError(file, MessageOf(e, file), error_code);
  } catch (const std::bad_alloc&) {
    return ReportFileError(file, Tr("out of memory"), error_code);
  } catch (const std::exception& e) {
    return ReportFileError(file, e.what(), error_code);
  }
  std::cout.flush();
  if (!std::cout)
    return ReportFileError(Tr("standard output"), i18n::SystemReason(errno != 0 ? errno : EIO),
                           error_code);
  return code;
}

std::string FormatNames() {
  std::string names;
  for (const auto& f : vlftool::kOutputFormats) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

// One run of the tool: what its command line gave, bound by the setup of
// each command (only the chosen command's part is filled in), and what each
// command does with it, returning the exit code.
struct Invocation {
  bool quiet = false;
  std::string in_path;
  std::string out_path;

  // convert
  std::string format_name;
  vlftool::TableOptions table;
  bool force = false;
  CLI::Option* to = nullptr;
  CLI::Option* bom = nullptr;
  CLI::Option* all_columns = nullptr;
  CLI::Option* formula_safe = nullptr;

  // find
  vlftool::FindOptions find_options;

  // diff
  std::string new_path;
  std::string key;
  std::string diff_format = "text";
  CLI::Option* key_option = nullptr;

  // stats
  size_t stats_top = 0;
  std::string stats_format = "text";

  void SetUpFile(CLI::App& command);
  void SetUpConvert(CLI::App& command);
  void SetUpFind(CLI::App& command);
  void SetUpDiff(CLI::App& command);
  void SetUpStats(CLI::App& command);

  int Show();
  int Dump();
  int Convert();
  int Find();
  int Diff();
  int Stats();
};

// A command of the tool. The summary is the command-line library's
// description of it (English; "%s" stands for the output formats' names);
// the help is what `vlftool COMMAND --help` prints, a message translated
// when shown.
struct Command {
  const char* name;
  const char* summary;
  const char* help;
  void (Invocation::*set_up)(CLI::App& command);
  int (Invocation::*run)();
};

// In the order the tool's help lists them.
const Command kCommands[] = {
    {"show", "Show a film list for reading: author, lists, named columns, the tree of rows",
     TrNoop("Usage: vlftool show FILE\n"
            "Show the film list for reading: author, lists, named columns, and the\n"
            "rows as a tree, cut to the terminal's width (whole when piped). On a\n"
            "terminal, text longer than the screen goes through $PAGER (else less).\n"),
     &Invocation::SetUpFile, &Invocation::Show},
    {"dump", "Write the whole film list as JSON (UTF-8) on standard output",
     TrNoop("Usage: vlftool dump FILE\n"
            "Write the whole film list as JSON (UTF-8) on standard output; convert\n"
            "reads it back exactly.\n"),
     &Invocation::SetUpFile, &Invocation::Dump},
    {"convert",
     "Convert a film list. The format of OUT comes from -t or from the extension of its name "
     "(any case): %s. JSON is that of 'dump' and is read back exactly; csv and tsv are tables "
     "for spreadsheets (UTF-8; tsv writes backslash, tab, LF and CR in cells as \\\\, \\t, \\n, "
     "\\r); sqlite is a database read back exactly, whose notes table is kept when a new "
     "edition is converted into it; tc is a Tellico file. OUT is replaced only when complete",
     TrNoop("Usage: vlftool convert [OPTION]... IN OUT\n"
            "Convert a film list. OUT is replaced only when it is complete.\n"
            "  -t, --to=FORMAT      format of OUT: vlf, xvlf, json, csv, tsv, html,\n"
            "                         sqlite or tc (Tellico); without it, the\n"
            "                         extension of OUT (any case)\n"
            "      --bom            csv, tsv: start with a UTF-8 byte-order mark\n"
            "      --all-columns    csv, tsv: the unnamed columns too, as \"Column N\"\n"
            "      --formula-safe   csv, tsv: a ' before a text that starts with =, +,\n"
            "                         -, @, tab or CR, so no spreadsheet runs it\n"
            "      --force          write a binary film list to standard output even\n"
            "                         when it is a terminal\n"),
     &Invocation::SetUpConvert, &Invocation::Convert},
    {"find",
     "Print the rows whose named columns hold every TEXT (letter case ignored, Latin and "
     "Cyrillic), one line each: the ID, then title, signature, disc, language and the other "
     "named columns, cut to the terminal's width (whole when piped). Exit code 0 when a row "
     "matched, 1 when none did, 2 on trouble",
     TrNoop("Usage: vlftool find [OPTION]... FILE TEXT...\n"
            "Print the rows whose named columns hold every TEXT, letter case ignored\n"
            "(Latin and Cyrillic), one line each. Exit status 0 when a row matched,\n"
            "1 when none did, 2 on trouble.\n"
            "  -c, --column=COLUMN  search only this column (a name, or a number 0 to\n"
            "                         21); may be repeated\n"),
     &Invocation::SetUpFind, &Invocation::Find},
    {"diff",
     "Compare two editions of a film list: rows added, removed and changed (the changed cells "
     "as old -> new), rows matched by a key column: --key, else the column named "
     "\"Сигнатура\" when both lists have one, else the row ID. A key that occurs twice in a "
     "list is reported. Exit code 0 when equal, 1 when they differ, 2 on trouble",
     TrNoop("Usage: vlftool diff [OPTION]... OLD NEW\n"
            "Print the rows NEW adds, removes and changes against OLD. Exit status 0\n"
            "when they are equal, 1 when they differ, 2 on trouble.\n"
            "  -k, --key=COLUMN     match rows by this column: a name, a number 0 to\n"
            "                         21, or ID; default: the signature column when\n"
            "                         both lists have one, else the row ID\n"
            "  -f, --format=FORMAT  text (the default) or json\n"),
     &Invocation::SetUpDiff, &Invocation::Diff},
    {"stats",
     "Count rows and discs per list and the values of disc type, kind, language, audio codec "
     "and layout, translator and company, largest first: an aligned text table, or json or "
     "csv",
     TrNoop("Usage: vlftool stats [OPTION]... FILE\n"
            "Count rows and discs per list and the values of disc type, kind,\n"
            "language, audio codec and layout, translator and company, largest first.\n"
            "      --top=N          at most N values per column (0: all)\n"
            "  -f, --format=FORMAT  text (the default, an aligned table), json or csv\n"),
     &Invocation::SetUpStats, &Invocation::Stats},
};

// --- Arguments and options of each command -----------------------------------

void Invocation::SetUpFile(CLI::App& command) {
  command.add_option("FILE", in_path, "film list: binary, XML, JSON or SQLite; - for standard input")
      ->required();
}

void Invocation::SetUpConvert(CLI::App& command) {
  command.add_option("IN", in_path, "film list to read: binary, XML, JSON or SQLite; - for standard input")
      ->required();
  command.add_option("OUT", out_path, "file to write; - for standard output (needs -t)")
      ->required();
  to = command.add_option("-t,--to", format_name, "format of OUT: " + FormatNames());
  bom = command.add_flag("--bom", table.bom, "csv, tsv: start with a UTF-8 byte-order mark");
  command.add_flag("--force", force,
                   "write a binary film list to standard output even when it is a terminal");
  all_columns = command.add_flag("--all-columns", table.all_columns,
                                 "csv, tsv: the unnamed columns too, as \"Column N\"");
  formula_safe = command.add_flag(
      "--formula-safe", table.formula_safe,
      "csv, tsv: a text that starts with =, +, -, @, tab or CR gets a ' in front, so that a "
      "spreadsheet shows it instead of running it as a formula");
}

void Invocation::SetUpFind(CLI::App& command) {
  command.add_option("FILE", in_path, "film list: binary, XML, JSON or SQLite; - for standard input")
      ->required();
  command.add_option("TEXT", find_options.texts, "texts to find, each anywhere in the row")
      ->required();
  command.add_option("-c,--column", find_options.columns,
                     "search only this column (name or number 0 to 21); may be repeated")
      ->allow_extra_args(false);
}

void Invocation::SetUpDiff(CLI::App& command) {
  command.add_option("OLD", in_path, "the earlier film list; - for standard input")->required();
  command.add_option("NEW", new_path, "the later film list; - for standard input")->required();
  key_option = command.add_option("-k,--key", key, "key column: a name, a number 0 to 21, or ID");
  command.add_option("-f,--format", diff_format, "text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));
}

void Invocation::SetUpStats(CLI::App& command) {
  command.add_option("FILE", in_path, "film list of any format; - for standard input")->required();
  command.add_option("--top", stats_top, "at most N values per column (0: all)");
  command.add_option("-f,--format", stats_format, "text (default), json or csv")
      ->check(CLI::IsMember({"text", "json", "csv"}));
}

// --- The commands ---------------------------------------------------------------

int Invocation::Show() {
  const size_t rows = vlftool::PagedOutput::TerminalRows();
  if (rows == 0) {
    return Guarded(Shown(in_path, false), [&] {
      vlftool::ShowFilmList(in_path, {Terminal().GetEncoding(), Terminal().Width()}, std::cout);
      return 0;
    });
  }
  vlftool::PagedOutput paged(rows);
  const int code = Guarded(Shown(in_path, false), [&] {
    vlftool::ShowFilmList(in_path, {Terminal().GetEncoding(), Terminal().Width()},
                          paged.Stream());
    return 0;
  });
  if (!paged.Finish() && code == 0)
    return ReportFileError(Tr("standard output"), i18n::SystemReason(errno != 0 ? errno : EIO));
  return code;
}

int Invocation::Find() {
  find_options.encoding = Terminal().GetEncoding();
  find_options.width = Terminal().Width();
  return Guarded(
      Shown(in_path, false),
      [&] {
        return vlftool::FindInFilmList(in_path, find_options, std::cout) > 0 ? 0 : 1;
      },
      kTrouble);
}

int Invocation::Diff() {
  if (in_path == vlftool::kStdStream && new_path == vlftool::kStdStream)
    return UsageError(Tr("OLD and NEW cannot both be standard input"));
  std::string current = Shown(in_path, false);
  std::unique_ptr<vlftool::DiffSource> old_side;
  return Guarded(
      current,
      [&] {
        old_side = vlftool::OpenDiffSource(in_path);
        current = Shown(new_path, false);
        const auto new_side = vlftool::OpenDiffSource(new_path);
        vlftool::progress::SetTotal(old_side->RowCount() + new_side->RowCount());
        current = "diff";  // a key column that neither list has
        const auto report = diff_format == "json"
                                ? vlftool::MakeDiffJsonWriter(std::cout)
                                : vlftool::MakeDiffTextWriter(Terminal().GetEncoding(), std::cout);
        return vlftool::Compare(
                   *old_side, *new_side,
                   key_option->count() > 0 ? std::optional<std::string>(key) : std::nullopt,
                   *report)
                   ? 0
                   : 1;
      },
      kTrouble);
}

int Invocation::Stats() {
  return Guarded(Shown(in_path, false), [&] {
    const auto lists = vlftool::LoadFilmList(in_path);
    vlftool::WriteStats(vlftool::CountFilmList(*lists),
                        stats_format == "json"  ? vlftool::StatsFormat::kJson
                        : stats_format == "csv" ? vlftool::StatsFormat::kCsv
                                                : vlftool::StatsFormat::kText,
                        stats_top, std::cout);
    return 0;
  });
}

int Invocation::Dump() {
  return Guarded(Shown(in_path, false), [&] {
    vlftool::DumpFilmList(in_path, std::cout);
    return 0;
  });
}

int Invocation::Convert() {
  // The command line is settled before anything is read, so a wrong one
  // writes nothing.
  std::optional<vlftool::OutputFormat> format;
  if (to->count() > 0) {
    format = vlftool::OutputFormatByName(format_name);
    if (!format)
      return UsageError(
          i18n::Fill(Tr("unknown format '%s'; formats: %s"), {format_name, FormatNames()}));
  } else {
    format = vlftool::OutputFormatOfName(out_path);
    if (!format)
      return UsageError(i18n::Fill(Tr("cannot tell the format of %s from its name; name it "
                                      "with -t (%s)"),
                                   {Shown(out_path, true), FormatNames()}));
  }
  // Binary bytes on a terminal show nothing and may upset it, as gzip knows.
  if (out_path == vlftool::kStdStream &&
      (*format == vlftool::OutputFormat::kVlf || *format == vlftool::OutputFormat::kSqlite ||
       *format == vlftool::OutputFormat::kTellico) &&
      !force && isatty(STDOUT_FILENO))
    return UsageError(Tr("standard output is a terminal: redirect it to a file or a pipe "
                         "(or use --force to write the binary film list there)"));
  const bool table_format = *format == vlftool::OutputFormat::kCsv || *format == vlftool::OutputFormat::kTsv;
  if (!table_format && (bom->count() > 0 || all_columns->count() > 0 || formula_safe->count() > 0))
    return UsageError(Tr("--bom, --all-columns and --formula-safe apply to csv and tsv only"));
  // A database and a zip are made in place of a file of their own.
  if (out_path == vlftool::kStdStream &&
      (*format == vlftool::OutputFormat::kSqlite || *format == vlftool::OutputFormat::kTellico))
    return UsageError(Tr("an SQLite database or a Tellico file is written to a file, not to "
                         "standard output"));

  // An output that is the input itself is refused, as cp refuses to copy a
  // file onto itself: a target rewritten in place (a read-only folder) or
  // written directly would be overwritten while it is still being read.
  {
    const std::optional<FileId> in_id = in_path == vlftool::kStdStream
                                            ? FileIdOfDescriptor(STDIN_FILENO)
                                            : FileIdOf(in_path);
    const std::optional<FileId> out_id = out_path == vlftool::kStdStream
                                             ? FileIdOfDescriptor(STDOUT_FILENO)
                                             : FileIdOf(out_path);
    if (in_id && in_id == out_id)
      return ReportFileError(Shown(out_path, true),
                             i18n::Fill(Tr("the output would replace the input %s; nothing written"),
                                        {Shown(in_path, false)}));
  }

  // A failed read writes nothing; the file being written is named once
  // reading is done.
  std::string current = Shown(in_path, false);
  return Guarded(current, [&] {
    vlftool::ConvertFilmList(
        in_path, *format, out_path, [&] { current = Shown(out_path, true); }, table,
        [&] { current = Shown(in_path, false); });
    return 0;
  });
}

// --- The command line ----------------------------------------------------------

std::vector<std::string> CommandWords() {
  std::vector<std::string> words;
  for (const Command& c : kCommands) words.emplace_back(c.name);
  return words;
}

std::string CommandNames() {
  std::string names;
  for (const Command& c : kCommands) names += (names.empty() ? "" : ", ") + std::string(c.name);
  return names;
}

// The first word that is not an option names the command: a mistyped one is
// told as such, with the command it most likely meant, instead of leaving
// the library to say a command is missing.
std::optional<int> CheckCommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!word.empty() && word.front() == '-') {
      // Before the command only the tool's own options may stand.
      if (word == "-q" || word == "--quiet" || word == "-h" || word == "--help" ||
          word == "--version")
        continue;
      return UsageError(i18n::Fill(Tr("unrecognized option '%s'"), {word}));
    }
    const std::vector<std::string> commands = CommandWords();
    for (const std::string& c : commands)
      if (word == c) return std::nullopt;
    const std::string nearest = NearestWord(word, commands);
    return UsageError(
        nearest.empty()
            ? i18n::Fill(Tr("unknown command '%s'; commands: %s"), {word, CommandNames()})
            : i18n::Fill(Tr("unknown command '%s'; did you mean '%s'?"), {word, nearest}));
  }
  return std::nullopt;
}

// --help: the whole tool, or one command's part of it. Each paragraph is one
// message, every line within 80 columns in English and in translation.
std::string CommandHelp(const std::string& command) {
  for (const Command& c : kCommands)
    if (command == c.name) return Tr(c.help);
  std::string text = Tr(
      "Usage: vlftool COMMAND [OPTION]... FILE...\n"
      "Show, dump, convert, search, compare and count film lists: binary\n"
      "(\"vlf v2.1\"), XML, the JSON of dump or an SQLite database of convert,\n"
      "each recognised from its content. A FILE of - is standard input (and\n"
      "standard output as OUT of convert).\n");
  text += "\n";
  text += Tr(
      "Commands:\n"
      "  show FILE            the film list for reading: author, lists, columns,\n"
      "                         the rows as a tree\n"
      "  dump FILE            the whole film list as JSON on standard output\n"
      "  convert IN OUT       read IN, write OUT as vlf, xvlf, json, csv, tsv,\n"
      "                         html, sqlite or tc (-t FORMAT, --bom,\n"
      "                         --all-columns)\n"
      "  find FILE TEXT...    the rows holding every TEXT (-c COLUMN)\n"
      "  diff OLD NEW         what NEW adds, removes and changes (-k COLUMN,\n"
      "                         -f text|json)\n"
      "  stats FILE           counts of discs, languages, translators, companies\n"
      "                         (--top N, -f text|json|csv)\n");
  text += "\n";
  text += Tr(
      "  -q, --quiet          no progress on the terminal\n"
      "      --help           display this help and exit\n"
      "      --version        output version information and exit\n");
  text += "\n";
  text += Tr(
      "Exit status:\n"
      " 0  done\n"
      " 1  a file could not be read or written (nothing is written then)\n"
      " 2  a wrong command line\n"
      "find and diff answer 0 or 1 as grep and diff do, and 2 on any trouble.\n");
  text += "\n";
  text += Tr("Run 'vlftool COMMAND --help' for the options of one command.\n");
  return text;
}

// The tool's command line: its own options, then each command of the table
// with its arguments bound to `invocation`. Returns the commands in the
// table's order.
std::vector<CLI::App*> SetUpCommandLine(CLI::App& app, Invocation& invocation) {
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vlftool ") + kVeskVersion);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    if (e.get_name() == "RequiredError" && std::string_view(e.what()).find("ubcommand") != std::string_view::npos)
      return UsageText(i18n::Fill(Tr("missing command (%s)"), {CommandNames()}));
    return UsageText(PlainUsageMessage(e.get_name(), e.what()));
  });
  app.add_flag("-q,--quiet", invocation.quiet, "no progress on the terminal");
  app.fallthrough();

  const std::string formats = FormatNames();
  std::vector<CLI::App*> commands;
  for (const Command& c : kCommands) {
    commands.push_back(app.add_subcommand(c.name, i18n::Fill(c.summary, {formats})));
    (invocation.*c.set_up)(*commands.back());
  }
  // Set after the subcommands, which would otherwise inherit it.
  app.footer(
      "Exit codes: 0 done, 1 a file could not be read or written, 2 a wrong command line.\n"
      "Run 'vlftool <command> --help' for a command's arguments.");
  return commands;
}

// Parses the command line; the exit code when the run ends with that (help,
// version, a wrong command line).
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  if (const auto code = CheckCommandWord(argc, argv)) return code;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The help of the command it was asked of, in the user's language.
    std::string command;
    for (const CLI::App* sub : app.get_subcommands()) command = sub->get_name();
    std::cout << Terminal().EncodeUtf8(CommandHelp(command));
    return 0;
  } catch (const CLI::ParseError& e) {
    // --version is a ParseError of exit code 0 in CLI11; everything else is
    // a wrong command line.
    return app.exit(e) == 0 ? 0 : kUsageError;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  i18n::Init();

  CLI::App app{"Reads, shows, dumps and converts film-list files: binary (\"vlf v2.1\"), XML, JSON "
               "or an SQLite database.\n"
               "The format of an input file is recognised from its content.",
               "vlftool"};
  Invocation invocation;
  const std::vector<CLI::App*> commands = SetUpCommandLine(app, invocation);
  if (const auto code = ParseCommandLine(app, argc, argv)) return *code;

  vlftool::progress::Enable(!invocation.quiet && isatty(STDERR_FILENO) != 0);
  // The progress line goes before whatever the command prints last.
  struct ClearProgress {
    ~ClearProgress() { vlftool::progress::Clear(); }
  } clear_progress;

  // The command line names exactly one command (require_subcommand above).
  for (size_t i = 0; i < commands.size(); ++i)
    if (*commands[i]) return (invocation.*kCommands[i].run)();
  return kUsageError;
}
