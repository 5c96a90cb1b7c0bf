#include "analysis/langs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "analysis/text_utils.h"
#include "platform/codepage.h"

namespace {

constexpr int kMaxTokens = 1000;

// Tokens of the prepared text the main loop can reach. Each of its
// kMaxTokens steps reads at most four: the token, then a codec, a layout and
// the token after it (taken only when it is a note); a plain token passed
// over counts as a step of its own.
constexpr size_t kReachableTokens = 4 * kMaxTokens;

// The sets of the matcher.
constexpr int kLanguageSet = 0;
constexpr int kTranslatorSet = 1;
constexpr int kCompanySet = 2;

// A bracket phrase up to this long is looked up on its own; longer ones
// share one backward pass over the longest phrase that ends at their ")".
constexpr size_t kShortPhrase = 64;

// Position of the first `c` in `text`, or npos. Tokens are a few bytes long:
// a plain loop over the first bytes beats a library call.
inline size_t FindByte(std::string_view text, char c) {
  constexpr size_t kNear = 32;
  const size_t near = std::min(text.size(), kNear);
  for (size_t i = 0; i < near; ++i)
    if (text[i] == c) return i;
  return text.size() <= kNear ? std::string_view::npos : text.find(c, kNear);
}

// Contains(text, part) for a short text: a plain loop, where a library
// search would make a call per candidate byte.
bool ContainsShort(std::string_view text, std::string_view part) {
  if (part.empty() || part.size() > text.size()) return false;
  const char first = part[0];
  for (size_t i = 0, last = text.size() - part.size(); i <= last; ++i) {
    if (text[i] != first) continue;
    size_t k = 1;
    while (k < part.size() && text[i + k] == part[k]) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

// Bits of TLangs::TokenFacts::flags.
constexpr uint8_t kFactActs = 1;     // names something or opens a bracket
constexpr uint8_t kFactBracket = 2;  // opens a bracket it does not close
constexpr uint8_t kFactTrack = 4;    // a codec or a layout
constexpr uint8_t kFactNote = 8;     // NoteOf the token is not empty
constexpr uint8_t kFactOpen = 16;    // holds a "("

// The memo of token facts: 2^kMemoBits slots in pairs, each holding a token
// of up to kMemoBytes bytes (a longer one is scanned each time). A token
// seen again moves to the first slot of its pair and a new one goes to the
// second, so the one rare token of a description (a number, a name) does
// not push out the common words.
constexpr unsigned kMemoBits = 13;
constexpr size_t kMemoBytes = 15;
// The top byte of a slot's `hi` holds the size of its token (the 16th byte
// of a token is never kept); no token has this size.
constexpr uint64_t kEmptySlot = ~uint64_t{0};
// The memos of bracket phrases and of tokens longer than kMemoBytes:
// 2^bits slots in pairs, kept as the tokens' are.
constexpr unsigned kPhraseBits = 12;
constexpr unsigned kLongTokenBits = 10;
constexpr unsigned kSizeShift = std::endian::native == std::endian::little ? 56 : 0;

// The first slot of the pair a token belongs in.
inline size_t PairOf(uint64_t lo, uint64_t hi) {
  return static_cast<size_t>(((lo ^ std::rotl(hi, 31)) * 0x9E3779B97F4A7C15ull) >>
                             (64 - kMemoBits + 1)) * 2;
}

// TextAfter for a one-byte separator.
inline std::string_view AfterByte(char sep, std::string_view text) {
  const size_t pos = FindByte(text, sep);
  return pos == std::string_view::npos ? std::string_view() : text.substr(pos + 1);
}

constexpr std::array<std::string_view, 5> kCodecs = {"DTS", "LPCM", "AC3", "DD", "MPEG2"};
constexpr std::array<std::string_view, 7> kLayouts = {"5.1", "2.0", "6.1", "5.0",
                                                      "2.1", "4.1", "5.1EX"};

template <size_t N>
int8_t IndexIn(const std::array<std::string_view, N>& list, std::string_view item) {
  return static_cast<int8_t>(std::find(list.begin(), list.end(), item) - list.begin());
}

}  // namespace

// --- Building ----------------------------------------------------------------

std::unique_ptr<TLangs> TLangs::FromTexts(std::string_view languages,
                                          std::string_view translators,
                                          std::string_view manufacturers) {
  std::unique_ptr<TLangs> langs(new TLangs());
  langs->Load(languages, translators, manufacturers);
  return langs;
}

std::unique_ptr<TLangs> TLangs::Another() const {
  std::unique_ptr<TLangs> langs(new TLangs());
  langs->d_ = d_;
  return langs;
}

void TLangs::Load(std::string_view languages, std::string_view translators,
                  std::string_view manufacturers) {
  d_ = std::make_shared<Dictionaries>();
  for (std::string_view entry : ParseDictionaryEntries(languages))
    d_->lang_list.push_back(SplitLanguageEntry(entry));
  for (std::string_view entry : ParseDictionaryEntries(translators))
    d_->translator_list.emplace_back(entry);
  for (std::string_view entry : ParseDictionaryEntries(manufacturers))
    d_->manufacturer_list.emplace_back(entry);

  // The lists never change after this point, so views into them stay valid.
  std::vector<std::string> marks;
  marks.reserve(d_->lang_list.size() * 2);
  std::array<NameMatcher::SetEntries, NameMatcher::kSets> sets;
  SubstringIndex::Entries& patterns = sets[kLanguageSet].patterns;
  SubstringIndex::Entries& exact = sets[kLanguageSet].exact_words;
  for (size_t i = 0; i < d_->lang_list.size(); ++i) {
    const Langs& entry = d_->lang_list[i];
    d_->key_by_name.emplace(entry.Name, static_cast<int32_t>(i));
    d_->key_opens_bracket |= entry.Key.find('(') != std::string::npos;
    if (entry.Key.empty()) continue;  // matches nothing
    marks.push_back(entry.Key + ".");
    marks.push_back(entry.Key + ":");
  }
  size_t mark = 0;
  for (size_t i = 0; i < d_->lang_list.size(); ++i) {
    if (d_->lang_list[i].Key.empty()) continue;
    patterns.emplace_back(marks[mark++], static_cast<int32_t>(i));
    patterns.emplace_back(marks[mark++], static_cast<int32_t>(i));
    exact.emplace_back(d_->lang_list[i].Key, static_cast<int32_t>(i));
  }
  sets[kLanguageSet].prefer = SubstringIndex::Prefer::kFirst;

  for (size_t i = 0; i < d_->translator_list.size(); ++i)
    sets[kTranslatorSet].patterns.emplace_back(d_->translator_list[i], static_cast<int32_t>(i));
  sets[kTranslatorSet].prefer = SubstringIndex::Prefer::kFirst;

  for (size_t i = 0; i < d_->manufacturer_list.size(); ++i)
    sets[kCompanySet].patterns.emplace_back(d_->manufacturer_list[i], static_cast<int32_t>(i));
  sets[kCompanySet].prefer = SubstringIndex::Prefer::kLast;
  sets[kCompanySet].exact_words = sets[kCompanySet].patterns;
  d_->matcher.Build(sets);

  for (unsigned b = 0; b < 256; ++b) {
    const auto c = static_cast<char>(b);
    bool track = false;
    for (std::string_view codec : kCodecs) track |= cp::AnsiUpper(c) == codec[0];
    for (std::string_view layout : kLayouts) track |= c == layout[0];
    d_->track_first[b] = track;
  }
}

const SubstringIndex& TLangs::Dictionaries::CompaniesBackwards() {
  std::call_once(backwards_once_, [this] {
    // The index keeps no view into the words it is built from.
    std::vector<std::string> reversed;
    reversed.reserve(manufacturer_list.size());
    SubstringIndex::Entries backwards;
    for (size_t i = 0; i < manufacturer_list.size(); ++i) {
      reversed.emplace_back(manufacturer_list[i].rbegin(), manufacturer_list[i].rend());
      backwards.emplace_back(reversed.back(), static_cast<int32_t>(i));
    }
    companies_backwards_.Build(backwards, SubstringIndex::Prefer::kLast, backwards);
  });
  return companies_backwards_;
}

// --- Lookups ------------------------------------------------------------------

bool TLangs::KeyMatches(std::string_view key, std::string_view token) {
  if (key.empty()) return false;
  if (token == key) return true;
  for (size_t pos = token.find(key); pos != std::string_view::npos; pos = token.find(key, pos + 1)) {
    const size_t after = pos + key.size();
    if (after < token.size() && (token[after] == '.' || token[after] == ':')) return true;
  }
  return false;
}

int32_t TLangs::LanguageIdOf(const SubstringIndex::Match& m) const {
  // Entry order decides between "contains key." and "equals key".
  return m.equal < 0 ? m.contained : m.contained < 0 ? m.equal : std::min(m.contained, m.equal);
}

std::string_view TLangs::LanguageOf(const SubstringIndex::Match& m) const {
  const int32_t first = LanguageIdOf(m);
  return first < 0 ? std::string_view() : std::string_view(d_->lang_list[first].Name);
}

int32_t TLangs::CompanyOf(const SubstringIndex::Match& m) {
  // A name equal to the text ends the scan in file order; otherwise the
  // last contained name is the answer.
  return m.equal >= 0 ? m.equal : m.contained;
}

std::string_view TLangs::LanguageByKey(std::string_view token) const {
  return LanguageOf(d_->matcher.Scan(token)[kLanguageSet]);
}

std::string_view TLangs::KeyByName(std::string_view name) const {
  const auto it = d_->key_by_name.find(name);
  return it == d_->key_by_name.end() ? std::string_view() : std::string_view(d_->lang_list[it->second].Key);
}

bool TLangs::ContainsTranslator(std::string_view token) const {
  return !FindTranslator(token).empty();
}

std::string_view TLangs::FindTranslator(std::string_view token) const {
  const int32_t id = d_->matcher.Scan(token)[kTranslatorSet].contained;
  return id < 0 ? std::string_view() : std::string_view(d_->translator_list[id]);
}

bool TLangs::ContainsManufacturer(std::string_view text) const {
  return d_->matcher.Scan(text)[kCompanySet].contained >= 0;
}

std::string_view TLangs::FindManufacturer(std::string_view text) const {
  const int32_t id = CompanyOf(d_->matcher.Scan(text)[kCompanySet]);
  return id < 0 ? std::string_view() : std::string_view(d_->manufacturer_list[id]);
}

// --- Recognisers ----------------------------------------------------------------

std::string_view TLangs::CodecOf(std::string_view token) {
  for (std::string_view codec : kCodecs) {
    if (token.size() != codec.size()) continue;
    size_t i = 0;
    while (i < token.size() && cp::AnsiUpper(token[i]) == codec[i]) ++i;
    if (i == token.size()) return codec;
  }
  return {};
}

std::string_view TLangs::ChannelsOf(std::string_view token) {
  // Every layout begins with one of "2456": most tokens end here.
  if (token.empty() || token[0] < '2' || token[0] > '6') return {};
  if (token.back() == ',' || token.back() == '.') token.remove_suffix(1);
  token = token.substr(0, FindByte(token, '('));
  for (std::string_view layout : kLayouts) {
    // Byte by byte: a library compare costs more than these few bytes.
    if (token.size() != layout.size()) continue;
    size_t i = 0;
    while (i < layout.size() && token[i] == layout[i]) ++i;
    if (i == layout.size()) return layout;
  }
  return {};
}

std::string_view TLangs::NoteOf(std::string_view token) {
  const size_t open = FindByte(token, '(');
  if (open == std::string_view::npos) return {};
  const std::string_view after = token.substr(open + 1);
  return after.substr(0, FindByte(after, ')'));
}

std::string_view TLangs::TrimTrailingMark(std::string_view text) {
  if (!text.empty() && (text.back() == ',' || text.back() == '.' || text.back() == ':'))
    text.remove_suffix(1);
  return text;
}

// --- Rest of the text being analysed ----------------------------------------------

std::string_view TLangs::Rest::Take() {
  std::string_view& from = pending_.empty() ? tail_ : pending_.back();
  const size_t space = FindByte(from, ' ');
  std::string_view token = from.substr(0, space);
  if (space == std::string_view::npos) {
    // A piece put back ends with its implied space; the tail is simply used up.
    if (pending_.empty()) tail_ = {};
    else pending_.pop_back();
  } else {
    from.remove_prefix(space + 1);
  }
  return token;
}

std::string_view TLangs::Rest::Peek() const {
  const std::string_view from = pending_.empty() ? tail_ : pending_.back();
  return from.substr(0, FindByte(from, ' '));
}

bool TLangs::Rest::AppendUpToCloseBracket(std::string& out) const {
  auto close = pending_.rbegin();
  size_t pos = std::string_view::npos;
  for (; close != pending_.rend(); ++close)
    if ((pos = close->find(')')) != std::string_view::npos) break;
  if (close == pending_.rend() && (pos = tail_.find(')')) == std::string_view::npos) return false;
  for (auto piece = pending_.rbegin(); piece != close; ++piece) {
    out.append(*piece);
    out.push_back(' ');
  }
  out.append((close == pending_.rend() ? tail_ : *close).substr(0, pos));
  return true;
}

// --- Analysis -------------------------------------------------------------------------

// --- Token facts ---------------------------------------------------------------------

TLangs::TokenFacts TLangs::FactsOf(std::string_view token) const {
  // A bracket opened in this token may hold a company name of several
  // words, looked up in the text up to the closing bracket (BracketCompany).
  // Otherwise the company is looked up in the token without a trailing
  // mark, in the same scan as the translator and the language.
  bool opens = false, closes = false;
  for (const char c : token) {
    opens |= c == '(';
    closes |= c == ')';
  }
  const bool bracket = opens && !closes;
  const bool trimmed = !bracket && TrimTrailingMark(token).size() != token.size();
  const NameMatcher::Matches found = d_->matcher.Scan(token, trimmed ? 1u << kCompanySet : 0u);
  TokenFacts facts;
  facts.translator = found[kTranslatorSet].contained;
  if (!bracket) facts.company = CompanyOf(found[kCompanySet]);
  if (const int32_t id = LanguageIdOf(found[kLanguageSet]); id >= 0 && !d_->lang_list[id].Name.empty())
    facts.language = id;
  if (bracket) facts.flags |= kFactBracket;
  if (bracket || facts.translator >= 0 || facts.company >= 0 || facts.language >= 0)
    facts.flags |= kFactActs;
  if (!token.empty() && d_->track_first[static_cast<unsigned char>(token[0])]) {
    const std::string_view codec = CodecOf(token);
    const std::string_view layout = ChannelsOf(token);
    if (!codec.empty()) facts.codec = IndexIn(kCodecs, codec);
    if (!layout.empty()) facts.layout = IndexIn(kLayouts, layout);
    if (!codec.empty() || !layout.empty()) facts.flags |= kFactTrack;
  }
  if (opens) facts.flags |= kFactOpen;
  if (opens && !NoteOf(token).empty()) facts.flags |= kFactNote;
  return facts;
}

[[gnu::noinline]] const TLangs::TokenFacts& TLangs::Missed(MemoSlot* pair, uint64_t lo, uint64_t hi,
                                         std::string_view token) {
  if (pair[1].lo == lo && pair[1].hi == hi) {
    std::swap(pair[0], pair[1]);
    return pair[0].facts;
  }
  pair[1] = MemoSlot{lo, hi, FactsOf(token)};
  return pair[1].facts;
}

// The hot path of the main loop: inlined into it, the misses kept out.
[[gnu::always_inline]] inline const TLangs::TokenFacts& TLangs::Remembered(uint64_t lo, uint64_t hi,
                                                    std::string_view token) {
  MemoSlot* pair = &memo_[PairOf(lo, hi)];
  if (pair[0].lo == lo && pair[0].hi == hi) return pair[0].facts;
  return Missed(pair, lo, hi, token);
}

const TLangs::TokenFacts& TLangs::Facts(std::string_view token) {
  if (token.size() > kLongBytes) return unremembered_ = FactsOf(token);
  if (token.size() > kMemoBytes) {
    bool found = false;
    LongSlot& slot = LongLookup(long_tokens_.get(), kLongTokenBits, token, found);
    if (!found) slot.facts = FactsOf(token);
    return slot.facts;
  }
  unsigned char bytes[16] = {};
  std::memcpy(bytes, token.data(), token.size());
  uint64_t lo, hi;
  std::memcpy(&lo, bytes, 8);
  std::memcpy(&hi, bytes + 8, 8);
  return Remembered(lo, hi | uint64_t{token.size()} << kSizeShift, token);
}

[[gnu::always_inline]] inline const TLangs::TokenFacts& TLangs::TailFacts(const char* p, const char* end, size_t& size) {
#if defined(__SSE2__) && defined(__x86_64__)
  // The token's end and its key from one load of 16 bytes (the room of
  // the prepared text has them): most tokens are shorter. The text ends with
  // a space, so the first space in these bytes is never past its end.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto spaces =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  if (spaces != 0) {
    const auto at = static_cast<size_t>(std::countr_zero(spaces));
    size = at;
    // Sixteen bytes of ones then sixteen of zeros: from 16 - at on, the
    // first `at` bytes are kept.
    alignas(16) static constexpr unsigned char kKeep[32] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i key =
        _mm_and_si128(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - at)));
    const auto lo = static_cast<uint64_t>(_mm_cvtsi128_si64(key));
    const auto hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(key, key)));
    return Remembered(lo, hi | uint64_t{at} << kSizeShift, std::string_view(p, at));
  }
#endif
  const auto left = static_cast<size_t>(end - p);
  const std::string_view rest(p, left);
  size = std::min(FindByte(rest, ' '), left);
  return Facts(rest.substr(0, size));
}

void TLangs::AddStream(std::string_view name) {
  if (stream_count_ == streams_.size()) streams_.emplace_back();
  TVTStream& track = streams_[stream_count_++];
  track.Language.assign(name);
  track.Codec.clear();
  track.Channels.clear();
  track.Note.clear();
}

void TLangs::Reset() {
  stream_count_ = 0;
  translators_found_.clear();
  manufacturers_found_.clear();
  translators_text_.Clear();
  manufacturers_text_.Clear();
  translators_read_ = manufacturers_read_ = 0;
}

std::string_view TLangs::NextToken(TokenFacts& facts, bool take) {
  if (rest_.HasPending()) {
    const std::string_view token = take ? rest_.Take() : rest_.Peek();
    facts = Facts(token);
    return token;
  }
  const std::string_view tail = rest_.Tail();
  if (tail.empty()) {
    facts = TokenFacts();
    return {};
  }
  size_t size = 0;
  facts = TailFacts(tail.data(), tail.data() + tail.size(), size);
  if (take) rest_.SkipTail(std::min(size + 1, tail.size()));
  return std::string_view(tail.data(), size);
}

// The id FindManufacturer(TrimTrailingMark(phrase)) names for the phrase of a
// token that opens a bracket: the token, one space and the rest up to its
// first ")".
int32_t TLangs::BracketCompany(std::string_view token) {
  // Each of many "(" tokens before a far ")" would scan (and copy) the whole
  // text up to it. The tokens share that ")", and their phrases are suffixes
  // of one stretch of prepared_, so the ")" is searched once and one suffix
  // table answers them all: linear instead of quadratic in the description.
  const std::string_view tail = rest_.Tail();
  if (!rest_.HasPending() && !tail.empty()) {
    if (close_from_ == nullptr || tail.data() < close_from_ ||
        (close_ != nullptr && tail.data() > close_)) {
      close_from_ = tail.data();
      const size_t close = tail.find(')');
      close_ = close == std::string_view::npos ? nullptr : tail.data() + close;
      bracket_text_ = {};
    }
    if (close_ != nullptr && token.data() + token.size() + 1 == tail.data()) {
      const std::string_view phrase =
          TrimTrailingMark(std::string_view(token.data(), static_cast<size_t>(close_ - token.data())));
      if (phrase.size() <= kShortPhrase) return PhraseCompany(phrase);
      // All phrases of this ")" end where this one does: one backward pass
      // answers every suffix, whatever the length of the names.
      if (bracket_text_.empty() || token.data() < bracket_text_.data()) {
        bracket_text_ = phrase;
        d_->CompaniesBackwards().ReversedSuffixMatches(bracket_text_, bracket_table_);
      }
      return CompanyOf(bracket_table_[static_cast<size_t>(token.data() - bracket_text_.data())]);
    }
  }
  phrase_.assign(token);
  phrase_.push_back(' ');
  if (close_ != nullptr || rest_.HasPending()) rest_.AppendUpToCloseBracket(phrase_);
  return CompanyOf(d_->matcher.Scan(TrimTrailingMark(phrase_))[kCompanySet]);
}

TLangs::LongSlot& TLangs::LongLookup(LongSlot* memo, unsigned bits, std::string_view text,
                                     bool& found) {
  constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;
  uint64_t hash = text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    hash = (hash ^ word) * kMix;
  }
  uint64_t last = 0;
  for (; i < text.size(); ++i) last = last << 8 | static_cast<unsigned char>(text[i]);
  hash = (hash ^ last) * kMix;
  LongSlot* const pair = &memo[hash >> (64 - bits + 1) << 1];
  // Texts of a few words: a plain loop over 8-byte words beats a call.
  const auto holds = [&](const LongSlot& slot) {
    if (slot.hash != hash || slot.size != text.size()) return false;
    size_t k = 0;
    for (; k + 8 <= text.size(); k += 8) {
      uint64_t a, b;
      std::memcpy(&a, slot.bytes + k, 8);
      std::memcpy(&b, text.data() + k, 8);
      if (a != b) return false;
    }
    for (; k < text.size(); ++k)
      if (slot.bytes[k] != text[k]) return false;
    return true;
  };
  found = true;
  if (holds(pair[0])) return pair[0];
  if (holds(pair[1])) {
    std::swap(pair[0], pair[1]);
    return pair[0];
  }
  found = false;
  LongSlot& slot = pair[1];
  slot.hash = hash;
  slot.size = static_cast<uint32_t>(text.size());
  std::memcpy(slot.bytes, text.data(), text.size());
  return slot;
}

int32_t TLangs::PhraseCompany(std::string_view phrase) {
  if (phrase.size() > kLongBytes) return CompanyOf(d_->matcher.Scan(phrase)[kCompanySet]);
  bool found = false;
  LongSlot& slot = LongLookup(phrases_.get(), kPhraseBits, phrase, found);
  if (!found) slot.facts.company = CompanyOf(d_->matcher.Scan(phrase)[kCompanySet]);
  return slot.facts.company;
}

// AppendUnique(list, name, ", ") for the name with this id in `set`. A
// short list is searched as it stands; once it is long, the matcher reads
// what was appended since it last looked (`read` bytes of it so far), so
// asking whether the list already holds a name costs nothing however long
// it gets.
void TLangs::AppendFound(std::string& list, NameMatcher::Text& text, size_t& read, int set,
                         int32_t id, std::string_view name) {
  constexpr size_t kLongList = 128;
  if (list.size() <= kLongList) {
    if (ContainsShort(list, name)) return;
  } else {
    d_->matcher.Append(text, std::string_view(list).substr(read));
    read = list.size();
    if (d_->matcher.Occurs(text, set, id)) return;
  }
  if (!list.empty()) list.append(", ");
  list.append(name);
}

size_t TLangs::ReadableLength(std::string_view text) const {
  // A few tokens to spare: the count below is a bound, not an exact figure.
  constexpr size_t kTokens = kReachableTokens + 16;
  // A shorter text holds at most kTokens runs of spaces (each but a leading
  // one follows a byte that is no space): nothing to cut.
  if (text.size() < 2 * kTokens) return text.size();
  // The prepared text has one space for each run of spaces here and one more
  // for each "DD5" split, so past kTokens runs it holds at least kTokens
  // tokens. Cut after a run of spaces: no other pattern holds a space, and
  // each is decided and rewritten within its own bytes, so the prefix
  // prepared is a prefix of the whole prepared text.
  size_t cut = 0;
  for (size_t runs = 0; runs < kTokens; ++runs) {
    const size_t space = text.find(' ', cut);
    if (space == std::string_view::npos) return text.size();
    cut = space + 1;
    while (cut < text.size() && text[cut] == ' ') ++cut;
  }
  // A token that opens a bracket is read with the text up to the first ")"
  // after it, however far that is. Such a token holds no ")" after its "(",
  // so for every one of them that ")" is at most the first one after the
  // last "(" before the cut. A language key with a "(" puts pieces of itself
  // back in front of the text, which may open a bracket wherever the loop
  // stands: then the first ")" from the cut on is the one that can be read.
  // Where there is no such ")" the cut text has none either, as the whole.
  size_t from = cut;
  if (!d_->key_opens_bracket) {
    from = text.substr(0, cut).rfind('(');
    if (from == std::string_view::npos) return cut;
  }
  const size_t close = text.find(')', from);
  if (close == std::string_view::npos || close < cut) return cut;
  const size_t space = text.find(' ', close);
  return space == std::string_view::npos ? text.size() : space + 1;
}

void TLangs::Analyse(std::string_view description) {
  // Normalise the shorthand ("  ", "Рус.:", "DD5.1", "MPEG-2") in the part
  // of the description the loop below can read: a description of megabytes
  // costs a few kilobytes of room, not a second copy of itself.
  description = description.substr(0, ReadableLength(description));
  // Room for 16 bytes from any token's start (TailFacts).
  if (const size_t room = ShorthandRoom(description.size()) + 16; prepared_room_ < room) {
    prepared_.reset();  // the old room goes before the new is taken
    prepared_room_ = std::max(room, 2 * prepared_room_);
    prepared_.reset(new char[prepared_room_]());
  }
  const size_t size = NormaliseShorthand(prepared_.get(), description);
  if (!memo_) {
    memo_.reset(new MemoSlot[size_t{1} << kMemoBits]);
    for (size_t i = 0; i < size_t{1} << kMemoBits; ++i) memo_[i].lo = memo_[i].hi = kEmptySlot;
    for (auto [memo, bits] : {std::pair{&phrases_, kPhraseBits}, {&long_tokens_, kLongTokenBits}}) {
      memo->reset(new LongSlot[size_t{1} << bits]);
      for (size_t i = 0; i < size_t{1} << bits; ++i) (*memo)[i].size = kLongBytes + 1;
    }
  }

  rest_.Start(std::string_view(prepared_.get(), size));
  close_from_ = close_ = nullptr;
  bracket_text_ = {};
  for (int taken = 1; !rest_.Empty() && taken <= kMaxTokens; ++taken) {
    std::string_view token;
    const TokenFacts* found;
    if (rest_.HasPending()) {
      token = rest_.Take();
      found = &Facts(token);
    } else {
      // Tokens that do nothing (no name, no bracket, and no codec or layout
      // once there are tracks) are passed over here, each counted as taken.
      const uint8_t acting = stream_count_ != 0 ? kFactActs | kFactTrack : kFactActs;
      const std::string_view tail = rest_.Tail();
      // The prepared text ends with spaces: every token of the tail has one
      // after it.
      assert(tail.back() == ' ');
      const char* p = tail.data();
      const char* const end = p + tail.size();
      size_t bytes = 0;
      if (tail.size() <= static_cast<size_t>(kMaxTokens - taken)) {
        // Each token takes a byte at least: the limit is beyond this tail.
        for (;;) {
          found = &TailFacts(p, end, bytes);
          if ((found->flags & acting) != 0) break;
          p += bytes + 1;
          ++taken;
          if (p == end) break;
        }
      } else {
        for (;;) {
          found = &TailFacts(p, end, bytes);
          if ((found->flags & acting) != 0) break;
          p += bytes + 1;
          if (p == end || ++taken > kMaxTokens) break;
        }
      }
      if ((found->flags & acting) == 0) break;  // the tail or the steps ran out
      token = std::string_view(p, bytes);
      rest_.SkipTail(static_cast<size_t>(p - tail.data()) + bytes + (p + bytes != end));
    }
    // A copy: the memo may change below.
    const TokenFacts facts = *found;

    if (facts.translator >= 0)
      AppendFound(translators_found_, translators_text_, translators_read_, kTranslatorSet,
                  facts.translator, d_->translator_list[facts.translator]);

    // A bracket opened in this token may hold a company name of several
    // words: look at the text up to the closing bracket, without taking it.
    if (const int32_t id = (facts.flags & kFactBracket) ? BracketCompany(token) : facts.company;
        id >= 0)
      AppendFound(manufacturers_found_, manufacturers_text_, manufacturers_read_,
                  kCompanySet, id, d_->manufacturer_list[id]);

    // A codec or layout after a finished track starts another track in the
    // newest track's language: replay it behind that language's key.
    std::string_view name;
    if (stream_count_ != 0 && (facts.flags & kFactTrack) != 0) {
      rest_.PutBack(token);
      token = KeyByName(Track().Language);
      if (const int32_t id = Facts(token).language; id >= 0) name = d_->lang_list[id].Name;
    } else if (facts.language >= 0) {
      name = d_->lang_list[facts.language].Name;
    }
    if (name.empty()) continue;
    // "Рус.DD" or "Рус:DD": what is glued to the key is read next.
    if (const std::string_view after = AfterByte('.', token); !after.empty()) rest_.PutBack(after);
    if (const std::string_view after = AfterByte(':', token); !after.empty()) rest_.PutBack(after);
    AddStream(name);
    TokenFacts next;
    std::string_view candidate = NextToken(next, true);
    if (next.codec >= 0) {
      Track().Codec.assign(kCodecs[static_cast<size_t>(next.codec)]);
      candidate = NextToken(next, true);
    }
    if (next.layout >= 0) {
      Track().Channels.assign(kLayouts[static_cast<size_t>(next.layout)]);
      if (next.flags & kFactOpen) {
        // "5.1(оригинал)" carries its own note; the next token is left alone.
        if (next.flags & kFactNote) Track().Note.assign(NoteOf(candidate));
      } else if (const std::string_view after = NextToken(next, false); next.flags & kFactNote) {
        Track().Note.assign(NoteOf(after));
        NextToken(next, true);
      }
    } else if (next.flags & kFactNote) {
      Track().Note.assign(NoteOf(candidate));
    }
  }
}

// --- Summaries --------------------------------------------------------------------------

// AppendUnique over the tracks, into the end of `out`: only the text this
// call appends counts for "already contained".
void TLangs::AppendJoined(std::string& out, std::string TVTStream::*field,
                          std::string_view sep) const {
  // A short list is searched as it stands; once it is long (many tracks with
  // long, different notes), the rest of the items are looked up in its
  // substrings, read once.
  constexpr size_t kLongList = 256;
  const size_t start = out.size();
  bool indexed = false;
  for (const TVTStream& track : Streams()) {
    const std::string& item = track.*field;
    const std::string_view list = std::string_view(out).substr(start);
    if (!indexed && list.size() > kLongList) {
      joined_.Clear();
      joined_.Append(list);
      indexed = true;
    }
    if (indexed ? joined_.Contains(item) : ContainsShort(list, item)) continue;
    if (!list.empty()) {
      out.append(sep);
      if (indexed) joined_.Append(sep);
    }
    out.append(item);
    if (indexed) joined_.Append(item);
  }
}

std::string TLangs::GetLanguages() const {
  std::string text;
  AppendLanguages(text);
  return text;
}
std::string TLangs::GetCodecs() const {
  std::string text;
  AppendJoined(text, &TVTStream::Codec, "/");
  return text;
}
std::string TLangs::GetChannels() const {
  std::string text;
  AppendJoined(text, &TVTStream::Channels, "/");
  return text;
}
std::string TLangs::GetNotes() const {
  std::string text;
  AppendJoined(text, &TVTStream::Note, "/");
  return text;
}

void TLangs::AppendLanguages(std::string& out) const { AppendJoined(out, &TVTStream::Language, ", "); }

void TLangs::AppendAudio(std::string& out) const {
  AppendJoined(out, &TVTStream::Codec, "/");
  out.append(", ");
  AppendJoined(out, &TVTStream::Channels, "/");
  out.append(", ");
  AppendJoined(out, &TVTStream::Note, "/");
}
