// Reference dictionary files: their entry format and the language entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
