// Generates a synthetic catalogue with matching dictionaries, for benchmarks
// and whole-process measurements:
//
//   gen_catalogue --records N [--translators N] [--companies N] [--seed S] --out DIR
//
// DIR receives list-all.xml (CP1251, CR LF), langs.txt, Transl.txt,
// manuf.txt and options.ini, i.e. everything the converter reads from its
// folder. Titles come in runs (multi-disc releases), some records are music,
// and descriptions of realistic length name audio tracks, translators and
// companies drawn from the dictionaries.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

struct Options {
  long records = 100000;
  int translators = 200;
  int companies = 200;
  unsigned seed = 1;
  std::string out;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: gen_catalogue --records N [--translators N] [--companies N] "
               "[--seed S] --out DIR\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    const char* v = argv[++i];
    if (a == "--records") o.records = std::atol(v);
    else if (a == "--translators") o.translators = std::atoi(v);
    else if (a == "--companies") o.companies = std::atoi(v);
    else if (a == "--seed") o.seed = static_cast<unsigned>(std::atoi(v));
    else if (a == "--out") o.out = v;
    else Usage();
  }
  if (o.out.empty() || o.records < 0 || o.translators < 1 || o.companies < 1) Usage();
  return o;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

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

// Unique surnames made of syllables, e.g. "Воробин", "Ласкатов".
std::vector<std::string> Surnames(Gen& g, int count) {
  const auto heads = Texts({"Вор", "Лас", "Сверч", "Туч", "Жур", "Гор", "Мел", "Бел", "Кол",
                            "Сок", "Ряб", "Зим", "Лет", "Мор", "Дуб", "Кам", "Пес", "Лун"});
  const auto mids = Texts({"", "о", "а", "е", "ин", "ан", "ов", "ет", "ул", "ик"});
  const auto tails = Texts({"ов", "ин", "ев", "ский", "енко", "кин", "ых", "ёв", "ова", "ина"});
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = g.Pick(heads) + g.Pick(mids) + g.Pick(tails);
    if (i >= 100) name += "-" + std::to_string(i);  // keep large dictionaries free of duplicates
    out.push_back(name);
  }
  return out;
}

std::vector<std::string> Companies(Gen& g, int count) {
  const auto first = Texts({"Alfa", "Beta", "Gamma", "Delta", "Омега", "Северный", "Южный",
                            "Nova", "Orion", "Вектор", "Полярис", "Atlas"});
  const auto second = Texts({"Film", "Pictures", "Video", "Видео", "кинопрокат", "Media",
                             "Studio", "Фильм", "Entertainment", "Дистрибуция"});
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = g.Pick(first) + " " + g.Pick(second);
    if (i >= 60) name += " " + std::to_string(i);
    out.push_back(name);
  }
  return out;
}

struct Language {
  std::string key, name;
};

std::vector<Language> Languages() {
  const char* pairs[][2] = {{"Рус", "Русский"},     {"Англ", "Английский"}, {"Фр", "Французский"},
                            {"Нем", "Немецкий"},    {"Ит", "Итальянский"},  {"Исп", "Испанский"},
                            {"Яп", "Японский"},     {"Кит", "Китайский"},   {"Укр", "Украинский"},
                            {"Пол", "Польский"},    {"Чеш", "Чешский"},     {"Фин", "Финский"}};
  std::vector<Language> out;
  for (const auto& p : pairs) out.push_back({cp::Text(p[0]), cp::Text(p[1])});
  return out;
}

std::string Description(Gen& g, const std::vector<Language>& langs,
                        const std::vector<std::string>& translators,
                        const std::vector<std::string>& companies) {
  static const auto kCodecs = Texts({"DD", "DTS", "AC3", "LPCM", "MPEG-2", "DD"});
  static const auto kChannels = Texts({"5.1", "2.0", "6.1", "5.0", "5.1EX", "5.1,", "2.0,"});
  static const auto kNotes = Texts({"(оригинал)", "(дубляж)", "(закадровый)", "(комментарии)",
                                    "(многоголосый)"});
  static const auto kVideo = Texts({"[16:9, PAL]", "[4:3, PAL]", "[2.35:1, анаморф]", "[1.85:1]",
                                    "[16:9 NTSC]"});
  static const auto kPlot = Texts({
      "Герои фильма отправляются в долгое путешествие через горы и степи.",
      "История одной семьи на фоне больших перемен в стране.",
      "Молодой сыщик расследует загадочное исчезновение картины из музея.",
      "Экранизация классического романа с участием известных актёров.",
      "Документальный рассказ о жизни северных народов и их традициях.",
      "Комедия о приключениях двух друзей в большом городе.",
  });
  static const auto kDiscs = Texts({"DVD-5", "DVD-9", "DVD9", "DVD-10", "DVD5"});
  std::string d = "<obz>" + g.Pick(kPlot) + " " + g.Pick(kPlot) + " ";
  if (g.Chance(80)) d += g.Pick(kVideo) + " ";
  d += cp::Text("Звук: ");
  const int tracks = g.Int(1, 4);
  for (int t = 0; t < tracks; ++t) {
    const Language& l = g.Chance(60) ? langs[0] : g.Pick(langs);
    d += l.key + (g.Chance(70) ? ". " : ".: ");
    d += g.Pick(kCodecs) + " " + g.Pick(kChannels) + " ";
    if (g.Chance(40)) d += g.Pick(kNotes) + " ";
  }
  if (g.Chance(70)) {
    d += cp::Text("Перевод: ") + g.Pick(translators);
    if (g.Chance(30)) d += ", " + g.Pick(translators);
    d += ". ";
  }
  if (g.Chance(80)) d += cp::Text("Издатель: ") + (g.Chance(30) ? "(" + g.Pick(companies) + ")" : g.Pick(companies)) + ". ";
  d += cp::Text("Субтитры: русские, английские. ") + g.Pick(kDiscs) + "</obz>";
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  Gen g(o.seed);
  const auto translators = Surnames(g, o.translators);
  const auto companies = Companies(g, o.companies);
  const auto langs = Languages();

  std::string dict;
  for (const auto& l : langs) dict += l.key + " " + l.name + ";\r\n";
  WriteFile(o.out + "/langs.txt", dict);
  dict.clear();
  for (const auto& t : translators) dict += t + ";\r\n";
  WriteFile(o.out + "/Transl.txt", dict);
  dict.clear();
  for (const auto& c : companies) dict += c + ";\r\n";
  WriteFile(o.out + "/manuf.txt", dict);
  WriteFile(o.out + "/options.ini",
            "[Files]\r\ninput=list-all.xml\r\nLanguages=langs.txt\r\n"
            "Translators=Transl.txt\r\nManufactures=manuf.txt\r\n");

  const auto words = Texts({"Северный", "Ветер", "Тихая", "Гавань", "Последний", "Рубеж", "Город",
                            "Мастеров", "Ночной", "Патруль", "Колесо", "Времени", "Дорога", "Домой",
                            "Красная", "Линия", "Старый", "Дом", "Тайна", "Острова"});
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ListAll>\r\n";
  std::ofstream out(o.out + "/list-all.xml", std::ios::binary | std::ios::trunc);
  long written = 0;
  long title_no = 0;
  while (written < o.records) {
    const bool music = g.Chance(5);
    const int discs = g.Chance(20) ? g.Int(2, 4) : 1;
    const std::string title = g.Pick(words) + " " + g.Pick(words) + " " + std::to_string(++title_no);
    const std::string original = "Title " + std::to_string(title_no);
    for (int disc = 0; disc < discs && written < o.records; ++disc, ++written) {
      text += "<VeskList>\r\n<nameR>" + (music ? std::string("[music]") : title) + "</nameR>\r\n";
      text += "<nameO>" + original + "</nameO>\r\n";
      text += "<sign>VD-" + std::to_string(100000 + written) + "</sign>\r\n";
      text += Description(g, langs, translators, companies) + "\r\n";
      text += "<year>" + std::to_string(g.Int(1950, 2012)) + "</year>\r\n</VeskList>\r\n";
      if (text.size() > (1 << 20)) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
      }
    }
  }
  text += "</ListAll>\r\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write list-all.xml\n");
    return 1;
  }
  return 0;
}
