// vlftool: reads, shows, dumps and converts film-list files, and writes a
// film list as a browsable page.
//
// Exit codes: 0 done; 1 a file could not be read or written (one line on
// standard error naming it); 2 a wrong command line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <string>

#include "filmfiles/film_format.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/one_line.h"
#include "platform/version.h"
#include "tools/filmlist_view.h"
#include "tools/html_export.h"

namespace {

constexpr int kFileError = 1;
constexpr int kUsageError = 2;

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

// "vlftool: <file>: <message>" on standard error, in the terminal's encoding.
int ReportFileError(const std::string& file, std::string_view utf8_message) {
  const std::string line = "vlftool: " + file + ": " + OneLineMessage(utf8_message);
  std::cout.flush();
  std::cerr << Terminal().EncodeUtf8(line) << '\n';
  return kFileError;
}

// Runs one action that reads or writes `file`; a failure is reported naming
// it. `file` is a reference so that an action dealing with several files
// names the one at hand.
template <typename Action>
int Guarded(const std::string& file, Action&& action) {
  try {
    action();
  } catch (const VeskError& e) {
    return ReportFileError(file, e.what());
  } catch (const std::bad_alloc&) {
    return ReportFileError(file, "out of memory");
  } catch (const std::exception& e) {
    return ReportFileError(file, e.what());
  }
  std::cout.flush();
  if (!std::cout) return ReportFileError("standard output", "cannot write");
  return 0;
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
  show->add_option("FILE", in_path, "film-list file, binary or XML")->required();
  CLI::App* dump =
      app.add_subcommand("dump", "Write the whole film list as JSON (UTF-8) on standard output");
  dump->add_option("FILE", in_path, "film-list file, binary or XML")->required();
  CLI::App* convert = app.add_subcommand(
      "convert", "Convert a film-list file: OUT is XML when its name ends in .xvlf (any case), "
                 "a browsable page when it ends in .html or .htm, binary otherwise; OUT is "
                 "replaced only when complete");
  convert->add_option("IN", in_path, "film-list file to read, binary or XML")->required();
  convert->add_option("OUT", out_path, "film-list file to write")->required();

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
    return Guarded(in_path, [&] {
      const auto lists = filmfiles::LoadFilmList(in_path);
      vlftool::WriteShow(*lists, {Terminal().GetEncoding(), Terminal().Width()}, std::cout);
    });
  }
  if (*dump) {
    return Guarded(in_path,
                   [&] { vlftool::WriteDump(*filmfiles::LoadFilmList(in_path), std::cout); });
  }
  // convert: a failed read writes nothing; the file being written is named
  // once reading is done.
  std::string current = in_path;
  return Guarded(current, [&] {
    const auto lists = filmfiles::LoadFilmList(in_path);
    current = out_path;
    if (vlftool::IsHtmlOutputName(out_path)) return vlftool::SaveHtml(*lists, out_path);
    filmfiles::MakeSerializer(filmfiles::FormatForOutputName(out_path))->Save(out_path, *lists);
  });
}
