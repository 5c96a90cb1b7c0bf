#include "converter/command_line.h"

#include <CLI/CLI.hpp>
#include <tuple>

#include <unistd.h>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/usage_text.h"
#include "platform/version.h"

namespace converter {

using filmfiles::FileFormat;

bool IsXvlfWord(const std::string& arg) { return cp::EqualIgnoringCase(arg, "xvlf"); }

namespace {

// Where the parsed values go: the run's options, the positional words and
// the word of -t.
struct Parsed {
  RunOptions& options;
  std::vector<std::string> positionals;
  std::string format;
};

// The options, in one place for parsing and for the help.
void Describe(CLI::App& app, Parsed& parsed) {
  RunOptions& options = parsed.options;
  app.set_version_flag("--version", std::string("veskxml2vlf ") + kVeskVersion);
  app.add_option("CATALOGUE", parsed.positionals,
                 "the input list to read (\"-\" = standard input); default: `input` of the "
                 "settings. The word xvlf (any case) stands for -t xvlf")
      ->type_name("");
  app.add_option("-o,--output", options.output_path,
                 "where to write (\"-\" = standard output); default vesk.vlf / vesk.xvlf in the "
                 "current folder. A FILE named like an option is written ./-x")
      ->type_name("FILE");
  app.add_option("-t,--to", parsed.format,
                 "output format; without it an output name ending in .xvlf (any case) means XML")
      ->check(CLI::IsMember({"vlf", "xvlf"}, CLI::ignore_case))
      ->type_name("vlf|xvlf");
  app.add_option("--options", options.options_path,
                 "the settings file; default options.ini in the program's folder, else in "
                 "../share/veskxml2vlf/; its names are relative to its folder")
      ->type_name("FILE");
  app.add_option("--dict-dir", options.dict_dir,
                 "folder of the three dictionaries (instead of the folder of the settings)")
      ->type_name("DIR");
  app.add_flag("-q,--quiet", options.quiet, "no banner, no progress, no \"saving\" line");
  app.add_flag("--force", options.force,
               "write a binary film list to standard output even when it is a terminal");
  app.footer("Exit codes: 0 written, 1 failed, 2 a wrong command line.");
}

// `text`, line by line.
void WriteLines(Console& console, std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    console.WriteLineUtf8(text.substr(start, end - start));
    start = end + 1;
  }
}

// A wrong command line: what was wrong and where to read more, as GNU tools
// say it. Returns the exit code.
int UsageError(Console& err, const std::string& what) {
  err.WriteLineUtf8("veskxml2vlf: " + what);
  err.WriteLineUtf8("Try 'veskxml2vlf --help' for more information.");
  return 2;
}

CLI::App MakeApp() {
  return CLI::App{"Converts a disc publisher's catalogue (the input list) into a film-list file.",
                  "veskxml2vlf"};
}

}  // namespace

void WriteOptionsHelp(Console& out) {
  RunOptions unused;
  Parsed parsed{unused, {}, {}};
  CLI::App app = MakeApp();
  Describe(app, parsed);
  WriteLines(out, app.help());
}

int ParseCommandLine(const std::vector<std::string>& args, RunOptions& options, Console& err) {
  Parsed parsed{options, {}, {}};
  CLI::App app = MakeApp();
  Describe(app, parsed);
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them reversed
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {  // --version, or --help among other arguments
      // What a call for help carries is a note to the programmer, not text.
      if (e.get_name() == "CallForHelp") {
        std::fputs(app.help().c_str(), stdout);
      } else {
        std::fputs(e.what(), stdout);
        std::fputs("\n", stdout);
      }
      return 0;
    }
    return UsageError(err, PlainUsageMessage(e.get_name(), e.what()));
  }
  // The classic word may stand among the positionals; any other is the
  // catalogue, of which there is one.
  bool word = false;
  for (const std::string& p : parsed.positionals) {
    if (!word && IsXvlfWord(p)) {
      word = true;
      continue;
    }
    if (!options.catalogue.empty()) {
      return UsageError(err, "more than one CATALOGUE: " + options.catalogue + ", " + p);
    }
    if (p.empty()) {
      return UsageError(err, "an empty CATALOGUE name");
    }
    options.catalogue = p;
  }
  if (!parsed.format.empty()) {
    options.format_given = true;
    options.output = IsXvlfWord(parsed.format) ? FileFormat::kXml : FileFormat::kBinary;
  } else if (word) {
    options.format_given = true;
    options.output = FileFormat::kXml;
  } else if (!options.output_path.empty()) {
    options.output = filmfiles::FormatForOutputName(options.output_path);
  }
  for (const auto& [given, value, name] :
       {std::tuple{app.count("--options") > 0, options.options_path, "--options"},
        std::tuple{app.count("--output") > 0, options.output_path, "--output"},
        std::tuple{app.count("--dict-dir") > 0, options.dict_dir, "--dict-dir"}}) {
    if (given && value.empty()) {
      return UsageError(err, std::string(name) + ": an empty name");
    }
  }
  // Binary bytes on a terminal show nothing and may upset it, as gzip knows.
  if (options.output_path == "-" && options.output == FileFormat::kBinary && !options.force &&
      isatty(STDOUT_FILENO))
    return UsageError(err,
                      "standard output is a terminal: redirect it to a file or a pipe "
                      "(or use --force to write the binary film list there)");
  return -1;
}

}  // namespace converter
