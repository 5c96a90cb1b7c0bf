// Analyse on realistic description lines, with translator and company
// dictionaries of 10 and of 10,000 names: the time per description should
// not depend on the dictionary size.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/langs.h"
#include "bench/synthetic.h"
#include "platform/codepage.h"

namespace {

using namespace synthetic;

struct Setup {
  std::unique_ptr<TLangs> langs;
  std::vector<std::string> descriptions;
  size_t bytes = 0;
};

Setup Make(int names) {
  Gen g(42);
  const auto translators = Surnames(g, names);
  const auto companies = Companies(g, names);
  const auto langs = Languages();
  Setup s;
  s.langs = TLangs::FromTexts(LanguageFile(langs), NameFile(translators), NameFile(companies));
  for (int i = 0; i < 1000; ++i) {
    std::string d = Description(g, langs, translators, companies);
    s.bytes += d.size();
    s.descriptions.push_back(std::move(d));
  }
  return s;
}

void BM_Analyse(benchmark::State& state) {
  static Setup small = Make(10);
  static Setup large = Make(10000);
  Setup& s = state.range(0) == 10 ? small : large;
  size_t i = 0;
  for (auto _ : state) {
    TLangs& l = *s.langs;
    l.Analyse(s.descriptions[i]);
    benchmark::DoNotOptimize(l.GetCodecs() + ", " + l.GetChannels() + ", " + l.GetNotes());
    benchmark::DoNotOptimize(l.GetLanguages());
    benchmark::DoNotOptimize(l.GetTranslators());
    benchmark::DoNotOptimize(l.GetManufacturers());
    l.Reset();
    if (++i == s.descriptions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (s.bytes / s.descriptions.size())));
}
BENCHMARK(BM_Analyse)->Arg(10)->Arg(10000);

// Loading (parsing and index building) of the same dictionaries, for scale.
void BM_Load(benchmark::State& state) {
  Gen g(42);
  const int names = static_cast<int>(state.range(0));
  const std::string transl = NameFile(Surnames(g, names));
  const std::string manuf = NameFile(Companies(g, names));
  const std::string languages = LanguageFile(Languages());
  for (auto _ : state) benchmark::DoNotOptimize(TLangs::FromTexts(languages, transl, manuf));
}
BENCHMARK(BM_Load)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
