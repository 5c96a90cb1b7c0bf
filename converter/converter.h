// The converter's run: settings, the input list (see input_list.h), the
// fixed texts, progress, and writing the film list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converter/input_list.h"
#include "filmfiles/filmlist_writer.h"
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

// The record loop of `reader` (at its first record) writing each record into
// `writer` as soon as it is read, into the list begun there: a group head
// at depth 0, the further discs of its title at depth 1. `langs` and
// `progress` and `more_langs` as for InputListReader::ReadRecords. Returns
// the number of records.
int32_t WriteRecords(InputListReader& reader, TLangs* langs, filmfiles::FilmListWriter& writer,
                     const std::function<void(int32_t)>& progress,
                     const LangsMaker& more_langs = {});

// The whole run, as main() performs it; returns the exit code. Errors that
// end the run propagate as exceptions (main() reports them).
int Run(const std::vector<std::string>& args, Console& out, Console& err);

}  // namespace converter
