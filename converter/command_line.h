// The converter's command line: what one run does, as the arguments ask.
// Apart from the run because the command-line library is heavy to compile
// and its code runs once: this unit is compiled without optimisation.
#pragma once

#include <string>
#include <vector>

#include "filmfiles/film_format.h"

class Console;

namespace converter {

// The classic word for XML output, in any letter case.
bool IsXvlfWord(const std::string& arg);

// What one run does, from the command line.
struct RunOptions {
  // The classic invocations (no argument, "", "xvlf"): messages on standard
  // output as they always were, names from the settings joined to its folder.
  bool classic = true;
  filmfiles::FileFormat output = filmfiles::FileFormat::kBinary;
  bool format_given = false;
  std::string catalogue;     // empty: `input` of the settings
  std::string output_path;   // empty: vesk.vlf / vesk.xvlf in the current folder
  std::string options_path;  // empty: options.ini found beside the program
  std::string dict_dir;      // empty: the folder of the settings
  bool quiet = false;
  bool force = false;  // a binary film list on a terminal
};

// The text of --help (UTF-8, lines ended by LF), in the user's language.
std::string HelpText();
// Writes it, line by line.
void WriteHelp(Console& out);

// Parses the new command line. Returns -1 to go on, or the exit code.
int ParseCommandLine(const std::vector<std::string>& args, RunOptions& options, Console& err);

}  // namespace converter
