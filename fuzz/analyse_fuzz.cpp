// Any bytes as one description, analysed with small fixed dictionaries as the
// converter does for each record.
#include <cstdint>
#include <string>

#include "analysis/langs.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
  static const std::unique_ptr<TLangs> langs = fuzz::SampleLangs();
  langs->Analyse(fuzz::Bytes(data, size));
  // Every track is in a language of the dictionary.
  for (const TVTStream& track : langs->Streams())
    if (track.Language.empty() || langs->KeyByName(track.Language).empty()) fuzz::Fail();
  const std::string audio =
      langs->GetCodecs() + ", " + langs->GetChannels() + ", " + langs->GetNotes();
  (void)audio;
  (void)langs->GetLanguages();
  (void)langs->GetTranslators();
  (void)langs->GetManufacturers();
  langs->Reset();
  return 0;
}
