// The description analyser: splits one description line into audio tracks,
// translators and companies by the three reference dictionaries (languages,
// translators, companies), whose texts it is built from; reading the
// dictionary files is analysis/dictionary's.
//
// Texts are CP1251 byte strings. "Contains" is a byte-exact substring test,
// letter case counts, and the empty text is never contained in anything.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/dictionary.h"
#include "analysis/name_matcher.h"
#include "analysis/substring_index.h"
#include "analysis/text_utils.h"

// One audio track found in a description.
class TVTStream {
 public:
  std::string Language;  // Name of a language entry; never empty
  std::string Codec;     // "DTS", "LPCM", "AC3", "DD", "MPEG2" or empty
  std::string Channels;  // "5.1", "2.0", "6.1", "5.0", "2.1", "4.1", "5.1EX" or empty
  std::string Note;      // text of a bracketed remark, or empty
};

class TLangs {
 public:
  // An analyser of the three dictionaries' texts (file contents in CP1251,
  // in the format ParseDictionaryEntries reads; see ReadDictionaryFile).
  static std::unique_ptr<TLangs> FromTexts(std::string_view languages,
                                           std::string_view translators,
                                           std::string_view manufacturers);

  // Lookups hand out views into the dictionaries, so the object stays put.
  TLangs(const TLangs&) = delete;
  TLangs& operator=(const TLangs&) = delete;

  // Another analyser with the same dictionaries, which it shares with this
  // one (nothing is built again); each may analyse on its own thread.
  std::unique_ptr<TLangs> Another() const;

  // --- Dictionaries (file order, duplicates kept) ---------------------------
  const std::vector<Langs>& LangList() const { return d_->lang_list; }
  const std::vector<std::string>& TranslatorList() const { return d_->translator_list; }
  const std::vector<std::string>& ManufacturerList() const { return d_->manufacturer_list; }

  // True when `token` contains `key` followed by "." or by ":", or equals
  // `key`. An empty key matches nothing.
  static bool KeyMatches(std::string_view key, std::string_view token);
  // Name of the first language entry whose key matches `token`; empty when
  // none does (also when the first matching entry has an empty name).
  std::string_view LanguageByKey(std::string_view token) const;
  // Key of the first language entry whose name equals `name`; empty if none.
  std::string_view KeyByName(std::string_view name) const;
  // Whether `token` contains a translator name; the first such name in file
  // order, or empty.
  bool ContainsTranslator(std::string_view token) const;
  std::string_view FindTranslator(std::string_view token) const;
  // Whether `text` contains a company name; the first name equal to `text`
  // if there is one, otherwise the last contained name in file order, or
  // empty.
  bool ContainsManufacturer(std::string_view text) const;
  std::string_view FindManufacturer(std::string_view text) const;

  // --- Analysis -------------------------------------------------------------
  // Adds the tracks, translators and companies that `description` names to
  // the state; clears nothing first. A codec or layout before any language
  // of this call continues the newest track of an earlier call. Only the
  // first 1000 tokens of the main loop are looked at, and only the first
  // ReadableLength(description) bytes are prepared for it, with the same
  // result as preparing all of them. Once the working buffers have grown to
  // the longest such part seen, a call allocates nothing.
  void Analyse(std::string_view description);
  // How many leading bytes of `description` Analyse can read: the whole of
  // a short one; of a long one, enough tokens for every step of the loop,
  // and, when a bracket opened in them is not closed, up to the token with
  // the first ")" after it. Always ends after a space or at the end.
  size_t ReadableLength(std::string_view description) const;
  // Appends a new track in language `name`, with no codec, layout or note.
  void AddStream(std::string_view name);
  // Forgets the tracks, translators and companies found; dictionaries stay.
  void Reset();

  std::span<const TVTStream> Streams() const { return {streams_.data(), stream_count_}; }

  // Summaries: the tracks' languages joined by ", "; codecs, layouts and
  // notes joined by "/"; each value skipped when already contained in the
  // text built so far (see AppendUnique). Translators and companies found,
  // joined by ", ".
  std::string GetLanguages() const;
  std::string GetCodecs() const;
  std::string GetChannels() const;
  std::string GetNotes() const;
  std::string GetTranslators() const { return translators_found_; }
  std::string GetManufacturers() const { return manufacturers_found_; }
  // The same without allocating: the audio cell, GetCodecs() + ", " +
  // GetChannels() + ", " + GetNotes(), and GetLanguages() appended to `out`;
  // translators and companies as references.
  void AppendAudio(std::string& out) const;
  void AppendLanguages(std::string& out) const;
  const std::string& Translators() const { return translators_found_; }
  const std::string& Manufacturers() const { return manufacturers_found_; }

  // --- Token recognisers (no state) ------------------------------------------
  // The upper-cased token when it is one of the codecs, else empty.
  static std::string_view CodecOf(std::string_view token);
  // The channel layout a token names, after dropping one trailing "," or "."
  // and anything from the first "("; exact case; else empty.
  static std::string_view ChannelsOf(std::string_view token);
  // Text after the first "(" up to the next ")" (or the end); empty when the
  // token has no "(". A view into `token`.
  static std::string_view NoteOf(std::string_view token);
  // `text` without one trailing ",", "." or ":". A view into `text`.
  static std::string_view TrimTrailingMark(std::string_view text);

 private:
  TLangs() = default;
  void Load(std::string_view languages, std::string_view translators,
            std::string_view manufacturers);

  // The text not yet taken during Analyse: pieces put back (each followed by
  // one space), newest last, in front of the unread tail of the prepared
  // description. Everything is a view; nothing is copied when a token is
  // taken or put back.
  class Rest {
   public:
    void Start(std::string_view tail) {
      pending_.clear();
      tail_ = tail;
    }
    bool Empty() const { return pending_.empty() && tail_.empty(); }
    bool HasPending() const { return !pending_.empty(); }
    std::string_view Tail() const { return tail_; }
    // Drops the first `bytes` of the tail (whole tokens with their spaces).
    void SkipTail(size_t bytes) { tail_.remove_prefix(bytes); }
    // Removes the text before the first space, and that space.
    std::string_view Take();
    // What Take would return, without taking it.
    std::string_view Peek() const;
    // The rest becomes `piece`, one space, and the old rest.
    void PutBack(std::string_view piece) { pending_.push_back(piece); }
    // Appends the rest's text before its first ")" to `out`; false (and
    // nothing appended) when the rest holds no ")".
    bool AppendUpToCloseBracket(std::string& out) const;

   private:
    std::vector<std::string_view> pending_;
    std::string_view tail_;
  };

  // What the main loop of Analyse makes of one token by itself. It depends
  // on the token's bytes alone: the one scan reads the token, and whether
  // the company is looked up without a trailing mark is decided by the
  // token's own last byte and brackets.
  struct TokenFacts {
    int32_t translator = -1;  // first contained translator, or -1
    int32_t company = -1;     // company of the token less a trailing mark; -1 for a bracket
    int32_t language = -1;    // entry whose key the token gives, when its name is not empty
    uint8_t flags = 0;        // kFact... bits (langs.cpp)
    int8_t codec = -1;        // CodecOf the token, as an index into kCodecs (langs.cpp)
    int8_t layout = -1;       // ChannelsOf the token, as an index into kLayouts
  };
  // One slot of the memo: a token of up to kMemoBytes (langs.cpp) bytes,
  // zero after its end, its size in the top byte of `hi`.
  struct MemoSlot {
    uint64_t lo;
    uint64_t hi;
    TokenFacts facts;
  };
  // A slot of the memos of longer texts (bracket phrases, tokens past
  // kMemoBytes): the text, up to kLongBytes bytes, and what it gives.
  static constexpr size_t kLongBytes = 36;
  struct LongSlot {
    uint64_t hash;
    uint32_t size;  // of the text; more than kLongBytes: an empty slot
    TokenFacts facts;
    char bytes[kLongBytes];
  };
  // The slot of such a memo (2^bits slots) that holds `text`, brought to
  // the front of its pair; else the one to fill, and `found` false.
  static LongSlot& LongLookup(LongSlot* memo, unsigned bits, std::string_view text, bool& found);
  // CompanyOf the company set's answer for `phrase`, through their memo.
  int32_t PhraseCompany(std::string_view phrase);

  TokenFacts FactsOf(std::string_view token) const;
  // FactsOf through the memo, for a token anywhere.
  const TokenFacts& Facts(std::string_view token);
  const TokenFacts& Remembered(uint64_t lo, uint64_t hi, std::string_view token);
  const TokenFacts& Missed(MemoSlot* pair, uint64_t lo, uint64_t hi, std::string_view token);
  // The facts of the token at `p` in the prepared text (which ends at
  // `end`), and its size.
  const TokenFacts& TailFacts(const char* p, const char* end, size_t& size);

  int32_t LanguageIdOf(const SubstringIndex::Match& m) const;
  std::string_view LanguageOf(const SubstringIndex::Match& m) const;
  static int32_t CompanyOf(const SubstringIndex::Match& m);
  void AppendFound(std::string& list, NameMatcher::Text& text, size_t& read, int set,
                   int32_t id, std::string_view name);
  TVTStream& Track() { return streams_[stream_count_ - 1]; }
  int32_t BracketCompany(std::string_view token);
  // The next token of the rest and its facts; `take`: taken, else only
  // looked at.
  std::string_view NextToken(TokenFacts& facts, bool take);
  void AppendJoined(std::string& out, std::string TVTStream::*field, std::string_view sep) const;

  // The dictionaries and the indexes over them, built once (at load, or
  // one index on first need, under a once flag) and then only read:
  // analysers made by Another() share them.
  struct Dictionaries {
    std::vector<Langs> lang_list;
    std::vector<std::string> translator_list;
    std::vector<std::string> manufacturer_list;

    // Indexes over the lists above; they answer exactly as scans of the
    // lists in file order do. The matcher holds three sets: languages
    // (every key + "." and key + ":", first; keys exactly), translators
    // (first contained name) and companies (last contained name; names
    // exactly).
    NameMatcher matcher;
    std::unordered_map<std::string_view, int32_t> key_by_name;  // first entry per name
    // The company names reversed, indexed for the phrases of many brackets
    // at once. Built on first need, by whichever analyser needs it first:
    // only a bracket phrase longer than kShortPhrase (langs.cpp) does, which
    // most descriptions never hold, and with large dictionaries it is a
    // third of the loading.
    const SubstringIndex& CompaniesBackwards();
    // Per byte value, whether a codec or layout may begin with it.
    std::array<bool, 256> track_first{};
    // Whether some language key holds a "(" (see ReadableLength).
    bool key_opens_bracket = false;

   private:
    // Read only through CompaniesBackwards(), which builds it first.
    std::once_flag backwards_once_;
    SubstringIndex companies_backwards_;
  };
  std::shared_ptr<Dictionaries> d_;

  // Analysis state. Tracks past stream_count_ are kept to reuse their
  // strings' memory.
  std::vector<TVTStream> streams_;
  size_t stream_count_ = 0;
  std::string translators_found_;
  std::string manufacturers_found_;
  // The same texts as the matcher has read them, once they are long, and
  // how many of their bytes it has read (see AppendFound).
  NameMatcher::Text translators_text_;
  NameMatcher::Text manufacturers_text_;
  size_t translators_read_ = 0;
  size_t manufacturers_read_ = 0;

  // The facts of recent tokens, by their bytes: a description's vocabulary
  // is small and repeats from one description to the next, so most tokens
  // are looked up here rather than scanned. Fixed size, made on the first
  // Analyse; each analyser has its own, so threads share nothing mutable.
  std::unique_ptr<MemoSlot[]> memo_;
  // The same for the phrases of brackets (a "(" and the text up to its
  // ")"), which are mostly company names and repeat as much.
  std::unique_ptr<LongSlot[]> phrases_;
  std::unique_ptr<LongSlot[]> long_tokens_;
  TokenFacts unremembered_;  // those of the last token too long for the memo

  // Working buffers of Analyse, kept to reuse their memory.
  // The readable part of the description prepared for reading
  // (NormaliseShorthand), in room that is zeroed only when it is made, with
  // 16 bytes to spare at its end for reading a token's first 16 bytes.
  std::unique_ptr<char[]> prepared_;
  size_t prepared_room_ = 0;
  std::string phrase_;
  Rest rest_;
  // The ")" that ends the phrases of tokens from close_from_ on (null: none
  // does), and the longest such phrase seen with the company lookups of all
  // its suffixes. Views into prepared_, valid during one Analyse call.
  const char* close_from_ = nullptr;
  const char* close_ = nullptr;
  std::string_view bracket_text_;
  std::vector<SubstringIndex::Match> bracket_table_;
  // The list AppendJoined builds, once it is long.
  mutable SubstringSet joined_;
};
