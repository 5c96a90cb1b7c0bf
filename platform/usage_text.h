// Words for a wrong command line, as GNU tools put them, and the nearest
// known word to a mistyped one. Shared by both programs' command lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command-line library's report of a wrong command line, given by its
// error's name and message, in the words users know from other tools:
// "unrecognized option '--x'", "unexpected argument 'x'",
// "option '--output' needs a value", in the user's language; other reports
// as they are.
std::string PlainUsageMessage(std::string_view error_name, std::string_view message);

// Of `known`, the word nearest to `word` by edits (insert, delete, replace a
// letter, swap two neighbours), when it is near enough to be meant:
// at most a third of the word's length and at most 2; else empty.
std::string NearestWord(std::string_view word, const std::vector<std::string>& known);
