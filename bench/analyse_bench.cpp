// Analyse on realistic description lines, with translator and company
// dictionaries of 10 and of 10,000 names: the time per description should
// not depend on the dictionary size. BM_AnalyseIntoCells fills reused cells
// as a streaming converter does, and counts the heap allocations per
// description (the counter "allocs"), which should be 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "analysis/langs.h"
#include "platform/codepage.h"
#include "tests/synthetic.h"

// Every allocation of the program is counted. (Kept out of line: inlined
// into callers, GCC takes the free() for a mismatch with the new.)
namespace {
std::atomic<long> g_allocations{0};
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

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
  const long before = g_allocations.load();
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
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (s.bytes / s.descriptions.size())));
}
BENCHMARK(BM_Analyse)->Arg(10)->Arg(10000);

void BM_AnalyseIntoCells(benchmark::State& state) {
  static Setup small = Make(10);
  static Setup large = Make(10000);
  Setup& s = state.range(0) == 10 ? small : large;
  TLangs& l = *s.langs;
  std::string audio, languages, translators, companies;
  auto step = [&](const std::string& description) {
    l.Analyse(description);
    audio.clear();
    l.AppendAudio(audio);
    languages.clear();
    l.AppendLanguages(languages);
    translators.assign(l.Translators());
    companies.assign(l.Manufacturers());
    benchmark::DoNotOptimize(audio.data());
    benchmark::DoNotOptimize(languages.data());
    benchmark::DoNotOptimize(translators.data());
    benchmark::DoNotOptimize(companies.data());
    l.Reset();
  };
  // One round first, so that every buffer has grown to the longest line.
  for (const std::string& d : s.descriptions) step(d);
  size_t i = 0;
  const long before = g_allocations.load();
  for (auto _ : state) {
    step(s.descriptions[i]);
    if (++i == s.descriptions.size()) i = 0;
  }
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (s.bytes / s.descriptions.size())));
}
BENCHMARK(BM_AnalyseIntoCells)->Arg(10)->Arg(10000);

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
