// Any bytes as each of the three dictionary files: parsing and building the
// lookup indexes never crash or hang, and the parsed entries keep their
// documented shape. The sample descriptions are then analysed with them.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/dictionary.h"
#include "analysis/langs.h"
#include "fuzz/fuzz_util.h"
#include "platform/codepage.h"

namespace {

const std::vector<std::string>& SampleDescriptions() {
  static const std::vector<std::string> texts = {
      cp::Text("<obz>[16:9, PAL] Звук: Рус. DD 5.1, Англ. DD 2.0 (оригинал). Перевод: Сверчков. "
               "Издатель: (Alfa Pictures). DVD-9</obz>"),
      cp::Text("<obz>Диск 1. [4:3, PAL] Рус.: DD5.1 (дубляж), Англ.: DTS 5.1. Издатель: Beta. "
               "DVD-9</obz>"),
      cp::Text("Рус:AC3 2.0 (Тучкин) 5.1EX Фр. MPEG-2 6.1(оригинал) (Омега Видео) Gamma Film."),
  };
  return texts;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
  const std::string_view text = fuzz::Bytes(data, size);
  const std::vector<std::string_view> entries = ParseDictionaryEntries(text);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view e = entries[i];
    // Views into the text, never holding a ";" and never starting with a blank.
    if (!e.empty() && (e.data() < text.data() || e.data() + e.size() > text.data() + text.size()))
      fuzz::Fail();
    if (e.find(';') != std::string_view::npos) fuzz::Fail();
    if (!e.empty() && IsBlank(e.front())) fuzz::Fail();
    const Langs lang = SplitLanguageEntry(e);
    if (!lang.Key.empty() && lang.Key.size() + 1 + lang.Name.size() != e.size()) fuzz::Fail();
  }

  const auto langs = TLangs::FromTexts(text, text, text);
  if (langs->LangList().size() != entries.size() ||
      langs->TranslatorList().size() != entries.size() ||
      langs->ManufacturerList().size() != entries.size())
    fuzz::Fail();
  for (const std::string_view e : entries) {
    // Every non-empty entry is a translator and company name found in itself.
    if (!e.empty() && (!langs->ContainsTranslator(e) || langs->FindManufacturer(e) != e))
      fuzz::Fail();
    (void)langs->LanguageByKey(e);
  }
  for (const std::string& description : SampleDescriptions()) {
    langs->Analyse(description);
    (void)langs->GetLanguages();
    (void)langs->GetCodecs();
    (void)langs->GetChannels();
    (void)langs->GetNotes();
    langs->Reset();
  }

  // Suffix lookups agree with plain lookups on the suffix (the analyser
  // relies on them for long bracket phrases), here over the text itself; on
  // small inputs, where the check costs less than the code it checks.
  if (size > 64 * 1024) return 0;
  SubstringIndex::Entries patterns;
  for (size_t i = 0; i < entries.size(); ++i)
    patterns.emplace_back(entries[i], static_cast<int32_t>(i));
  for (const auto prefer : {SubstringIndex::Prefer::kFirst, SubstringIndex::Prefer::kLast}) {
    const SubstringIndex index(patterns, prefer, patterns);
    std::vector<int32_t> table;
    index.SuffixTable(text, table);
    const size_t step = text.size() / 32 + 1;
    for (size_t from = 0; from <= text.size(); from += step)
      if (index.FindInSuffix(text, from, table) != index.Find(text.substr(from))) fuzz::Fail();
  }
  return 0;
}
