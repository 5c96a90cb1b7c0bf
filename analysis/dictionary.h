// The reference dictionaries as files: where a run finds them, how one is
// read (CP1251, or UTF-8 converted), and their entry format. What they are
// used for is the analyser's (TLangs, analysis/langs.h), which takes their
// texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "platform/paths.h"

class IniFile;

// The three dictionary files a run loads.
struct DictionaryPaths {
  std::string languages;
  std::string translators;
  std::string manufacturers;
};

// The files named in section Files of the settings (keys Languages,
// Translators, Manufactures; defaults "langs.txt", "Transl.txt",
// "manuf.txt"), each relative to `dir` (with its trailing '/'); a value that
// is a full path is kept or appended to `dir` as `full_paths` says (see
// PathInFolder). A missing key gives the default.
DictionaryPaths DictionaryPathsFrom(const IniFile& settings, const std::string& dir,
                                    FullPaths full_paths);

// The text of one dictionary file in CP1251: the file as it is, or, when it
// is valid UTF-8 holding non-ASCII text (cp::IsUtf8Text), converted, with
// the count of characters CP1251 cannot hold (each became '?') and the line
// of the first. Nothing is printed: telling the user is the caller's.
// Throws VeskError "Cannot open file <path>" when the file cannot be opened
// or is not a regular file.
cp::Cp1251Text ReadDictionaryFile(const std::string& path);

// Splits the content of a dictionary file (CP1251, entries each ended by
// ";") into its entries, in file order, duplicates and empty entries (";;")
// included. Bytes of value 0x20 or less (blanks, line breaks, control bytes)
// around an entry are dropped ("Name ;" gives "Name", which a description
// can contain; "Name " could only match before a blank). Non-blank text after the
// last ";" is an entry of its own. An empty or all-blank text gives none.
// The results are views into `text`.
std::vector<std::string_view> ParseDictionaryEntries(std::string_view text);

// One entry of the language dictionary.
struct Langs {
  std::string Key;   // abbreviation looked for in the description, e.g. "Рус"
  std::string Name;  // display name a track takes, e.g. "Русский"
};

// A language entry split at its first space (byte 0x20 only): the key before
// it, the name after it (which may hold further spaces). An entry without a
// space gives an empty key and name.
Langs SplitLanguageEntry(std::string_view entry);
