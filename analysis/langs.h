// Reference dictionaries (languages, translators, companies) and the
// analysis of one description line into audio tracks, translators and
// companies.
#pragma once

#include <string>
#include <string_view>

class TLangs {
 public:
  // Loads the three dictionaries named in section Files of the settings file
  // (keys Languages, Translators, Manufactures; defaults "langs.txt",
  // "Transl.txt", "manuf.txt"), each relative to the executable's folder.
  // Throws "Cannot open file %s" (full path) when one cannot be opened.
  explicit TLangs(const std::string& settingsPath);

  // Adds what the description names to the analysis state.
  void Analyse(std::string_view description);
  // Forgets the tracks, translators and companies found.
  void Reset();

  std::string GetLanguages() const;
  std::string GetCodecs() const;
  std::string GetChannels() const;
  std::string GetNotes() const;
  std::string GetTranslators() const;
  std::string GetManufacturers() const;
};
