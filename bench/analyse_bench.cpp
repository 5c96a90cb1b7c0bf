// Analyse on realistic description lines, with translator and company
// dictionaries of 10 and of 10,000 names: the time per description should
// not depend on the dictionary size.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/langs.h"
#include "platform/codepage.h"

namespace {

class Gen {
 public:
  explicit Gen(unsigned seed) : rng_(seed) {}
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) { return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))]; }

 private:
  std::mt19937 rng_;
};

std::vector<std::string> Texts(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* s : utf8) out.push_back(cp::Text(s));
  return out;
}

// Surnames and company names in the shape of real dictionaries; numbered
// past the first hundred so that large dictionaries hold distinct names.
std::vector<std::string> Surnames(Gen& g, int count) {
  const auto heads = Texts({"Вор", "Лас", "Сверч", "Туч", "Жур", "Гор", "Мел", "Бел", "Кол", "Сок"});
  const auto mids = Texts({"", "о", "а", "е", "ин", "ан", "ов"});
  const auto tails = Texts({"ов", "ин", "ев", "ский", "енко", "кин", "ых", "ова", "ина"});
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = g.Pick(heads) + g.Pick(mids) + g.Pick(tails);
    if (i >= 100) name += "-" + std::to_string(i);
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> Companies(Gen& g, int count) {
  const auto first = Texts({"Alfa", "Beta", "Gamma", "Омега", "Северный", "Nova", "Orion", "Вектор"});
  const auto second = Texts({"Film", "Pictures", "Video", "Видео", "кинопрокат", "Media", "Фильм"});
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = g.Pick(first) + " " + g.Pick(second);
    if (i >= 60) name += " " + std::to_string(i);
    out.push_back(name);
  }
  return out;
}

struct Setup {
  std::unique_ptr<TLangs> langs;
  std::vector<std::string> descriptions;
  size_t bytes = 0;
};

Setup Make(int names) {
  Gen g(42);
  const auto translators = Surnames(g, names);
  const auto companies = Companies(g, names);
  const char* pairs[][2] = {{"Рус", "Русский"}, {"Англ", "Английский"}, {"Фр", "Французский"},
                            {"Нем", "Немецкий"}, {"Ит", "Итальянский"}, {"Исп", "Испанский"},
                            {"Яп", "Японский"}, {"Кит", "Китайский"}, {"Укр", "Украинский"}};
  std::string languages, transl, manuf;
  std::vector<std::string> keys;
  for (const auto& p : pairs) {
    keys.push_back(cp::Text(p[0]));
    languages += cp::Text(p[0]) + " " + cp::Text(p[1]) + ";\r\n";
  }
  for (const auto& t : translators) transl += t + ";\r\n";
  for (const auto& c : companies) manuf += c + ";\r\n";

  Setup s;
  s.langs = TLangs::FromTexts(languages, transl, manuf);

  const auto codecs = Texts({"DD", "DTS", "AC3", "LPCM", "MPEG-2", "DD"});
  const auto channels = Texts({"5.1", "2.0", "6.1", "5.0", "5.1EX", "5.1,", "2.0,"});
  const auto notes = Texts({"(оригинал)", "(дубляж)", "(закадровый)", "(комментарии)"});
  const auto plot = Texts({
      "Герои фильма отправляются в долгое путешествие через горы и степи.",
      "История одной семьи на фоне больших перемен в стране.",
      "Молодой сыщик расследует загадочное исчезновение картины из музея.",
      "Экранизация классического романа с участием известных актёров.",
  });
  for (int i = 0; i < 1000; ++i) {
    std::string d = "<obz>" + g.Pick(plot) + " " + g.Pick(plot) + cp::Text(" [16:9, PAL] Звук: ");
    for (int t = g.Int(1, 4); t > 0; --t) {
      d += (g.Chance(60) ? keys[0] : g.Pick(keys)) + (g.Chance(70) ? ". " : ".: ");
      d += g.Pick(codecs) + (g.Chance(20) ? "" : " ") + g.Pick(channels) + " ";
      if (g.Chance(40)) d += g.Pick(notes) + " ";
    }
    if (g.Chance(70)) {
      d += cp::Text("Перевод: ") + g.Pick(translators);
      if (g.Chance(30)) d += ", " + g.Pick(translators);
      d += ". ";
    }
    if (g.Chance(80))
      d += cp::Text("Издатель: ") + (g.Chance(30) ? "(" + g.Pick(companies) + ")" : g.Pick(companies)) + ". ";
    d += cp::Text("Субтитры: русские, английские. DVD-9</obz>");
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
  std::string transl, manuf;
  for (const auto& t : Surnames(g, names)) transl += t + ";\r\n";
  for (const auto& c : Companies(g, names)) manuf += c + ";\r\n";
  const std::string languages = cp::Text("Рус Русский;Англ Английский;");
  for (auto _ : state) benchmark::DoNotOptimize(TLangs::FromTexts(languages, transl, manuf));
}
BENCHMARK(BM_Load)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
