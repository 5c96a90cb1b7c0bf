#include "platform/ini.h"

#include <algorithm>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/file_reader.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

IniFile::IniFile(const std::string& path) {
  // A settings file that cannot be read (missing, a folder, a read error)
  // gives the defaults, as an absent one does. A device or FIFO would never
  // end, or never start: refused rather than taken for an empty file.
  std::string text;
  try {
    text = ReadWholeFile(path);
  } catch (const VeskError& e) {
    if (e.Reason() == Tr(kNotRegularFile)) throw;
    return;
  }
  Parse(text);
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile ini;
  ini.Parse(text);
  return ini;
}

void IniFile::Parse(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte-order mark
  std::string section;
  bool in_section = false;
  std::vector<std::string> seen;  // sections met so far
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = Trim(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      section = Trim(line.substr(1, close - 1));
      // As on Windows, only the first section of a name counts; the keys of
      // a repeated one are never seen.
      in_section = std::none_of(seen.begin(), seen.end(), [&](const std::string& s) {
        return cp::EqualIgnoringCase(s, section);
      });
      if (in_section) seen.push_back(section);
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    entries_.push_back({section, std::string(Trim(line.substr(0, eq))), std::string(value)});
  }
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
  for (const Entry& e : entries_)
    if (cp::EqualIgnoringCase(e.section, section) && cp::EqualIgnoringCase(e.key, key))
      return e.value;
  return std::string(default_value);
}
