// The analyser: dictionary lookups and the analysis of description lines.
#include "analysis/langs.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/codepage.h"
#include "tests/testutil.h"

namespace {

using cp::Text;

// Tracks as "language|codec|channels|note" in UTF-8, for readable failures.
std::vector<std::string> Tracks(const TLangs& langs) {
  std::vector<std::string> out;
  for (const TVTStream& t : langs.Streams())
    out.push_back(cp::Cp1251ToUtf8(t.Language + "|" + t.Codec + "|" + t.Channels + "|" + t.Note));
  return out;
}

struct Summaries {
  std::string languages, codecs, channels, notes, translators, companies;  // UTF-8
  bool operator==(const Summaries&) const = default;
};

Summaries Summarise(const TLangs& l) {
  auto u = [](const std::string& s) { return cp::Cp1251ToUtf8(s); };
  return {u(l.GetLanguages()), u(l.GetCodecs()),       u(l.GetChannels()),
          u(l.GetNotes()),     u(l.GetTranslators()), u(l.GetManufacturers())};
}

void PrintTo(const Summaries& s, std::ostream* os) {
  *os << "{lang='" << s.languages << "' codecs='" << s.codecs << "' channels='" << s.channels
      << "' notes='" << s.notes << "' transl='" << s.translators << "' companies='"
      << s.companies << "'}";
}

// The dictionaries the analysis cases are written against.
std::unique_ptr<TLangs> Standard() {
  const testutil::DictionaryTexts& d = testutil::SmallDictionaries();
  return TLangs::FromTexts(d.languages, d.translators, d.manufacturers);
}

struct AnalyseCase {
  const char* description;  // UTF-8
  std::vector<std::string> tracks;
  Summaries summaries;
};

void CheckAnalysis(const std::vector<AnalyseCase>& cases) {
  const auto langs = Standard();
  for (const auto& c : cases) {
    langs->Reset();
    langs->Analyse(Text(c.description));
    EXPECT_EQ(Tracks(*langs), c.tracks) << c.description;
    EXPECT_EQ(Summarise(*langs), c.summaries) << c.description;
  }
}

TEST(Analyse, WorkedExamples) {
  CheckAnalysis({
      {"Звук: Рус. DD 5.1, Англ. DD 2.0 (оригинал)",
       {"Русский|DD|5.1|", "Английский|DD|2.0|оригинал"},
       {"Русский, Английский", "DD", "5.1/2.0", "оригинал", "", ""}},
      // The whole input line, tags included; ".:" and "DD5" are normalised.
      {"<obz>Рус.: DD5.1 (дубляж), Англ.: DTS 5.1</obz>",
       {"Русский|DD|5.1|дубляж", "Английский|DTS||"},
       {"Русский, Английский", "DD/DTS", "5.1/", "дубляж/", "", ""}},
      // Translators by containment, the company phrase inside brackets, a
      // codec glued to the key, and a codec continuing the newest language.
      {"Перевод: Сверчков, Тучкин. Издатель: (Alfa Pictures) Beta. Звук: Рус.DD 5.1, AC3 2.0 "
       "(комментарии)",
       {"Русский|DD|5.1|", "Русский|AC3|2.0|комментарии"},
       {"Русский", "DD/AC3", "5.1/2.0", "комментарии", "Сверчков, Тучкин", "Alfa Pictures, Beta"}},
      // Unknown codec dropped, layout continuing the language, lower-case
      // key ignored, "dd5.1" normalised in any case.
      {"Англ.: DTS-ES 5.1EX (оригинал), рус.: dd5.1",
       {"Английский|||", "Английский||5.1EX|оригинал", "Английский|DD|5.1|"},
       {"Английский", "DD", "5.1EX", "оригинал/", "", ""}},
  });
}

TEST(Analyse, TrackEdgeCases) {
  CheckAnalysis({
      // The token read for a fresh track is lost when it names nothing there.
      {"Рус. Англ. DD 5.1", {"Русский|||", "Русский|DD|5.1|"}, {"Русский", "DD", "5.1", "", "", ""}},
      {"DD 5.1 Рус.", {"Русский|||"}, {"Русский", "", "", "", "", ""}},
      // A layout with its own bracket does not look at the next token.
      {"Рус. DD 5.1(оригинал) (дубляж)",
       {"Русский|DD|5.1|оригинал"},
       {"Русский", "DD", "5.1", "оригинал", "", ""}},
      {"Рус. DD 5.1( x", {"Русский|DD|5.1|"}, {"Русский", "DD", "5.1", "", "", ""}},
      {"Рус. DD 5.1 (Beta)", {"Русский|DD|5.1|Beta"}, {"Русский", "DD", "5.1", "Beta", "", ""}},
      {"Рус. DD 5.1 (русский дубляж)",
       {"Русский|DD|5.1|русский"},
       {"Русский", "DD", "5.1", "русский", "", ""}},
      // A note straight after the language (no codec, no layout).
      {"Англ. (оригинал)", {"Английский|||оригинал"}, {"Английский", "", "", "оригинал", "", ""}},
      {"Рус. MPEG-2 2.0", {"Русский|MPEG2|2.0|"}, {"Русский", "MPEG2", "2.0", "", "", ""}},
      // Both pieces glued to the key are read, the one after ":" first.
      {"Рус.DD:5.1", {"Русский||5.1|"}, {"Русский", "", "5.1", "", "", ""}},
      {"Рус:AC3 5.0,", {"Русский|AC3|5.0|"}, {"Русский", "AC3", "5.0", "", "", ""}},
      // Tabs and line breaks do not separate tokens.
      {"Рус.\tDD 5.1", {"Русский|||", "Русский||5.1|"}, {"Русский", "", "5.1", "", "", ""}},
      {"", {}, {}},
      {"     ", {}, {}},
  });
}

TEST(Analyse, TranslatorsAndCompanies) {
  CheckAnalysis({
      {"Сверчковым, Сверчков. Тучкин", {}, {"", "", "", "", "Сверчков, Тучкин", ""}},
      // Several words inside brackets: the last company contained wins
      // unless one equals the phrase.
      {"(Alfa Pictures)", {}, {"", "", "", "", "", "Alfa Pictures"}},
      {"Издатель: (Alfa Pictures). Beta, Alfa", {}, {"", "", "", "", "", "Alfa Pictures, Beta"}},
      // No ")" anywhere after the bracket: the phrase is the token alone.
      {"(Alfa Pictures", {}, {"", "", "", "", "", "Alfa"}},
      {"(Beta).", {}, {"", "", "", "", "", "Beta"}},
      // Letter case counts.
      {"beta ALFA тучкин", {}, {}},
  });
}

TEST(Analyse, CallsPileUpUntilReset) {
  const auto langs = Standard();
  langs->Analyse(Text("Рус. DD 5.1 Сверчков Beta"));
  // A codec before any language of its own continues the earlier track.
  langs->Analyse(Text("AC3 2.0 Тучкин"));
  EXPECT_EQ(Tracks(*langs), (std::vector<std::string>{"Русский|DD|5.1|", "Русский|AC3|2.0|"}));
  EXPECT_EQ(Summarise(*langs),
            (Summaries{"Русский", "DD/AC3", "5.1/2.0", "", "Сверчков, Тучкин", "Beta"}));

  langs->Reset();
  EXPECT_TRUE(langs->Streams().empty());
  EXPECT_EQ(Summarise(*langs), Summaries{});
  langs->Analyse(Text("AC3 2.0"));
  EXPECT_TRUE(langs->Streams().empty());
  EXPECT_EQ(langs->LangList().size(), 2u);  // dictionaries survive Reset
}

// An analyser made by Another() reads the same dictionaries (not a copy)
// and keeps its own tracks and findings; the two analyse at once on two
// threads as each does alone.
TEST(Analyse, AnotherAnalyserSharesTheDictionariesNotTheState) {
  const auto langs = Standard();
  const auto other = langs->Another();
  EXPECT_EQ(&other->LangList(), &langs->LangList());
  langs->Analyse(Text("Рус. DD 5.1 Сверчков Beta"));
  other->Analyse(Text("AC3 2.0 Тучкин"));
  EXPECT_EQ(Summarise(*langs), (Summaries{"Русский", "DD", "5.1", "", "Сверчков", "Beta"}));
  // No track of its own for the codec to continue.
  EXPECT_TRUE(other->Streams().empty());
  EXPECT_EQ(Summarise(*other), (Summaries{"", "", "", "", "Тучкин", ""}));
  langs->Reset();
  other->Reset();

  // The last one's bracket phrase is long enough to need the index that is
  // built on first need: here both analysers ask for it at once.
  const std::vector<std::string> descriptions = {
      Text("Рус. DD 5.1 Сверчков Beta"), Text("Рус.: AC3 2.0 (закадровый) Тучкин"),
      Text("Англ. DTS 6.1 Beta Pictures"), Text("Рус. MPEG2 2.0 Сверчков, Тучкин"),
      Text("Издание (перевод и озвучивание которого были заказаны известной компанией "
           "Alfa Pictures) Рус. DD 2.0")};
  const auto run = [&](TLangs& analyser, std::vector<Summaries>& out) {
    for (int round = 0; round < 200; ++round)
      for (const std::string& d : descriptions) {
        analyser.Analyse(d);
        out.push_back(Summarise(analyser));
        analyser.Reset();
      }
  };
  std::vector<Summaries> alone, first, second;
  {
    const auto fresh = Standard();
    const auto beside_fresh = fresh->Another();
    std::thread beside([&] { run(*beside_fresh, second); });
    run(*fresh, first);
    beside.join();
  }
  run(*langs, alone);
  ASSERT_EQ(alone.size(), 200 * descriptions.size());
  EXPECT_EQ(alone.back(), (Summaries{"Русский", "DD", "2.0", "", "", "Alfa Pictures"}));
  EXPECT_EQ(first, alone);
  EXPECT_EQ(second, alone);
}

TEST(Analyse, OnlyTheFirstThousandTokensOfTheMainLoopCount) {
  auto filler = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "x ";
    return s;
  };
  struct Case {
    std::string description;
    std::vector<std::string> tracks;
  } cases[] = {
      {filler(999) + Text("Рус."), {"Русский|||"}},
      {filler(1000) + Text("Рус."), {}},
      // Tokens read for a track ("DD", "5.1") do not count.
      {Text("Рус. DD 5.1 ") + filler(998) + Text("Англ."), {"Русский|DD|5.1|", "Английский|||"}},
      {Text("Рус. DD 5.1 ") + filler(999) + Text("Англ."), {"Русский|DD|5.1|"}},
  };
  const auto langs = Standard();
  for (const auto& c : cases) {
    langs->Reset();
    langs->Analyse(c.description);
    EXPECT_EQ(Tracks(*langs), c.tracks) << c.description.size();
  }
}

TEST(Lookups, Languages) {
  const auto langs = Standard();
  struct Case {
    const char* token;
    const char* name;
  } cases[] = {{"Англ.,", "Английский"}, {"Русский", ""},     {"Рус", "Русский"},
               {"(Рус.)", "Русский"},    {"<obz>Рус:", "Русский"}, {"Рус,", ""},
               {"рус.", ""},             {"", ""},          {"Англ:Рус.", "Русский"}};
  for (const auto& c : cases)
    EXPECT_EQ(cp::Cp1251ToUtf8(std::string(langs->LanguageByKey(Text(c.token)))), c.name) << c.token;
  EXPECT_EQ(langs->KeyByName(Text("Английский")), Text("Англ"));
  EXPECT_EQ(langs->KeyByName(Text("Англ")), "");
}

TEST(Lookups, KeyMatches) {
  struct Case {
    const char* key;
    const char* token;
    bool matches;
  } cases[] = {
      {"Рус", "Рус", true},       {"Рус", "Рус.", true},      {"Рус", "Рус:", true},
      {"Рус", "Рус.,", true},     {"Рус", "(Рус.)", true},    {"Рус", "<obz>Рус:", true},
      {"Рус", "Русский", false},  {"Рус", "Рус,", false},     {"Рус", "рус.", false},
      {"Рус", "РусРус.", true},   {"Рус", "", false},
      // An empty key matches nothing at all.
      {"", "", false},            {"", "a.", false},          {"", ":", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TLangs::KeyMatches(Text(c.key), Text(c.token)), c.matches) << c.key << " in " << c.token;
}

TEST(Lookups, CompaniesEqualFirstElseLastContained) {
  const auto forward = TLangs::FromTexts("", "", "Alfa;Alfa Pictures;");
  const auto backward = TLangs::FromTexts("", "", "Alfa Pictures;Alfa;");
  EXPECT_EQ(forward->FindManufacturer("(Alfa Pictures"), "Alfa Pictures");
  EXPECT_EQ(backward->FindManufacturer("(Alfa Pictures"), "Alfa");
  EXPECT_EQ(forward->FindManufacturer("Alfa"), "Alfa");
  EXPECT_EQ(backward->FindManufacturer("Alfa"), "Alfa");
  EXPECT_EQ(backward->FindManufacturer("Alfa Pictures"), "Alfa Pictures");
  EXPECT_TRUE(backward->ContainsManufacturer("xAlfax"));
  EXPECT_FALSE(backward->ContainsManufacturer("alfa"));
  EXPECT_EQ(backward->FindManufacturer(""), "");
}

TEST(Lookups, TranslatorsFirstContained) {
  const auto langs = TLangs::FromTexts("", Text("Тучкин;Сверчков;Сверч;;"), "");
  EXPECT_EQ(langs->FindTranslator(Text("Сверчков,Тучкин")), Text("Тучкин"));
  EXPECT_EQ(langs->FindTranslator(Text("Сверчкову")), Text("Сверчков"));
  EXPECT_FALSE(langs->ContainsTranslator(Text("Свер")));
  EXPECT_FALSE(langs->ContainsTranslator(""));  // the empty entry matches nothing
}

TEST(Recognisers, Tokens) {
  struct Case {
    const char* token;
    const char* codec;
    const char* channels;
    const char* note;
  } cases[] = {
      {"ac3", "AC3", "", ""},           {"AC3,", "", "", ""},
      {"DTS-ES", "", "", ""},           {"mpeg2", "MPEG2", "", ""},
      {"Dd", "DD", "", ""},             {"lpcm", "LPCM", "", ""},
      {"5.1,", "", "5.1", ""},          {"5.1.", "", "5.1", ""},
      {"5.1(рус)", "", "5.1", "рус"},   {"5.1(рус),", "", "5.1", "рус"},
      {"5.1:", "", "", ""},             {"5.1)", "", "", ""},
      {"5.1ex", "", "", ""},            {"5.1EX", "", "5.1EX", ""},
      {"5.1</obz>", "", "", ""},        {"6.1", "", "6.1", ""},
      {"(оригинал)", "", "", "оригинал"}, {"(оригинал),", "", "", "оригинал"},
      {"(русский", "", "", "русский"},  {"()", "", "", ""},
      {"(", "", "", ""},                {"5.1(", "", "5.1", ""},
      {"", "", "", ""},                 {",", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::string token = Text(c.token);
    EXPECT_EQ(TLangs::CodecOf(token), c.codec) << c.token;
    EXPECT_EQ(TLangs::ChannelsOf(token), c.channels) << c.token;
    EXPECT_EQ(cp::Cp1251ToUtf8(std::string(TLangs::NoteOf(token))), c.note) << c.token;
  }
  EXPECT_EQ(TLangs::TrimTrailingMark("Beta."), "Beta");
  EXPECT_EQ(TLangs::TrimTrailingMark("Beta,:"), "Beta,");
  EXPECT_EQ(TLangs::TrimTrailingMark("Beta)"), "Beta)");
  EXPECT_EQ(TLangs::TrimTrailingMark(""), "");
}

// Departures from the historic dictionary reader (see ParseDictionaryEntries
// and KeyMatches), as they show in an analysis.
TEST(Dictionaries, FaultsOfTheHistoricReaderAreFixed) {
  struct Case {
    const char* what;
    std::string languages;
    const char* description;
    std::vector<std::string> tracks;
  } cases[] = {
      {"last entry without ';'", Text("Рус Русский;Англ Английский"), "Англ. DD",
       {"Английский|DD||"}},
      {"file starting with blanks", Text("\r\n Рус Русский;"), "Рус. DD", {"Русский|DD||"}},
      {"leading blanks give no empty key", Text(" Рус Русский;"), "Звук: x. y:", {}},
      {"entry without a space matches nothing", Text("Рус;Англ Английский;"), "Звук: Англ. DD",
       {"Английский|DD||"}},
      // The blank before ';' is dropped, so "Рус ;" is an entry without a
      // space (no empty name that would mean "no language"): the next entry
      // answers.
      {"blank before ';' makes no empty name", Text("Рус ;Рус Русский;"), "Рус. DD",
       {"Русский|DD||"}},
      {"duplicate key: first entry wins", Text("Рус Русский;Рус Russian;"), "Рус.", {"Русский|||"}},
  };
  for (const auto& c : cases) {
    const auto langs = TLangs::FromTexts(c.languages, "", "");
    langs->Analyse(Text(c.description));
    EXPECT_EQ(Tracks(*langs), c.tracks) << c.what;
  }
}

}  // namespace
