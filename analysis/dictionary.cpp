#include "analysis/dictionary.h"

#include <utility>

#include "platform/file_reader.h"
#include "platform/ini.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

DictionaryPaths DictionaryPathsFrom(const IniFile& settings, const std::string& dir,
                                    FullPaths full_paths) {
  return {PathInFolder(dir, settings.ReadString("Files", "Languages", "langs.txt"), full_paths),
          PathInFolder(dir, settings.ReadString("Files", "Translators", "Transl.txt"), full_paths),
          PathInFolder(dir, settings.ReadString("Files", "Manufactures", "manuf.txt"), full_paths)};
}

cp::Cp1251Text ReadDictionaryFile(const std::string& path) {
  std::string bytes = ReadWholeFile(path);
  if (cp::IsUtf8Text(bytes)) return cp::Utf8TextToCp1251(bytes);
  cp::Cp1251Text text;
  text.text = std::move(bytes);
  return text;
}

std::vector<std::string_view> ParseDictionaryEntries(std::string_view text) {
  // Trimming the whole text first treats the first entry like every other
  // one (a leading blank line must not turn into part of its key), and makes
  // trailing text without its ";" an entry rather than silently dropping it.
  std::vector<std::string_view> entries;
  std::string_view rest = Trim(text);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    if (end == std::string_view::npos) {
      entries.push_back(rest);
      break;
    }
    // Blanks before the ";" would be part of the name, which then never
    // occurs in a description: an entry silently disabled.
    entries.push_back(Trim(rest.substr(0, end)));
    rest = Trim(rest.substr(end + 1));
  }
  return entries;
}

Langs SplitLanguageEntry(std::string_view entry) {
  const size_t space = entry.find(' ');
  if (space == std::string_view::npos) return {};
  return {std::string(entry.substr(0, space)), std::string(entry.substr(space + 1))};
}
