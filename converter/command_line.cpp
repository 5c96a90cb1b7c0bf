/*
 * Turns the argument list into a RunOptions and produces the texts of help and usage errors.
 * ParseCommandLine binds the fields to a CLI11 parser through Describe and parses. It then settles
 * what the parser cannot: which positional word is the catalogue, which output format wins, and
 * whether names are empty. Any failure goes through UsageError to the caller's error console as
 * exit code 2, while help and version go to standard output as 0. Help is taken from HelpText, not
 * from the parser's own descriptions.
 */
#include "converter/command_line.h"

#include <CLI/CLI.hpp>
#include <tuple>

#include <unistd.h>

#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/i18n.h"
#include "platform/usage_text.h"
#include "platform/version.h"

namespace converter {

using filmfiles::FileFormat;

// The whole argument is compared: XVLF matches, ./xvlf does not, which is how a catalogue of that
// name can still be given.
bool IsXvlfWord(const std::string& arg) { return cp::EqualIgnoringCase(arg, "xvlf"); }

namespace {

// Where the parsed values go: the run's options, the positional words and
// the word of -t.
struct Parsed {
  // A reference, so the parser writes straight into the caller's options. The two members below
  // are only raw words, interpreted after parsing.
  RunOptions& options;
  std::vector<std::string> positionals;
  std::string format;
};

// The options, for parsing; the help describing them is HelpText.
void Describe(CLI::App& app, Parsed& parsed) {
  RunOptions& options = parsed.options;
  app.set_version_flag("--version", std::string("veskxml2vlf ") + kVeskVersion);
  // Bound to a vector so that several words get through the parser; ParseCommandLine then sorts
  // out the classic word and reports a second catalogue itself.
  app.add_option("CATALOGUE", parsed.positionals,
                 "the input list to read (\"-\" = standard input); default: `input` of the "
                 "settings. The word xvlf (any case) stands for -t xvlf")
      ->type_name("");
  // The long names given here are looked up again by app.count in ParseCommandLine. CLI11 throws
  // on an unknown name there, outside the try block, so a rename must be made in both places.
  app.add_option("-o,--output", options.output_path,
                 "where to write (\"-\" = standard output); default vesk.vlf / vesk.xvlf in the "
                 "current folder. A FILE named like an option is written ./-x")
      ->type_name("FILE");
  // IsMember rejects other words during the parse, so afterwards a non-empty format that is not
  // xvlf can only be vlf.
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
}

// `text`, line by line.
void WriteLines(Console& console, std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  size_t start = 0;
  // With the trailing line ends gone, "a\n\nb\n" gives the three lines "a", "" and "b". Empty text
  // still writes one empty line, because start may equal the size.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    // Makes the last line end at the size, so start becomes size + 1 and the loop stops. With npos
    // kept, end + 1 would wrap to 0 and the text would repeat forever.
    if (end == std::string::npos) end = text.size();
    console.WriteLineUtf8(text.substr(start, end - start));
    start = end + 1;
  }
}

// A wrong command line: what was wrong and where to read more, as GNU tools
// say it. Returns the exit code.
int UsageError(Console& err, const std::string& what) {
  err.WriteLineUtf8("veskxml2vlf: " + what);
  err.WriteLineUtf8(Tr("Try 'veskxml2vlf --help' for more information."));
  return 2;
}

CLI::App MakeApp() {
  return CLI::App{"Converts a disc publisher's catalogue (the input list) into a film-list file.",
                  "veskxml2vlf"};
}

}  // namespace

std::string HelpText() {
  // One message per paragraph, so that a translator sees each whole; every
  // line within 80 columns in English and in every translation.
  std::string text = Tr(
      "Usage: veskxml2vlf [OPTION]... [CATALOGUE]\n"
      "  or:  veskxml2vlf [xvlf]\n"
      "Convert a disc publisher's catalogue (the input list) into a film-list file:\n"
      "binary (vlf) or XML (xvlf).\n");
  // The blank line between paragraphs stays outside the messages, so it does not depend on a
  // translation.
  text += "\n";
  text += Tr(
      "With no argument, or only the word xvlf (any letter case), the classic run:\n"
      "the settings (options.ini, looked up as said below), the input list and the\n"
      "dictionaries they name are read, vesk.vlf (vesk.xvlf) is written into the\n"
      "current folder, and its messages are the classic Russian ones on standard\n"
      "output.\n"
      "Any option or a CATALOGUE selects the command line below: messages on\n"
      "standard error, in the user's language.\n");
  text += "\n";
  text += Tr(
      "  CATALOGUE            the input list to read (- for standard input);\n"
      "                         default: 'input' of the settings\n"
      "  -o, --output=FILE    where to write (- for standard output); default\n"
      "                         vesk.vlf or vesk.xvlf in the current folder\n"
      "  -t, --to=FORMAT      vlf or xvlf; without it an output name ending in\n"
      "                         .xvlf (any letter case) means xvlf\n"
      "      --options=FILE   the settings file; the names in it are relative to\n"
      "                         its folder\n"
      "      --dict-dir=DIR   folder of the three dictionaries (default: the\n"
      "                         folder of the settings)\n"
      "  -q, --quiet          no banner, no progress, no \"saving\" line\n"
      "      --force          write a binary film list to standard output even\n"
      "                         when it is a terminal\n"
      "  -h, --help           display this help and exit\n"
      "      --version        output version information and exit\n");
  text += "\n";
  text += Tr(
      "The word xvlf among the arguments stands for -t xvlf (a catalogue of that\n"
      "name is given as ./xvlf).\n");
  text += "\n";
  text += Tr(
      "Without --options the settings are the first of: options.ini beside the\n"
      "program; $XDG_CONFIG_HOME/veskxml2vlf/options.ini (~/.config/...);\n"
      "../share/veskxml2vlf/options.ini beside the program's folder. With the last\n"
      "two the dictionaries come from that folder and the input list from the\n"
      "current folder. An output that is one of the inputs is refused.\n");
  text += "\n";
  text += Tr(
      "Exit status:\n"
      " 0  the film list was written\n"
      " 1  the run failed: a file could not be read or written, the input list\n"
      "    holds no record (nothing is written)\n"
      " 2  a wrong command line (nothing is read or written)\n");
  return text;
}

void WriteHelp(Console& out) { WriteLines(out, HelpText()); }

// Fields are filled in as parsing proceeds, so after an exit code of 0 or 2 the options may be
// half set. The catalogue must come in empty, or the first one given would be reported as a
// second.
int ParseCommandLine(const std::vector<std::string>& args, RunOptions& options, Console& err) {
  // Must live until the parse is over, since Describe gives the parser references to its members.
  Parsed parsed{options, {}, {}};
  CLI::App app = MakeApp();
  Describe(app, parsed);
  // The first element is dropped as well, so args must hold at least one. {"prog", "-o", "a.vlf",
  // "cat.xml"} becomes {"cat.xml", "a.vlf", "-o"}.
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);  // CLI11 takes them reversed
  try {
    app.parse(rest);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports help and version by throwing too, with exit code 0, so they must be told apart
    // from real errors here.
    if (e.get_exit_code() == 0) {  // --version, or --help among other arguments
      // What a call for help carries is a note to the programmer, not text.
      if (e.get_name() == "CallForHelp") {
        Console out(stdout);
        out.UseLfLineEnds();
        WriteHelp(out);
      } else {
        // For --version the exception's text is the version string set in Describe.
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
    // Only the first xvlf is the format word; a second one is taken as the catalogue's name.
    if (!word && IsXvlfWord(p)) {
      word = true;
      continue;
    }
    // An empty catalogue can stand for "none yet" because empty names are refused just below.
    if (!options.catalogue.empty()) {
      return UsageError(err, i18n::Fill(Tr("more than one CATALOGUE: %s, %s"),
                                        {options.catalogue, p}));
    }
    if (p.empty()) {
      return UsageError(err, Tr("an empty CATALOGUE name"));
    }
    options.catalogue = p;
  }
  // The order is the precedence: -t, then the classic word, then the output name. Thus -t vlf -o
  // list.xvlf writes binary. With none of them the preset format stays, and format_given is set
  // only by the first two.
  if (!parsed.format.empty()) {
    options.format_given = true;
    options.output = IsXvlfWord(parsed.format) ? FileFormat::kXml : FileFormat::kBinary;
  } else if (word) {
    options.format_given = true;
    options.output = FileFormat::kXml;
  } else if (!options.output_path.empty()) {
    options.output = filmfiles::FormatForOutputName(options.output_path);
  }
  // An empty field normally means the default, so the count is needed to tell -o "" from no -o at
  // all.
  for (const auto& [given, value, name] :
       {std::tuple{app.count("--options") > 0, options.options_path, "--options"},
        std::tuple{app.count("--output") > 0, options.output_path, "--output"},
        std::tuple{app.count("--dict-dir") > 0, options.dict_dir, "--dict-dir"}}) {
    if (given && value.empty()) {
      return UsageError(err, std::string(name) + ": " + Tr("an empty name"));
    }
  }
  // Binary bytes on a terminal show nothing and may upset it, as gzip knows.
  if (options.output_path == "-" && options.output == FileFormat::kBinary && !options.force &&
      isatty(STDOUT_FILENO))
    return UsageError(err, Tr("standard output is a terminal: redirect it to a file or a pipe "
                              "(or use --force to write the binary film list there)"));
  // Not an exit code: the options are complete and the run may start. `classic` is left as the
  // caller set it.
  return -1;
}

}  // namespace converter
