#include "analysis/langs.h"

// Placeholder until the dictionaries and the analyser are in.
TLangs::TLangs(const std::string&) {}
void TLangs::Analyse(std::string_view) {}
void TLangs::Reset() {}
std::string TLangs::GetLanguages() const { return {}; }
std::string TLangs::GetCodecs() const { return {}; }
std::string TLangs::GetChannels() const { return {}; }
std::string TLangs::GetNotes() const { return {}; }
std::string TLangs::GetTranslators() const { return {}; }
std::string TLangs::GetManufacturers() const { return {}; }
