// Synthetic catalogue material shared by the generator, the benchmarks and
// the tests: a seeded random source, dictionary names in the shape of real
// ones, and description lines of realistic length that name tracks,
// translators and companies drawn from those dictionaries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage.h"
#include "tests/random.h"

namespace synthetic {

using Gen = testutil::Random;

// Order and repeated entries are kept, so a word listed twice below, such as "DD", takes two
// places in the list that Pick draws from.
inline std::vector<std::string> Texts(std::initializer_list<const char*> utf8) {
  std::vector<std::string> out;
  for (const char* s : utf8) out.push_back(cp::Text(s));
  return out;
}

// Unique surnames made of syllables, e.g. "Воробин", "Ласкатов".
inline std::vector<std::string> Surnames(Gen& g, int count) {
  // The parts multiply: 18 heads, 10 middles (one of them empty) and 10 tails make 1800
  // combinations.
  const auto heads = Texts({"Вор", "Лас", "Сверч", "Туч", "Жур", "Гор", "Мел", "Бел", "Кол",
                            "Сок", "Ряб", "Зим", "Лет", "Мор", "Дуб", "Кам", "Пес", "Лун"});
  const auto mids = Texts({"", "о", "а", "е", "ин", "ан", "ов", "ет", "ул", "ик"});
  const auto tails = Texts({"ов", "ин", "ев", "ский", "енко", "кин", "ых", "ёв", "ова", "ина"});
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = g.Pick(heads) + g.Pick(mids) + g.Pick(tails);
    // Entry 100 ends in "-100", entry 101 in "-101". No syllable holds a hyphen or a digit, so a
    // numbered name differs from every other entry.
    if (i >= 100) name += "-" + std::to_string(i);  // keep large dictionaries free of duplicates
    out.push_back(name);
  }
  return out;
}

inline std::vector<std::string> Companies(Gen& g, int count) {
  // Latin and Cyrillic words are mixed in both lists, so one name can hold both scripts. Every
  // name has at least two words, and 12 by 10 words give 120 pairs.
  const auto first = Texts({"Alfa", "Beta", "Gamma", "Delta", "Омега", "Северный", "Южный",
                            "Nova", "Orion", "Вектор", "Полярис", "Atlas"});
  const auto second = Texts({"Film", "Pictures", "Video", "Видео", "кинопрокат", "Media",
                             "Studio", "Фильм", "Entertainment", "Дистрибуция"});
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = g.Pick(first) + " " + g.Pick(second);
    // The number becomes a further word: entry 60 may read "Alfa Film 60".
    if (i >= 60) name += " " + std::to_string(i);
    out.push_back(name);
  }
  return out;
}

// The key is the short form that descriptions put before a sound track; the name appears only in
// the dictionary text that LanguageFile writes.
struct Language {
  std::string key, name;
};

inline std::vector<Language> Languages() {
  // Russian has to stay first: both description functions take langs[0] as the favoured track
  // language. The order of the others carries no meaning.
  const char* pairs[][2] = {{"Рус", "Русский"},     {"Англ", "Английский"}, {"Фр", "Французский"},
                            {"Нем", "Немецкий"},    {"Ит", "Итальянский"},  {"Исп", "Испанский"},
                            {"Яп", "Японский"},     {"Кит", "Китайский"},   {"Укр", "Украинский"},
                            {"Пол", "Польский"},    {"Чеш", "Чешский"},     {"Фин", "Финский"}};
  std::vector<Language> out;
  for (const auto& p : pairs) out.push_back({cp::Text(p[0]), cp::Text(p[1])});
  return out;
}

// Builds the text from left to right, each optional part behind its own percentage draw, so
// adding, removing or moving a draw changes everything generated after it from the same seed.
// `langs` must not be empty, because langs[0] is read directly. The result has no line break and
// ends in "</obz>", and Catalogue relies on that ending when it lengthens a description.
inline std::string Description(Gen& g, const std::vector<Language>& langs,
                        const std::vector<std::string>& translators,
                        const std::vector<std::string>& companies) {
  // The word lists are static, so they are converted once, on the first call, and not for every
  // record.
  static const auto kCodecs = Texts({"DD", "DTS", "AC3", "LPCM", "MPEG-2", "DD"});
  // Some entries carry a trailing comma, so the token after a codec is not always a bare channel
  // number.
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
  // The same disc type occurs with and without the hyphen, "DVD-9" and "DVD9", to vary the
  // spelling.
  static const auto kDiscs = Texts({"DVD-5", "DVD-9", "DVD9", "DVD-10", "DVD5"});
  // The two plot sentences are drawn independently and can be the same one twice.
  std::string d = "<obz>" + g.Pick(kPlot) + " " + g.Pick(kPlot) + " ";
  if (g.Chance(80)) d += g.Pick(kVideo) + " ";
  d += cp::Text("Звук: ");
  const int tracks = g.Int(1, 4);
  for (int t = 0; t < tracks; ++t) {
    // langs[0] is taken outright in 60 percent of the tracks, and the draw in the other 40 percent
    // can return it as well, so its real share is somewhat higher.
    const Language& l = g.Chance(60) ? langs[0] : g.Pick(langs);
    // A track comes out as "Рус. DD 5.1 " or, with the other separator and no space, as "Англ.:
    // DTS2.0 ".
    d += l.key + (g.Chance(70) ? ". " : ".: ");
    d += g.Pick(kCodecs) + (g.Chance(20) ? "" : " ") + g.Pick(kChannels) + " ";  // "DD5.1" too
    if (g.Chance(40)) d += g.Pick(kNotes) + " ";
  }
  // About three descriptions in ten name no translator at all. A second name is a separate draw
  // and can repeat the first.
  if (g.Chance(70)) {
    d += cp::Text("Перевод: ") + g.Pick(translators);
    if (g.Chance(30)) d += ", " + g.Pick(translators);
    d += ". ";
  }
  // The company stands in brackets in about 30 percent of the descriptions that have a publisher
  // part, and bare in the others.
  if (g.Chance(80)) d += cp::Text("Издатель: ") + (g.Chance(30) ? "(" + g.Pick(companies) + ")" : g.Pick(companies)) + ". ";
  d += cp::Text("Субтитры: русские, английские. ") + g.Pick(kDiscs) + "</obz>";
  return d;
}

// A review-length description (about 435 bytes, 57 tokens): prose that
// names actors, languages and companies around the same audio, translation
// and publisher parts as Description. Every record names a translator and a
// company: a second translator in half of them and a second company in
// three in five, both in the prose, so 1.5 and 1.6 on average. Companies
// stand in brackets, where their names of several words are found.
inline std::string ReviewDescription(Gen& g, const std::vector<Language>& langs,
                                     const std::vector<std::string>& translators,
                                     const std::vector<std::string>& companies) {
  // These lists belong to this function alone: a change to the lists in Description does not reach
  // them, and the notes and disc types here are already shorter.
  static const auto kCodecs = Texts({"DD", "DTS", "AC3", "LPCM", "MPEG-2", "DD"});
  static const auto kChannels = Texts({"5.1", "2.0", "6.1", "5.0", "5.1EX", "5.1,", "2.0,"});
  static const auto kNotes = Texts({"(оригинал)", "(дубляж)", "(закадровый)", "(многоголосый)"});
  static const auto kActors = Texts({"Иван Морозов", "Анна Светлова", "Джон Картер",
                                     "Мария Лебедева", "Пол Уокер", "Ольга Зорина",
                                     "Сергей Громов", "Кейт Миллер", "Борис Ветров",
                                     "Элен Браун"});
  static const auto kLanguageWords = Texts({"английском", "французском", "итальянском",
                                            "немецком", "испанском", "японском"});
  static const auto kOpenings = Texts({
      "Неторопливая драма о людях, которые теряют и снова находят друг друга.",
      "Остроумная комедия о путешествии, в котором всё идёт не по плану.",
      "Напряжённый детектив с неожиданной развязкой и отличным актёрским составом.",
      "Красивая история любви, снятая с большим вкусом и вниманием к деталям.",
  });
  static const auto kVerdicts = Texts({
      "Отдельно стоит отметить музыку и работу оператора.",
      "Картина получила несколько наград на фестивалях.",
      "Фильм понравится всем, кто любит хорошее кино.",
  });
  static const auto kVideo = Texts({"[16:9, PAL]", "[4:3, PAL]", "[2.35:1, анаморф]", "[1.85:1]"});
  static const auto kDiscs = Texts({"DVD-5", "DVD-9", "DVD9", "DVD-10"});
  std::string d = "<obz>" + g.Pick(kOpenings) + " ";
  // Both actors come from separate draws, so one name can fill both roles.
  d += cp::Text("Главные роли исполнили ") + g.Pick(kActors) + cp::Text(" и ") + g.Pick(kActors) +
       cp::Text(", фильм снят на ") + g.Pick(kLanguageWords) + cp::Text(" языке. ");
  // This is the optional second company; the publisher part near the end supplies the one that
  // every record has. Changing the percentage changes the average stated above.
  if (g.Chance(60))
    d += cp::Text("Реставрацию изображения провела студия (") + g.Pick(companies) + "). ";
  else
    d += cp::Text("Изображение заметно лучше прежних изданий. ");
  // This is the optional second translator, beside the one named unconditionally after the sound
  // tracks.
  if (g.Chance(50))
    d += cp::Text("Закадровый текст читает ") + g.Pick(translators) + ". ";
  d += g.Pick(kVerdicts) + " ";
  if (g.Chance(80)) d += g.Pick(kVideo) + " ";
  d += cp::Text("Звук: ");
  const int tracks = g.Int(1, 3);
  for (int t = 0; t < tracks; ++t) {
    // The condition groups as (t == 0 || Chance(50)). The first track is therefore always langs[0]
    // and uses up no random draw, while later tracks draw once or twice.
    const Language& l = t == 0 || g.Chance(50) ? langs[0] : g.Pick(langs);
    d += l.key + (g.Chance(70) ? ". " : ".: ");
    d += g.Pick(kCodecs) + (g.Chance(20) ? "" : " ") + g.Pick(kChannels) + " ";  // "DD5.1" too
    if (g.Chance(40)) d += g.Pick(kNotes) + " ";
  }
  // No Chance stands before this part or the next one, which is what guarantees each record a
  // translator and a company.
  d += cp::Text("Перевод: ") + g.Pick(translators) + ". ";
  d += cp::Text("Издатель: (") + g.Pick(companies) + "). ";
  d += cp::Text("Субтитры: русские, английские. ") + g.Pick(kDiscs) + "</obz>";
  return d;
}

// The shapes of generated descriptions: kShort (Description, today's
// benchmark) and kReview (ReviewDescription).
enum class Shape { kShort, kReview };

// The input list of `records` records, handed to `out` in pieces of about
// a megabyte: titles come in runs of 2 to `max_discs` records (multi-disc
// releases; 1: none), some records are music, descriptions are of `shape`.
// A description shorter than `description_bytes` is lengthened with plot
// text to that length.
template <typename Out>
void Catalogue(Gen& g, long records, int max_discs, const std::vector<Language>& langs,
               const std::vector<std::string>& translators,
               const std::vector<std::string>& companies, Out&& out,
               size_t description_bytes = 0, Shape shape = Shape::kShort) {
  // The leading space separates the filler from the sentence before it and from its own
  // repetitions.
  const std::string filler =
      cp::Text(" Герои фильма отправляются в долгое путешествие через горы и степи.");
  const auto words = Texts({"Северный", "Ветер", "Тихая", "Гавань", "Последний", "Рубеж", "Город",
                            "Мастеров", "Ночной", "Патруль", "Колесо", "Времени", "Дорога", "Домой",
                            "Красная", "Линия", "Старый", "Дом", "Тайна", "Острова"});
  std::string text = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<ListAll>\r\n";
  long written = 0;
  // Counts releases, not records: all discs of one release share the number, and it keeps the
  // titles of different releases apart.
  long title_no = 0;
  while (written < records) {
    const bool music = g.Chance(5);
    const bool several = g.Chance(20);
    // With max_discs of 1 the range draw is skipped, so Int never sees the reversed range 2 to 1.
    const int discs = several && max_discs > 1 ? g.Int(2, max_discs) : 1;
    const std::string title = g.Pick(words) + " " + g.Pick(words) + " " + std::to_string(++title_no);
    const std::string original = "Title " + std::to_string(title_no);
    // The second condition cuts the last run short: with 10 records wanted and 9 written, a
    // release of three discs yields only one record.
    for (int disc = 0; disc < discs && written < records; ++disc, ++written) {
      // A music release shows the same marker instead of its title on every disc; only nameO still
      // tells such releases apart.
      text += "<VeskList>\r\n<nameR>" + (music ? std::string("[music]") : title) + "</nameR>\r\n";
      text += "<nameO>" + original + "</nameO>\r\n";
      // Signatures run on from VD-100000 without gaps, so each record has its own.
      text += "<sign>VD-" + std::to_string(100000 + written) + "</sign>\r\n";
      std::string description = shape == Shape::kReview
                                    ? ReviewDescription(g, langs, translators, companies)
                                    : Description(g, langs, translators, companies);
      // Lengths include the tags. For 1000 wanted bytes and a description of 400, whole filler
      // sentences are added until there are at least 600 bytes, then cut to exactly 600 and placed
      // before the closing tag. The cut may fall inside a word. The outer test also keeps the
      // unsigned subtraction from wrapping.
      if (description.size() < description_bytes) {
        std::string more;
        while (description.size() + more.size() < description_bytes) more += filler;
        more.resize(description_bytes - description.size());
        description.insert(description.size() - std::string_view("</obz>").size(), more);
      }
      text += description + "\r\n";
      text += "<year>" + std::to_string(g.Int(1950, 2012)) + "</year>\r\n</VeskList>\r\n";
      // Tested only after a complete record, so a piece never ends inside one and passes 1048576
      // bytes by less than one record. The view is valid only during the call to `out`, since the
      // buffer is reused right after it.
      if (text.size() > (1 << 20)) {
        out(std::string_view(text));
        text.clear();
      }
    }
  }
  // The last piece is handed over whatever its size, so `out` is called at least once. With no
  // records it receives just the header and the closing line.
  text += "</ListAll>\r\n";
  out(std::string_view(text));
}

// Dictionary file texts: "key name;" per language, one name per entry.
inline std::string LanguageFile(const std::vector<Language>& langs) {
  std::string text;
  // The first language gives "Рус Русский;" and a CR LF.
  for (const auto& l : langs) text += l.key + " " + l.name + ";\r\n";
  return text;
}
// A semicolon ends each entry, so names of several words such as "Alfa Film" stay whole. An empty
// list gives an empty text.
inline std::string NameFile(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& n : names) text += n + ";\r\n";
  return text;
}

}  // namespace synthetic
