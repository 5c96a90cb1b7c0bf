// The analyser (TLangs) against references: its dictionary lookups against
// plain linear scans, its analysis against a literal, copying implementation,
// on generated dictionaries and descriptions (fixed seeds).
#include <gtest/gtest.h>

#include <thread>

#include "analysis/langs.h"
#include "analysis/text_utils.h"
#include "platform/codepage.h"
#include "tests/random.h"
#include "tests/synthetic.h"
#include "tests/testutil.h"

namespace {

using cp::Text;

// --- Reference: linear scans in file order ------------------------------------

std::string ScanLanguageByKey(const TLangs& d, std::string_view token) {
  for (const Langs& l : d.LangList())
    if (TLangs::KeyMatches(l.Key, token)) return l.Name;
  return {};
}

std::string ScanKeyByName(const TLangs& d, std::string_view name) {
  for (const Langs& l : d.LangList())
    if (l.Name == name) return l.Key;
  return {};
}

std::string ScanTranslator(const TLangs& d, std::string_view token) {
  for (const std::string& t : d.TranslatorList())
    if (Contains(token, t)) return t;
  return {};
}

std::string ScanManufacturer(const TLangs& d, std::string_view text) {
  std::string answer;
  for (const std::string& m : d.ManufacturerList()) {
    if (Contains(text, m)) answer = m;
    if (m == text) break;
  }
  return answer;
}

// --- Reference: the analysis with a copied rest string -------------------------

struct RefState {
  std::vector<TVTStream> tracks;
  std::string translators, companies;
};

void RefAnalyse(const TLangs& d, std::string_view description, RefState& st) {
  std::string rest = ReplaceAll(description, "  ", " ", false) + " ";
  rest = ReplaceAll(rest, ".:", ":", false) + " ";
  rest = ReplaceAll(rest, "DD5", "DD 5", false) + " ";
  rest = ReplaceAll(rest, "MPEG-2", "MPEG2", false) + " ";
  auto take = [&] {
    const size_t space = rest.find(' ');
    std::string token = rest.substr(0, space);
    rest = space == std::string::npos ? "" : rest.substr(space + 1);
    return token;
  };
  auto put_back = [&](const std::string& text) { rest = text + " " + rest; };
  auto take_channels = [&](const std::string& t) {
    const std::string_view ch = TLangs::ChannelsOf(t);
    if (ch.empty()) return false;
    st.tracks.back().Channels = ch;
    if (t.find('(') != std::string::npos) {
      if (!TLangs::NoteOf(t).empty()) st.tracks.back().Note = TLangs::NoteOf(t);
    } else {
      const std::string next = rest.substr(0, rest.find(' '));
      if (!TLangs::NoteOf(next).empty()) {
        st.tracks.back().Note = TLangs::NoteOf(next);
        take();
      }
    }
    return true;
  };

  int counter = 0;
  while (!rest.empty()) {
    if (++counter > 1000) break;
    std::string token = take();
    if (!ScanTranslator(d, token).empty()) AppendUnique(st.translators, ScanTranslator(d, token), ", ");
    std::string phrase = token;
    if (token.find('(') != std::string::npos && token.find(')') == std::string::npos) {
      phrase = token + " ";
      if (rest.find(')') != std::string::npos) phrase += rest.substr(0, rest.find(')'));
    }
    const std::string trimmed(TLangs::TrimTrailingMark(phrase));
    if (!ScanManufacturer(d, trimmed).empty())
      AppendUnique(st.companies, ScanManufacturer(d, trimmed), ", ");
    if ((!TLangs::ChannelsOf(token).empty() || !TLangs::CodecOf(token).empty()) &&
        !st.tracks.empty()) {
      put_back(token);
      token = ScanKeyByName(d, st.tracks.back().Language);
    }
    const std::string name = ScanLanguageByKey(d, token);
    if (name.empty()) continue;
    if (!TextAfter(".", token).empty()) put_back(std::string(TextAfter(".", token)));
    if (!TextAfter(":", token).empty()) put_back(std::string(TextAfter(":", token)));
    st.tracks.push_back({name, "", "", ""});
    std::string candidate = take();
    if (!TLangs::CodecOf(candidate).empty()) {
      st.tracks.back().Codec = TLangs::CodecOf(candidate);
      candidate = take();
    }
    if (!take_channels(candidate) && !TLangs::NoteOf(candidate).empty())
      st.tracks.back().Note = TLangs::NoteOf(candidate);
  }
}

// --- Generators -------------------------------------------------------------------

// Short pieces that overlap a lot, so names are prefixes, suffixes and
// substrings of one another.
class Gen : public testutil::Random {
 public:
  explicit Gen(unsigned seed) : Random(seed) {
    for (const char* p : {"Ал", "фа", "ал", "Рус", "у", "с", "Англ", "a", "b", "ab", "Alfa", "Pic",
                          ".", ":", "(", ")", ",", "-", "5.1", "DD", "Сверч", "ков", " "})
      pieces_.push_back(Text(p));
  }

  std::string Word(int max_pieces, bool spaces) {
    std::string w;
    for (int n = Int(1, max_pieces); n > 0; --n) {
      const std::string& p = Pick(pieces_);
      if (p == " " && !spaces) continue;
      w += p;
    }
    return w;
  }

  // Dictionary text of `count` entries, with empty entries, duplicates,
  // blanks before ";" and varied separators.
  std::string Dictionary(int count, bool languages, std::vector<std::string>* names) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string entry;
      if (Chance(5)) {
        entry = "";
      } else if (names && !names->empty() && Chance(10)) {
        entry = Pick(*names);
      } else if (languages) {
        entry = Chance(8) ? Word(2, false) : Word(2, false) + " " + Word(3, true);
      } else {
        entry = Word(4, true);
      }
      if (names) names->push_back(entry);
      text += entry + (Chance(10) ? " ;" : ";") + (Chance(50) ? "\r\n" : "");
    }
    return text;
  }

 private:
  std::vector<std::string> pieces_;
};

TEST(LangsReference, AgreesWithLinearScans) {
  Gen g(7);
  int checked = 0;
  for (int dict = 0; dict < 200; ++dict) {
    std::vector<std::string> names;
    const int size = dict < 190 ? g.Int(0, 30) : 2000;
    const std::string languages = g.Dictionary(size, true, &names);
    names.clear();
    const std::string translators = g.Dictionary(size, false, &names);
    const std::string companies = g.Dictionary(size, false, &names);
    const auto d = TLangs::FromTexts(languages, translators, companies);

    std::vector<std::string> tokens;
    for (int i = 0; i < 300; ++i) {
      std::string t = g.Word(5, g.Chance(20));
      if (!names.empty() && g.Chance(40)) t = g.Word(1, false) + g.Pick(names) + g.Word(1, false);
      if (!names.empty() && g.Chance(10)) t = g.Pick(names);
      if (!d->LangList().empty() && g.Chance(20)) {
        const Langs& l = g.Pick(d->LangList());
        t = g.Chance(50) ? l.Key : g.Word(1, false) + l.Key + g.Word(2, false);
      }
      tokens.push_back(t);
    }
    for (const Langs& l : d->LangList()) tokens.push_back(l.Name);
    tokens.push_back("");

    for (const std::string& t : tokens) {
      ASSERT_EQ(d->LanguageByKey(t), ScanLanguageByKey(*d, t)) << "token '" << t << "' dict " << dict;
      ASSERT_EQ(d->KeyByName(t), ScanKeyByName(*d, t)) << "token '" << t << "' dict " << dict;
      ASSERT_EQ(d->FindTranslator(t), ScanTranslator(*d, t)) << "token '" << t << "' dict " << dict;
      ASSERT_EQ(d->ContainsTranslator(t), !ScanTranslator(*d, t).empty());
      ASSERT_EQ(d->FindManufacturer(t), ScanManufacturer(*d, t)) << "text '" << t << "' dict " << dict;
      ASSERT_EQ(d->ContainsManufacturer(t), !ScanManufacturer(*d, t).empty());
      ++checked;
    }
  }
  EXPECT_GT(checked, 60000);
}

TEST(LangsReference, AnalyserAgreesWithTheLiteralImplementation) {
  Gen g(11);
  const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> v;
    for (const char* w :
         {"Рус.", "Рус:", "Рус.:", "Англ.", "Англ.:", "(Рус.)", "Рус.DD", "Рус.DD:5.1", "Англ:AC3",
          "Рус", "рус.", "DD", "dd5.1", "DD5.1", "AC3", "ac3,", "DTS", "DTS-ES", "MPEG-2", "LPCM",
          "5.1", "5.1,", "2.0", "5.1EX", "5.1(оригинал)", "5.1(", "(оригинал)", "(дубляж),", "(",
          ")", "(Alfa", "Pictures)", "(Beta)", "Beta.", "Alfa", "Сверчков,", "Тучкин.", "x", "",
          "\t", "<obz>Рус:", "5.1</obz>", ".", ":", "Англ.Рус."})
      v.push_back(Text(w));
    return v;
  }();
  int checked = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> names;
    // The small dictionaries the vocabulary names, then generated entries.
    const testutil::DictionaryTexts& small = testutil::SmallDictionaries();
    const std::string languages = small.languages + g.Dictionary(g.Int(0, 6), true, &names);
    const std::string translators = small.translators + g.Dictionary(g.Int(0, 6), false, &names);
    const std::string companies = small.manufacturers + g.Dictionary(g.Int(0, 6), false, &names);
    const auto d = TLangs::FromTexts(languages, translators, companies);
    for (int i = 0; i < 300; ++i) {
      std::string description;
      const int words = g.Chance(2) ? g.Int(900, 1100) : g.Int(0, 25);
      for (int w = 0; w < words; ++w) {
        description += g.Chance(85) ? g.Pick(vocabulary) : g.Word(3, false);
        description += g.Chance(90) ? " " : (g.Chance(50) ? "  " : "");
      }
      // Without Reset now and then: a later call continues earlier tracks.
      if (g.Chance(80)) d->Reset();
      RefState ref;
      for (const TVTStream& t : d->Streams()) ref.tracks.push_back(t);
      ref.translators = d->GetTranslators();
      ref.companies = d->GetManufacturers();

      d->Analyse(description);
      RefAnalyse(*d, description, ref);
      ASSERT_EQ(d->Streams().size(), ref.tracks.size()) << description;
      for (size_t k = 0; k < ref.tracks.size(); ++k) {
        const TVTStream& a = d->Streams()[k];
        const TVTStream& b = ref.tracks[k];
        ASSERT_EQ(a.Language + "|" + a.Codec + "|" + a.Channels + "|" + a.Note,
                  b.Language + "|" + b.Codec + "|" + b.Channels + "|" + b.Note)
            << "track " << k << " of '" << description << "'";
      }
      ASSERT_EQ(d->GetTranslators(), ref.translators) << description;
      ASSERT_EQ(d->GetManufacturers(), ref.companies) << description;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 60 * 300);
}

// Analyses `descriptions` with `d` and with the literal implementation,
// without Reset now and then, and compares tracks and summaries.
void ExpectSameAnalysis(TLangs& d, const std::vector<std::string>& descriptions, Gen& g) {
  for (const std::string& description : descriptions) {
    if (g.Chance(80)) d.Reset();
    RefState ref;
    for (const TVTStream& t : d.Streams()) ref.tracks.push_back(t);
    ref.translators = d.GetTranslators();
    ref.companies = d.GetManufacturers();

    d.Analyse(description);
    RefAnalyse(d, description, ref);
    ASSERT_EQ(d.Streams().size(), ref.tracks.size()) << description;
    for (size_t k = 0; k < ref.tracks.size(); ++k) {
      const TVTStream& a = d.Streams()[k];
      const TVTStream& b = ref.tracks[k];
      ASSERT_EQ(a.Language + "|" + a.Codec + "|" + a.Channels + "|" + a.Note,
                b.Language + "|" + b.Codec + "|" + b.Channels + "|" + b.Note)
          << "track " << k << " of '" << description << "'";
    }
    ASSERT_EQ(d.GetTranslators(), ref.translators) << description;
    ASSERT_EQ(d.GetManufacturers(), ref.companies) << description;
    // Summaries joined as AppendUnique does, item after item.
    const auto join = [&ref](std::string TVTStream::*field, std::string_view sep) {
      std::string text;
      for (const TVTStream& t : ref.tracks) AppendUnique(text, t.*field, sep);
      return text;
    };
    ASSERT_EQ(d.GetLanguages(), join(&TVTStream::Language, ", ")) << description;
    ASSERT_EQ(d.GetCodecs(), join(&TVTStream::Codec, "/")) << description;
    ASSERT_EQ(d.GetChannels(), join(&TVTStream::Channels, "/")) << description;
    ASSERT_EQ(d.GetNotes(), join(&TVTStream::Note, "/")) << description;
    // The appending forms give the same cells behind text already there.
    std::string audio = "x", languages = "y";
    d.AppendAudio(audio);
    d.AppendLanguages(languages);
    ASSERT_EQ(audio, "x" + d.GetCodecs() + ", " + d.GetChannels() + ", " + d.GetNotes());
    ASSERT_EQ(languages, "y" + d.GetLanguages());
  }
}

// Company names far longer than a bracket phrase looked up on its own, and
// many brackets opened before one far ")": the phrases of those tokens are
// answered from one backward pass, which must agree with a lookup of each.
TEST(LangsReference, AnalyserAgreesOnLongBracketPhrases) {
  Gen g(13);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> names;
    std::string companies;
    for (int i = g.Int(1, 8); i > 0; --i) {
      std::string name = g.Chance(30) && !names.empty() ? g.Pick(names) : "";
      for (int n = g.Int(1, 60); n > 0; --n) name += g.Word(2, true);
      names.push_back(name);
      companies += name + ";";
    }
    // Short names too, so that the equal-else-last rule has several candidates.
    companies += g.Dictionary(g.Int(0, 6), false, nullptr);
    const auto d = TLangs::FromTexts(testutil::SmallDictionaries().languages,
                                     testutil::SmallDictionaries().translators, companies);
    std::vector<std::string> descriptions;
    for (int i = 0; i < 50; ++i) {
      std::string description;
      for (int w = g.Int(1, 300); w > 0; --w) {
        if (g.Chance(30)) description += "(";
        // Pieces of the long names, cut anywhere, so phrases start inside them.
        if (g.Chance(50)) {
          const std::string& name = g.Pick(names);
          const size_t from = static_cast<size_t>(g.Int(0, static_cast<int>(name.size())));
          description += name.substr(from, static_cast<size_t>(g.Int(0, 80)));
        } else {
          description += g.Word(3, false);
        }
        if (g.Chance(3)) description += g.Chance(50) ? ")" : "),";
        description += " ";
      }
      if (g.Chance(50)) description += g.Pick(names) + (g.Chance(50) ? ")" : ".)");
      descriptions.push_back(description);
    }
    ExpectSameAnalysis(*d, descriptions, g);
  }
}

// Many tracks with long notes that differ, repeat and contain one another:
// the joined notes grow past the length from which they are looked up in an
// index rather than searched.
TEST(LangsReference, AnalyserAgreesOnManyLongNotes) {
  Gen g(29);
  const testutil::DictionaryTexts& small = testutil::SmallDictionaries();
  const auto d = TLangs::FromTexts(small.languages, small.translators, small.manufacturers);
  std::vector<std::string> notes;
  for (int i = 0; i < 30; ++i) notes.push_back(g.Word(6, false));
  std::vector<std::string> descriptions;
  for (int i = 0; i < 40; ++i) {
    std::string description;
    for (int t = g.Int(1, 400); t > 0; --t) {
      std::string note = g.Pick(notes);
      if (g.Chance(30)) note = note.substr(static_cast<size_t>(g.Int(0, static_cast<int>(note.size()))));
      if (g.Chance(30)) note += g.Word(2, false);
      description += Text(g.Chance(50) ? "Рус. DD 5.1 (" : "Англ.: (") + note + ") ";
    }
    descriptions.push_back(description);
  }
  ExpectSameAnalysis(*d, descriptions, g);
}

// Descriptions made mostly of words in which no name, codec, layout or
// bracket can begin, which the analyser passes over without taking them one
// by one: names glued to the first or last byte of such words (one-byte
// names included, and names that begin with a space-free mark or digit),
// codecs and layouts in any case after a track, runs long enough to reach
// the limit of tokens, leading and doubled spaces, tabs inside words.
TEST(LangsReference, AnalyserAgreesOnMostlyPlainWords) {
  Gen g(31);
  const std::vector<std::string> plain = [] {
    std::vector<std::string> v;
    for (const char* w : {"история", "семьи", "на", "фоне", "больших", "перемен", "жизни", "ёж",
                          "в", "и", ",", "-", "1813", "0.5", "3", "x\ty", "«их»", "перемен,",
                          "фоне.", "7:"})
      v.push_back(Text(w));
    return v;
  }();
  const std::vector<std::string> marked = [] {
    std::vector<std::string> v;
    for (const char* w : {"Рус.", "Англ.:", "Рус:DD", "dd", "Dts", "ac3,", "mpeg2", "MPEG-2",
                          "5.1,", "2.0.", "4.1(x", "5.1EX", "6.1", "(оригинал)", "(Alfa",
                          "Pictures)", "(", ")", "Сверчков,", "Alfa."})
      v.push_back(Text(w));
    return v;
  }();
  // Names that occur inside the plain words, at their ends and alone.
  const std::vector<std::string> inside = [] {
    std::vector<std::string> v;
    for (const char* w : {"и", "ья", "ёж", "ны", "3", "-", ",", "в", "ей", "x\t", "13", ".5",
                          "на ф", "их»", "е"})
      v.push_back(Text(w));
    return v;
  }();
  const testutil::DictionaryTexts& small = testutil::SmallDictionaries();
  for (int round = 0; round < 40; ++round) {
    std::string translators = small.translators, companies = small.manufacturers;
    for (int i = g.Int(0, 3); i > 0; --i) translators += g.Pick(inside) + ";";
    for (int i = g.Int(0, 3); i > 0; --i) companies += g.Pick(inside) + ";";
    std::string languages = small.languages;
    if (g.Chance(30)) languages += g.Pick(inside) + Text(" Язык;");
    const auto d = TLangs::FromTexts(languages, translators, companies);
    std::vector<std::string> descriptions;
    for (int i = 0; i < 60; ++i) {
      std::string description = g.Chance(10) ? " " : "";
      const int words = g.Chance(10) ? g.Int(990, 1010) : g.Int(0, 60);
      for (int w = 0; w < words; ++w) {
        std::string word = g.Chance(85) ? g.Pick(plain) : g.Pick(marked);
        if (g.Chance(5)) word = g.Chance(50) ? g.Pick(inside) + word : word + g.Pick(inside);
        description += word + (g.Chance(95) ? " " : "  ");
      }
      descriptions.push_back(description);
    }
    ExpectSameAnalysis(*d, descriptions, g);
  }
}

// Descriptions naming many translators and companies whose names contain
// one another: the lists found grow past the length from which the matcher
// reads them rather than they are searched, also over calls without Reset.
TEST(LangsReference, AnalyserAgreesOnLongListsOfNames) {
  Gen g(37);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> names;
    const std::string translators = g.Dictionary(200, false, &names);
    const std::string companies = g.Dictionary(200, false, &names);
    const auto d = TLangs::FromTexts(testutil::SmallDictionaries().languages, translators, companies);
    std::vector<std::string> descriptions;
    for (int i = 0; i < 30; ++i) {
      std::string description;
      for (int w = g.Int(0, 150); w > 0; --w) {
        description += g.Chance(70) ? g.Pick(names) : g.Word(3, false);
        description += g.Chance(50) ? " " : ", ";
      }
      descriptions.push_back(description);
    }
    ExpectSameAnalysis(*d, descriptions, g);
  }
}

// Catalogue-like descriptions against dictionaries of 2,000 translators and
// companies, as the benchmarks and generated catalogues use.
TEST(LangsReference, AnalyserAgreesOnCatalogueDescriptions) {
  synthetic::Gen source(17);
  const auto translators = synthetic::Surnames(source, 2000);
  const auto companies = synthetic::Companies(source, 2000);
  const auto languages = synthetic::Languages();
  const auto d = TLangs::FromTexts(synthetic::LanguageFile(languages),
                                   synthetic::NameFile(translators), synthetic::NameFile(companies));
  std::vector<std::string> descriptions;
  for (int i = 0; i < 150; ++i)
    descriptions.push_back(synthetic::Description(source, languages, translators, companies));
  Gen g(19);
  ExpectSameAnalysis(*d, descriptions, g);
}

// Review-length descriptions (prose naming actors, languages and companies,
// a translator and a company in every record) against dictionaries of 10
// and of 2,000 names, one analyser for all of them as in a run, so that its
// memo of tokens fills, and is read and replaced, over many descriptions.
TEST(LangsReference, AnalyserAgreesOnReviewDescriptions) {
  for (const int names : {10, 2000}) {
    synthetic::Gen source(43);
    const auto translators = synthetic::Surnames(source, names);
    const auto companies = synthetic::Companies(source, names);
    const auto languages = synthetic::Languages();
    const auto d = TLangs::FromTexts(synthetic::LanguageFile(languages),
                                     synthetic::NameFile(translators),
                                     synthetic::NameFile(companies));
    std::vector<std::string> descriptions;
    for (int i = 0; i < 1500; ++i)
      descriptions.push_back(synthetic::ReviewDescription(source, languages, translators, companies));
    Gen g(47);
    ExpectSameAnalysis(*d, descriptions, g);
    if (HasFatalFailure()) return;
  }
}

// The analyser remembers what each token does by the token's bytes. Tokens
// that differ only past the bytes it keeps or in bytes that are zero, tokens
// around the longest it keeps, far more different tokens than it has room
// for, coming back after they were pushed out; two analysers of the same
// dictionaries doing this on two threads at once.
TEST(LangsReference, AnalyserRemembersTokensByAllTheirBytes) {
  const testutil::DictionaryTexts& small = testutil::SmallDictionaries();
  // Names that only a token's last bytes complete, at the edge of what is
  // kept (15 bytes) and past it, and a language key that ends in a zero
  // byte, which only the size of a token tells from the zeros after its end.
  using namespace std::string_literals;
  const std::string x14(14, 'x');
  const std::string translators = small.translators + x14 + "Q;" + x14 + "xQ;a\0b;Tr"s +
                                  std::string(20, 'y') + ";";
  const std::string companies = small.manufacturers + x14 + "W;";
  const std::string languages = small.languages + x14 + Text(" Иксовый;") + "q\0"s + Text(" Кью;");
  const auto d = TLangs::FromTexts(languages, translators, companies);
  ASSERT_EQ(d->LangList().back().Key, "q\0"s);

  Gen g(53);
  std::vector<std::string> edge;
  for (const size_t size : {13, 14, 15, 16, 17, 30})
    for (const char* end : {"", "Q", "W", "W.", ".", ":", "xQ", "Q)", "(W"})
      edge.push_back(std::string(size, 'x') + end);
  for (const std::string& t :
       {"q"s, "q\0"s, "q\0\0"s, "q\0."s, "q\0\0."s, "\0"s, "a\0b"s, "a\0b\0"s, "Try"s,
        "Tr"s + std::string(13, 'y'), "Tr"s + std::string(19, 'y'), "Tr"s + std::string(20, 'y'),
        "Tr"s + std::string(20, 'y') + "."})
    edge.push_back(t);
  // Far more than the memo holds (4,096), each known to the dictionaries or not.
  std::vector<std::string> many;
  for (int i = 0; i < 12000; ++i) {
    std::string t = g.Word(3, false) + std::to_string(i);
    if (g.Chance(10)) t = x14.substr(0, static_cast<size_t>(g.Int(0, 14))) + t;
    if (g.Chance(5)) t += Text(g.Chance(50) ? "Сверчков" : "Alfa.");
    many.push_back(t);
  }
  const auto descriptions = [&](Gen& gen) {
    std::vector<std::string> out;
    for (int i = 0; i < 400; ++i) {
      std::string description;
      for (int w = gen.Int(0, 80); w > 0; --w) {
        description += gen.Chance(30) ? gen.Pick(edge) : gen.Pick(many);
        description += gen.Chance(90) ? " " : "  ";
      }
      out.push_back(description);
    }
    return out;
  };
  // The same descriptions twice: the second time most tokens are remembered.
  Gen first_gen(59);
  const std::vector<std::string> first = descriptions(first_gen);
  ExpectSameAnalysis(*d, first, g);
  ExpectSameAnalysis(*d, first, g);
  if (HasFatalFailure()) return;

  const auto other = d->Another();
  Gen second_gen(61);
  const std::vector<std::string> second = descriptions(second_gen);
  Gen g1(67), g2(71);
  std::thread beside([&] { ExpectSameAnalysis(*other, second, g2); });
  ExpectSameAnalysis(*d, second, g1);
  beside.join();
}

// Descriptions far longer than the analysis reads, of which it prepares only
// a prefix. Steps of four tokens each reach the limit of tokens, and what
// stands there (the look-ahead of the last layout, shorthand, runs of spaces,
// a bracket whose ")" is near, beyond the prefix or absent, names the
// prepared text alone spells) must be read as in the whole prepared text.
TEST(LangsReference, AnalyserAgreesOnDescriptionsLongerThanItReads) {
  const testutil::DictionaryTexts& small = testutil::SmallDictionaries();
  // Company names only the prepared text spells: "Beta DD5)" and
  // "Рус.:Видео)" name them.
  const std::string companies = small.manufacturers + Text("Beta DD 5;Рус:Видео;");
  const auto d = TLangs::FromTexts(small.languages, small.translators, companies);
  const auto repeat = [](std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
  };
  // Read whole by one step of the loop: language, codec, layout, note.
  const std::string step = Text("Рус. DD 5.1 (x) ");
  const std::string gap = repeat(Text("слово "), 300);
  // What stands after the steps, and what follows it after the gap.
  const struct {
    const char* at_limit;
    const char* beyond;
  } cases[] = {
      {"Рус. DD 5.1 (y)", ""},            // a note peeked at by the last step
      {"Рус. DD 5.1", ""},                // nothing to peek at but a word
      {"Рус. DD5.1 (y)", ""},             // "DD5" splits into two tokens
      {"Рус.: MPEG-2 5.1 (y)", ""},
      {"Рус.:DD5.1  (y)", ""},
      {"Рус.    DD   5.1     (y)", ""},   // runs of spaces
      {"(q Beta)", ""},                   // a bracket closed at once
      {"(q", "Beta)"},                    // ... beyond the prefix
      {"(q", "Beta"},                     // ... never
      {"(q", "Alfa Pictures)"},
      {"(q", "Beta   DD5)"},
      {"(q", "Рус.:Видео),"},
      {"Рус. 5.1 (q", "Beta)"},           // the note of a layout, taken as it is
      {"Рус. 5.1 (q)", "(Beta)"},
  };
  std::vector<std::string> descriptions;
  // Steps before it: the limit of 1000 steps falls before, on and after it,
  // and at the end of the prefix.
  for (const int steps : {0, 990, 998, 999, 1000, 1001, 1003, 1004}) {
    for (const auto& c : cases) {
      std::string description = repeat(step, steps) + Text(c.at_limit) + " " + gap;
      if (*c.beyond != '\0') description += Text(c.beyond) + " " + gap.substr(0, 60);
      descriptions.push_back(description);
    }
  }
  Gen g(41);
  ExpectSameAnalysis(*d, descriptions, g);

  // A language key with a "(" is put back in pieces after a codec, and a
  // piece opens a bracket wherever the loop stands: after the one in the
  // text is closed, its ")" is only the one at the far end.
  const auto keyed = TLangs::FromTexts(small.languages + Text("Х.(q:z Хлингва;"),
                                       small.translators, companies);
  const std::string description =
      Text("Х.(q:z. w) DD ") + repeat(Text("слово "), 4100) + Text("Alfa) ") + gap;
  ExpectSameAnalysis(*keyed, {description}, g);
  EXPECT_EQ(keyed->GetManufacturers(), "Alfa");

  // What is prepared of a long description stays short unless a bracket
  // open at the limit is closed further on.
  const std::string plain = Text("(q ") + repeat(Text("слово "), 200000);
  EXPECT_LT(d->ReadableLength(plain), 64 * 1024u);
  EXPECT_EQ(d->ReadableLength(plain + "Beta)"), plain.size() + 5);
  EXPECT_LT(d->ReadableLength(Text("(q) ") + plain.substr(3) + "Beta)"), 64 * 1024u);
}

}  // namespace
