// The converter's run: settings, the input list (see input_list.h), the
// fixed texts, progress, and writing the film list.
#pragma once

#include <string>
#include <vector>

#include "converter/input_list.h"
#include "model/vtlist.h"

class Console;

namespace converter {

// Fixed texts (CP1251).
const std::string& ListName();          // "Сигнатуры"
const std::string& AuthorText();
const std::string& ProgressText();      // "Обработано записей:"

// Shows a progress text: on a terminal it replaces the previous progress
// line; otherwise the lines follow one another.
void ShowProgress(Console& console, const std::string& text);

// Gives list 0 its ten column names.
void NameColumns(TVTList& list);

// The whole run, as main() performs it; returns the exit code. Errors that
// end the run propagate as exceptions (main() reports them).
int Run(const std::vector<std::string>& args, Console& out, Console& err);

}  // namespace converter
