// Settings file reader with the behaviour users of Windows INI files expect.
//
// Section and key names match without regard to letter case (Latin and
// Cyrillic, CP1251); blanks around a value are trimmed and one pair of
// matching quotes around it removed; the first occurrence of a section or key
// wins. A missing file, section or key yields the caller's default. Lines
// starting with ';' or '#' are comments. Values are returned as stored bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class IniFile {
 public:
  // Reads the whole file once; a file that is missing, a folder or cannot be
  // read behaves as empty. A device, FIFO or socket throws "Cannot open
  // file %s" (it would never end, or never start).
  explicit IniFile(const std::string& path);
  // Parses settings from memory (for tests and fuzzing).
  static IniFile FromText(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view default_value) const;

 private:
  IniFile() = default;
  void Parse(std::string_view text);

  struct Entry {
    std::string section;
    std::string key;
    std::string value;
  };
  std::vector<Entry> entries_;
};
