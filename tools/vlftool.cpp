// vlftool: reads, shows, dumps, converts, searches and compares film lists,
// and writes a film list as a browsable page.
//
// Exit codes of show, dump and convert: 0 done; 1 a file could not be read
// or written (one line on standard error naming it); 2 a wrong command line.
// find and diff answer with 0 and 1 as grep and diff do, so trouble is 2.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/one_line.h"
#include "platform/version.h"
#include "tools/diff.h"
#include "tools/film_io.h"
#include "tools/filmlist_view.h"
#include "tools/find.h"
#include "tools/html_export.h"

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
  return output ? "standard output" : "standard input";
}

// "vlftool: <what>: <message>" on standard error, in the terminal's encoding.
void Report(const std::string& what, std::string_view utf8_message) {
  const std::string line = "vlftool: " + what + ": " + OneLineMessage(utf8_message);
  std::cout.flush();
  std::cerr << Terminal().EncodeUtf8(line) << '\n';
}

int ReportFileError(const std::string& file, std::string_view utf8_message,
                    int exit_code = kFileError) {
  Report(file, utf8_message);
  return exit_code;
}

int UsageError(const std::string& message) {
  std::cout.flush();
  std::cerr << "vlftool: " << message << "\nRun 'vlftool --help' for the usage.\n";
  return kUsageError;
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
    return ReportFileError(file, e.what(), error_code);
  } catch (const std::bad_alloc&) {
    return ReportFileError(file, "out of memory", error_code);
  } catch (const std::exception& e) {
    return ReportFileError(file, e.what(), error_code);
  }
  std::cout.flush();
  if (!std::cout) return ReportFileError("standard output", "cannot write", error_code);
  return code;
}

std::string FormatNames() {
  std::string names;
  for (const auto& f : vlftool::kOutputFormats) names += (names.empty() ? "" : ", ") + std::string(f.name);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);

  CLI::App app{"Reads, shows, dumps and converts film-list files: binary (\"vlf v2.1\") or XML.\n"
               "The format of an input file is recognised from its content.",
               "vlftool"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("vlftool ") + kVeskVersion);
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return "vlftool: " + std::string(e.what()) + "\nRun 'vlftool --help' for the usage.\n";
  });

  std::string in_path;
  std::string out_path;
  CLI::App* show = app.add_subcommand(
      "show", "Show a film list for reading: author, lists, named columns, the tree of rows");
  show->add_option("FILE", in_path, "film list: binary, XML or JSON; - for standard input")
      ->required();
  CLI::App* dump =
      app.add_subcommand("dump", "Write the whole film list as JSON (UTF-8) on standard output");
  dump->add_option("FILE", in_path, "film list: binary, XML or JSON; - for standard input")
      ->required();

  std::string format_name;
  vlftool::TableOptions table;
  CLI::App* convert = app.add_subcommand(
      "convert",
      "Convert a film list. The format of OUT comes from -t or from the extension of its name "
      "(any case): " + FormatNames() + ". JSON is that of 'dump' and is read back exactly; csv "
      "and tsv are tables for spreadsheets (UTF-8; tsv writes backslash, tab, LF and CR in cells "
      "as \\\\, \\t, \\n, \\r). OUT is replaced only when complete");
  convert->add_option("IN", in_path, "film list to read: binary, XML or JSON; - for standard input")
      ->required();
  convert->add_option("OUT", out_path, "file to write; - for standard output (needs -t)")
      ->required();
  CLI::Option* to = convert->add_option("-t,--to", format_name, "format of OUT: " + FormatNames());
  CLI::Option* bom = convert->add_flag("--bom", table.bom,
                                       "csv, tsv: start with a UTF-8 byte-order mark");
  CLI::Option* all_columns = convert->add_flag(
      "--all-columns", table.all_columns, "csv, tsv: the unnamed columns too, as \"Column N\"");
  CLI::Option* formula_safe = convert->add_flag(
      "--formula-safe", table.formula_safe,
      "csv, tsv: a text that starts with =, +, -, @, tab or CR gets a ' in front, so that a "
      "spreadsheet shows it instead of running it as a formula");

  vlftool::FindOptions find_options;
  CLI::App* find = app.add_subcommand(
      "find",
      "Print the rows whose named columns hold every TEXT (letter case ignored, Latin and "
      "Cyrillic), one line each: the ID, then title, signature, disc, language and the other named columns, cut to "
      "the terminal's width (whole when piped). Exit code 0 when a row matched, 1 when none did, "
      "2 on trouble");
  find->add_option("FILE", in_path, "film list: binary, XML or JSON; - for standard input")
      ->required();
  find->add_option("TEXT", find_options.texts, "texts to find, each anywhere in the row")
      ->required();
  find->add_option("-c,--column", find_options.columns,
                   "search only this column (name or number 0 to 21); may be repeated")
      ->allow_extra_args(false);

  std::string new_path;
  std::string key;
  std::string diff_format = "text";
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare two editions of a film list: rows added, removed and changed (the changed cells "
      "as old -> new), rows matched by a key column: --key, else the column named "
      "\"Сигнатура\" when both lists have one, else the row ID. A key that occurs twice in a "
      "list is reported. Exit code 0 when equal, 1 when they differ, 2 on trouble");
  diff->add_option("OLD", in_path, "the earlier film list; - for standard input")->required();
  diff->add_option("NEW", new_path, "the later film list; - for standard input")->required();
  CLI::Option* key_option =
      diff->add_option("-k,--key", key, "key column: a name, a number 0 to 21, or ID");
  diff->add_option("-f,--format", diff_format, "text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));

  // Set after the subcommands, which would otherwise inherit it.
  app.footer(
      "Exit codes: 0 done, 1 a file could not be read or written, 2 a wrong command line.\n"
      "Run 'vlftool <command> --help' for a command's arguments.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a ParseError of exit code 0 in CLI11; everything else is a
    // wrong command line.
    return app.exit(e) == 0 ? 0 : kUsageError;
  }

  if (*show) {
    return Guarded(Shown(in_path, false), [&] {
      vlftool::ShowFilmList(in_path, {Terminal().GetEncoding(), Terminal().Width()}, std::cout);
      return 0;
    });
  }
  if (*find) {
    find_options.encoding = Terminal().GetEncoding();
    find_options.width = Terminal().Width();
    return Guarded(
        Shown(in_path, false),
        [&] {
          const auto lists = vlftool::LoadFilmList(in_path);
          return vlftool::WriteMatches(*lists, find_options, std::cout) > 0 ? 0 : 1;
        },
        kTrouble);
  }
  if (*diff) {
    if (in_path == vlftool::kStdStream && new_path == vlftool::kStdStream)
      return UsageError("OLD and NEW cannot both be standard input");
    std::string current = Shown(in_path, false);
    std::unique_ptr<TVTLists> old_lists;
    return Guarded(
        current,
        [&] {
          old_lists = vlftool::LoadFilmList(in_path);
          current = Shown(new_path, false);
          const auto new_lists = vlftool::LoadFilmList(new_path);
          current = "diff";
          const auto result = vlftool::Compare(
              *old_lists, *new_lists,
              key_option->count() > 0 ? std::optional<std::string>(key) : std::nullopt);
          if (diff_format == "json") vlftool::WriteDiffJson(result, std::cout);
          else vlftool::WriteDiffText(result, Terminal().GetEncoding(), std::cout);
          return result.Equal() ? 0 : 1;
        },
        kTrouble);
  }
  if (*dump) {
    return Guarded(Shown(in_path, false), [&] {
      vlftool::DumpFilmList(in_path, std::cout);
      return 0;
    });
  }

  // convert: the command line is settled before anything is read, so a
  // wrong one writes nothing.
  std::optional<vlftool::OutputFormat> format;
  if (to->count() > 0) {
    format = vlftool::OutputFormatByName(format_name);
    if (!format) return UsageError("unknown format '" + format_name + "'; formats: " + FormatNames());
  } else {
    format = vlftool::OutputFormatOfName(out_path);
    if (!format)
      return UsageError("cannot tell the format of " + Shown(out_path, true) +
                        " from its name; name it with -t (" + FormatNames() + ")");
  }
  const bool table_format = *format == vlftool::OutputFormat::kCsv || *format == vlftool::OutputFormat::kTsv;
  if (!table_format && (bom->count() > 0 || all_columns->count() > 0 || formula_safe->count() > 0))
    return UsageError("--bom, --all-columns and --formula-safe apply to csv and tsv only");

  // A failed read writes nothing; the file being written is named once
  // reading is done.
  std::string current = Shown(in_path, false);
  return Guarded(current, [&] {
    if (vlftool::ConvertStreamed(in_path, *format, out_path,
                                 [&] { current = Shown(out_path, true); }))
      return 0;
    const auto lists = vlftool::LoadFilmList(in_path);
    current = Shown(out_path, true);
    vlftool::WriteFilmList(*lists, *format, table, out_path);
    return 0;
  });
}
