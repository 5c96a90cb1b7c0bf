#include "filmfiles/xml_io.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace xmlio {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kQuotedChars = 40;

const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* XmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

}  // namespace

// ------------------------------------------------------------------ sources

FileSource::FileSource(std::string path)
    : path_(std::move(path)), in_(std::make_unique<FileReader>(path_)) {}

size_t FileSource::Read(char* buffer, size_t capacity) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, in_->Remaining()));
  // A file that shrank while being read simply ends early.
  if (n == 0 || !in_->Read(buffer, n)) return 0;
  return n;
}

void FileSource::Restart() { in_ = std::make_unique<FileReader>(path_); }

size_t MemorySource::Read(char* buffer, size_t capacity) {
  const size_t n = std::min(capacity, bytes_.size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

// --------------------------------------------------------------- attributes

bool Attributes::Get(std::string_view name, std::string& value) const {
  if (pairs_ != nullptr) {
    for (int i = 0; i < count_; ++i) {
      if (pairs_[2 * i] != name) continue;
      value.assign(pairs_[2 * i + 1]);
      return true;
    }
    return false;
  }
  for (int i = 0; i < count_; ++i) {
    const unsigned char** a = raw_ + 5 * i;
    if (a[1] != nullptr || name != Chars(a[0])) continue;
    const std::string_view raw(Chars(a[3]), static_cast<size_t>(a[4] - a[3]));
    // Without entity substitution the parser hands every '&' of a value over
    // as the reference "&#38;" (other references are refused, see Parse).
    value.clear();
    size_t pos = 0;
    for (size_t hit; (hit = raw.find("&#38;", pos)) != std::string_view::npos; pos = hit + 5) {
      value.append(raw, pos, hit - pos);
      value.push_back('&');
    }
    value.append(raw, pos);
    return true;
  }
  return false;
}

// ------------------------------------------------------------------ parsing

namespace {

struct ParserFree {
  void operator()(xmlParserCtxt* p) const {
    // An entity declaration makes libxml2 build a document to hold it even
    // though our handler refuses it; the context does not own that document.
    if (p->myDoc != nullptr) xmlFreeDoc(p->myDoc);
    p->myDoc = nullptr;
    xmlFreeParserCtxt(p);
  }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;

struct ParseState {
  Handler* handler = nullptr;
  xmlParserCtxt* ctxt = nullptr;
  std::string text;          // text node being collected
  bool in_cdata = false;     // a CDATA section arrives in several blocks
  std::exception_ptr thrown;  // by the handler
  bool refused = false;      // an error of the parser, or one of ours
  std::string reason;
  int line = 0;
};

ParseState& State(void* ctx) { return *static_cast<ParseState*>(ctx); }

void Refuse(ParseState& s, const std::string& reason) {
  if (!s.refused) {
    s.refused = true;
    s.reason = reason;
    s.line = xmlSAX2GetLineNumber(s.ctxt);
  }
  xmlStopParser(s.ctxt);
}

// Calls the handler unless the parse is already failing; an exception is
// kept for Parse to rethrow, since it must not unwind through libxml2.
template <typename F>
void Deliver(ParseState& s, F&& call) {
  if (s.thrown || s.refused) return;
  try {
    call();
  } catch (...) {
    s.thrown = std::current_exception();
    xmlStopParser(s.ctxt);
  }
}

// Ends the text node or CDATA section in progress before any other node.
void EndPending(ParseState& s) {
  s.in_cdata = false;
  if (s.text.empty()) return;
  Deliver(s, [&] { s.handler->Text(s.text); });
  s.text.clear();
}

void OnStartElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int,
                    const xmlChar**, int nb_attributes, int nb_defaulted,
                    const xmlChar** attributes) {
  ParseState& s = State(ctx);
  EndPending(s);
  // Defaulted attributes come last; they were never written in the file.
  const Attributes attrs(attributes, nb_attributes - nb_defaulted);
  Deliver(s, [&] { s.handler->StartElement(attrs); });
}

void OnEndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  ParseState& s = State(ctx);
  EndPending(s);
  Deliver(s, [&] { s.handler->EndElement(); });
}

void OnCharacters(void* ctx, const xmlChar* ch, int len) {
  ParseState& s = State(ctx);
  s.in_cdata = false;
  if (s.thrown || s.refused) return;
  try {
    s.text.append(Chars(ch), static_cast<size_t>(len));
  } catch (...) {
    s.thrown = std::current_exception();
    xmlStopParser(s.ctxt);
  }
}

void OnCdata(void* ctx, const xmlChar*, int) {
  ParseState& s = State(ctx);
  if (s.in_cdata) return;
  EndPending(s);
  s.in_cdata = true;
  Deliver(s, [&] { s.handler->OtherNode(Handler::Other::kCdata); });
}

void OnComment(void* ctx, const xmlChar*) {
  ParseState& s = State(ctx);
  EndPending(s);
  Deliver(s, [&] { s.handler->OtherNode(Handler::Other::kComment); });
}

void OnProcessingInstruction(void* ctx, const xmlChar*, const xmlChar*) {
  ParseState& s = State(ctx);
  EndPending(s);
  Deliver(s, [&] { s.handler->OtherNode(Handler::Other::kProcessingInstruction); });
}

// Entities: only the predefined ones exist. Declarations are refused outright,
// which rules out both unbounded expansion and external entities.
xmlEntity* OnGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
xmlEntity* OnGetParameterEntity(void*, const xmlChar*) { return nullptr; }

void OnEntityDecl(void* ctx, const xmlChar* name, int, const xmlChar*, const xmlChar*, xmlChar*) {
  Refuse(State(ctx), std::string("Entity declarations are not supported: ") + Chars(name));
}

void OnUnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*,
                          const xmlChar*) {
  Refuse(State(ctx), std::string("Entity declarations are not supported: ") + Chars(name));
}

void OnReference(void* ctx, const xmlChar* name) {
  Refuse(State(ctx), std::string("Entity references are not supported: &") + Chars(name) + ";");
}

void OnError(void* ctx, xmlError* error) {
  ParseState& s = State(ctx);
  if (error == nullptr || error->level < XML_ERR_ERROR || s.refused) return;
  s.refused = true;
  s.reason = error->message != nullptr ? error->message : "XML parse error";
  while (!s.reason.empty() && (s.reason.back() == '\n' || s.reason.back() == '\r'))
    s.reason.pop_back();
  s.line = error->line;
}

void IgnoreGenericError(void*, const char*, ...) {}

// How the document's characters are laid out in bytes, as far as markup is
// concerned: XML's markup characters are ASCII, so a document is read as a
// sequence of code units of 1, 2 or 4 bytes, told apart by its first bytes
// the way the parser tells them apart.
struct Units {
  int width = 1;
  bool big_endian = false;
  bool ebcdic = false;

  static Units Detect(const unsigned char* b, size_t n) {
    Units u;
    auto starts = [&](std::initializer_list<unsigned char> sig) {
      if (n < sig.size()) return false;
      return std::equal(sig.begin(), sig.end(), b);
    };
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C})) {
      u.width = 4;
      u.big_endian = true;
    } else if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00})) {
      u.width = 4;
    } else if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C, 0x00, 0x3F})) {
      u.width = 2;
      u.big_endian = true;
    } else if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00, 0x3F, 0x00})) {
      u.width = 2;
    } else if (starts({0x4C, 0x6F, 0xA7, 0x94})) {
      u.ebcdic = true;
    }
    return u;
  }

  uint32_t Decode(const unsigned char* b) const {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
      v |= static_cast<uint32_t>(b[big_endian ? i : width - 1 - i]) << (8 * (width - 1 - i));
    return v;
  }
};

// Counts the attributes of every start tag before the parser sees the tag.
// libxml2 (before 2.12) checks a tag's attributes for duplicates pair by
// pair, inside the parser and before any callback, so one element with
// hundreds of thousands of attributes costs minutes; a film-list element
// has at most six. The scan follows just enough of XML to find start tags
// in a document that is well-formed so far (comments, processing
// instructions, CDATA sections, a DOCTYPE with its internal subset, quoted
// values); where the document is not, the parser stops before reaching the
// tag anyway. It runs over each chunk before the parser gets it: one pass,
// constant state.
class StartTagScan {
 public:
  static constexpr int kMaxAttributes = 256;

  // Returns false, with the line of the tag, when a start tag holds more
  // than kMaxAttributes attributes.
  bool Feed(const char* data, size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!detected_) {
      detected_ = true;
      units_ = Units::Detect(bytes, n);
    }
    size_t i = 0;
    while (pending_ > 0 && pending_ < 4 && i < n) {
      carry_[pending_++] = bytes[i++];
      if (pending_ == units_.width) {
        pending_ = 0;
        if (!Step(units_.Decode(carry_))) return false;
      }
    }
    const size_t w = static_cast<size_t>(units_.width);
    if (w == 1) {
      // Bytes as characters: the text between tags, most of a film list, is
      // passed over to the next '<', counting its line breaks.
      while (i < n) {
        if (s_ == S::kText) {
          const auto* lt = static_cast<const unsigned char*>(std::memchr(bytes + i, '<', n - i));
          const size_t end = lt == nullptr ? n : static_cast<size_t>(lt - bytes);
          line_ += static_cast<int>(std::count(bytes + i, bytes + end, '\n'));
          i = end;
          if (i == n) break;
        }
        if (!Step(bytes[i++])) return false;
      }
      return true;
    }
    for (; i + w <= n; i += w)
      if (!Step(units_.Decode(bytes + i))) return false;
    // Fewer than `w` bytes remain: the start of a unit split between chunks.
    for (; i < n && pending_ < 4; ++i) carry_[pending_++] = bytes[i];
    return true;
  }

  const Units& units() const { return units_; }
  int tag_line() const { return tag_line_; }

 private:
  enum class S : uint8_t {
    kText, kLt, kTag, kEndTag, kQuoted, kPi, kBang, kBangDash, kComment, kCdataOpen, kCdata,
    kDoctype, kSubset, kSubsetLt, kSubsetBang, kSubsetBangDash
  };

  bool Step(uint32_t c) {
    if (c == '\n') ++line_;
    switch (s_) {
      case S::kText:
        if (c == '<') {
          s_ = S::kLt;
          tag_line_ = line_;
        }
        break;
      case S::kLt:
        if (c == '!') {
          s_ = S::kBang;
        } else if (c == '?') {
          Enter(S::kPi, S::kText);
        } else if (c == '/') {
          s_ = S::kEndTag;
        } else {
          s_ = S::kTag;
          attributes_ = 0;
        }
        break;
      case S::kTag:
        if (c == '"' || c == '\'') {
          quote_ = c;
          Enter(S::kQuoted, S::kTag);
        } else if (c == '=') {
          if (++attributes_ > kMaxAttributes) return false;
        } else if (c == '>') {
          s_ = S::kText;
        }
        break;
      case S::kEndTag:
        if (c == '>') s_ = S::kText;
        break;
      case S::kQuoted:
        if (c == quote_) s_ = back_;
        break;
      case S::kPi:  // up to "?>"
        if (c == '>' && seen_ == 1) s_ = back_;
        seen_ = c == '?' ? 1 : 0;
        break;
      case S::kBang:
        s_ = c == '-' ? S::kBangDash : c == '[' ? S::kCdataOpen : S::kDoctype;
        break;
      case S::kBangDash:
        Enter(S::kComment, S::kText);
        break;
      case S::kComment:  // up to "-->"
        if (c == '>' && seen_ >= 2) s_ = back_;
        seen_ = c == '-' ? seen_ + 1 : 0;
        break;
      case S::kCdataOpen:  // "CDATA["
        if (c == '[') Enter(S::kCdata, S::kText);
        break;
      case S::kCdata:  // up to "]]>"
        if (c == '>' && seen_ >= 2) s_ = back_;
        seen_ = c == ']' ? seen_ + 1 : 0;
        break;
      case S::kDoctype:
        if (c == '"' || c == '\'') {
          quote_ = c;
          Enter(S::kQuoted, S::kDoctype);
        } else if (c == '[') {
          s_ = S::kSubset;
        } else if (c == '>') {
          s_ = S::kText;
        }
        break;
      case S::kSubset:
        if (c == '"' || c == '\'') {
          quote_ = c;
          Enter(S::kQuoted, S::kSubset);
        } else if (c == '<') {
          s_ = S::kSubsetLt;
        } else if (c == ']') {
          s_ = S::kDoctype;
        }
        break;
      case S::kSubsetLt:
        if (c == '!') {
          s_ = S::kSubsetBang;
        } else if (c == '?') {
          Enter(S::kPi, S::kSubset);
        } else {
          s_ = S::kSubset;
        }
        break;
      case S::kSubsetBang:  // a declaration's keyword, or a comment
        s_ = c == '-' ? S::kSubsetBangDash : S::kSubset;
        break;
      case S::kSubsetBangDash:
        Enter(S::kComment, S::kSubset);
        break;
    }
    return true;
  }

  void Enter(S state, S back) {
    s_ = state;
    back_ = back;
    seen_ = 0;
  }

  bool detected_ = false;
  Units units_;
  unsigned char carry_[4] = {};
  int pending_ = 0;
  S s_ = S::kText;
  S back_ = S::kText;
  uint32_t quote_ = 0;
  int seen_ = 0;
  int attributes_ = 0;
  int line_ = 1;
  int tag_line_ = 1;
};

// The first 40 characters of line `line` (counted from 1, lines ending at LF)
// of the source, as UTF-8.
std::string QuoteLine(ByteSource& source, int line, const Units& units) {
  std::u32string chars;  // code units of the line
  try {
    source.Restart();
    std::vector<char> buf(kChunk);
    int current = 1;
    bool done = false;
    unsigned char carry[4];
    int pending = 0;
    for (size_t n; !done && (n = source.Read(buf.data(), buf.size())) > 0;) {
      for (size_t i = 0; i < n && !done; ++i) {
        carry[pending++] = static_cast<unsigned char>(buf[i]);
        if (pending < units.width) continue;
        pending = 0;
        const uint32_t c = units.Decode(carry);
        if (current == line) {
          if (c == '\n') {
            done = true;
            break;
          }
          if (chars.size() < 4 * kQuotedChars + 1) chars.push_back(c);
        }
        if (c == '\n') ++current;
      }
    }
  } catch (const VeskError&) {
    return {};  // the file went away; the parser's reason still stands
  }
  if (!chars.empty() && chars.back() == '\r') chars.pop_back();
  std::string out;
  if (units.width == 1) {
    std::string bytes(chars.begin(), chars.end());
    if (line == 1 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    size_t pos = 0;
    for (size_t count = 0; count < kQuotedChars && pos < bytes.size(); ++count)
      cp::AppendUtf8(out, cp::DecodeUtf8(bytes, pos));
    return out;
  }
  size_t pos = line == 1 && !chars.empty() && chars[0] == 0xFEFF ? 1 : 0;
  for (size_t count = 0; count < kQuotedChars && pos < chars.size(); ++count) {
    char32_t c = chars[pos++];
    if (units.width == 2 && c >= 0xD800 && c < 0xDC00 && pos < chars.size() &&
        chars[pos] >= 0xDC00 && chars[pos] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[pos++] - 0xDC00);
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = '?';
    cp::AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

void Parse(ByteSource& source, Handler& handler) {
  static const bool initialized = (xmlInitParser(), true);
  (void)initialized;
  // Errors raised without a parser context (bytes the declared or detected
  // encoding cannot convert) go only to libxml2's generic channel, which
  // prints on standard error; they are read back from the last error below.
  // Both are per thread, so they are set for every parse.
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  xmlResetLastError();

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = OnStartElement;
  sax.endElementNs = OnEndElement;
  sax.characters = OnCharacters;
  sax.ignorableWhitespace = OnCharacters;
  sax.cdataBlock = OnCdata;
  sax.comment = OnComment;
  sax.processingInstruction = OnProcessingInstruction;
  sax.getEntity = OnGetEntity;
  sax.getParameterEntity = OnGetParameterEntity;
  sax.entityDecl = OnEntityDecl;
  sax.unparsedEntityDecl = OnUnparsedEntityDecl;
  sax.reference = OnReference;
  sax.serror = OnError;
  // No externalSubset or resolveEntity: nothing outside the document is read.

  ParseState state;
  state.handler = &handler;
  std::vector<char> buf(kChunk);
  size_t n = source.Read(buf.data(), buf.size());
  StartTagScan scan;
  auto too_many_attributes = [&] {
    return VeskError(ErrorKind::kXmlParse,
                     "An element with more than " + std::to_string(StartTagScan::kMaxAttributes) +
                         " attributes\r\nLine: " + std::to_string(scan.tag_line()) + "\r\n" +
                         QuoteLine(source, scan.tag_line(), scan.units()));
  };
  if (!scan.Feed(buf.data(), n)) throw too_many_attributes();
  if (scan.units().ebcdic)
    throw VeskError(ErrorKind::kXmlParse, "Documents in EBCDIC are not supported\r\nLine: 1\r\n");
  // The first bytes tell the parser the encoding.
  const size_t head = std::min<size_t>(n, 4);
  ParserPtr ctxt(xmlCreatePushParserCtxt(&sax, &state, buf.data(), static_cast<int>(head), nullptr));
  if (!ctxt) throw std::bad_alloc();
  state.ctxt = ctxt.get();
  // No NOENT, DTDLOAD or DTDATTR: entities stay unsubstituted and no DTD is
  // fetched. HUGE lifts the 10 MB limit on one text or attribute value: the
  // writer writes any cell, so the reader must take it back. Nothing is
  // expanded, so memory stays in proportion to the document.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_HUGE);

  auto stopped = [&] { return state.thrown || state.refused || ctxt->disableSAX; };
  // A parser that gives up on an encoding error halts without marking the
  // document as not well-formed; only the status of xmlParseChunk says so.
  int status = XML_ERR_OK;
  size_t offset = head;
  while (!stopped()) {
    if (offset < n)
      status = xmlParseChunk(ctxt.get(), buf.data() + offset, static_cast<int>(n - offset), 0);
    if (stopped()) break;
    offset = 0;
    n = source.Read(buf.data(), buf.size());
    if (n == 0) {
      status = xmlParseChunk(ctxt.get(), nullptr, 0, 1);
      break;
    }
    if (!scan.Feed(buf.data(), n)) {
      ctxt.reset();
      throw too_many_attributes();
    }
  }
  if (state.thrown) std::rethrow_exception(state.thrown);
  if (!state.refused && ctxt->wellFormed && status == XML_ERR_OK) return;
  if (!state.refused) {  // not reported through our handler; take the parser's word
    const xmlError* last = xmlCtxtGetLastError(ctxt.get());
    if (last == nullptr || last->code == XML_ERR_OK) last = xmlGetLastError();
    state.reason = last != nullptr && last->message != nullptr ? last->message : "XML parse error";
    while (!state.reason.empty() && state.reason.back() == '\n') state.reason.pop_back();
    state.line = last != nullptr && last->line > 0 ? last->line : xmlSAX2GetLineNumber(ctxt.get());
  }
  ctxt.reset();
  throw VeskError(ErrorKind::kXmlParse, state.reason + "\r\nLine: " +
                                            std::to_string(state.line) + "\r\n" +
                                            QuoteLine(source, state.line, scan.units()));
}


// ------------------------------------------------------------ plain parsing

namespace {

// Byte classes of text content for PlainParser.
enum : uint8_t { kPlainByte, kMarkupByte, kOtherByte };

constexpr std::array<uint8_t, 256> TextByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80 || (b < 0x20 && b != '\t' && b != '\n') || b == '\r')
      t[static_cast<size_t>(b)] = kOtherByte;
    else if (b == '<' || b == '&' || b == ']')
      t[static_cast<size_t>(b)] = kMarkupByte;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kTextBytes = TextByteClasses();

// In attribute values: the quotes too need a look, and tab and LF.
constexpr std::array<uint8_t, 256> ValueByteClasses() {
  std::array<uint8_t, 256> t = TextByteClasses();
  for (const char c : {'"', '\'', '\t', '\n'}) t[static_cast<unsigned char>(c)] = kMarkupByte;
  return t;
}
constexpr std::array<uint8_t, 256> kValueBytes = ValueByteClasses();

bool IsNameStart(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameByte(int c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the UTF-8 sequence of a character XML 1.0 allows, starting with
// the byte >= 0x80 at `p`, `n` bytes being available: 0 when it is not one
// (malformed, a surrogate, U+FFFE, U+FFFF), -1 when more bytes are needed.
int CharLength(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  int len;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < static_cast<size_t>(len)) {
    // What is there must already be right, or more bytes will not help.
    for (size_t i = 1; i < n; ++i)
      if (i == 1 ? (p[1] < lo || p[1] > hi) : (p[i] & 0xC0) != 0x80) return 0;
    return -1;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (int i = 2; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
  return len;
}

bool IsXmlChar(uint32_t c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads the document through a window over the source; a token never needs
// the window to hold more than a few bytes, since names, values and text are
// copied out as they are read.
class PlainParser {
 public:
  PlainParser(ByteSource& source, Handler& handler)
      : source_(source), handler_(handler), buf_(kWindow) {}

  bool Run() {
    constexpr std::string_view kDeclaration = "<?xml version=\"1.0\"?>";
    if (!Fill(kDeclaration.size()) && end_ == 0) return false;
    if (View(5) == "<?xml") {
      if (View(kDeclaration.size()) != kDeclaration) return false;
      pos_ += kDeclaration.size();
    }
    if (!SkipSpace() || Peek() != '<') return false;
    ++pos_;
    if (!StartTag()) return false;
    while (!names_.empty())
      if (!Content()) return false;
    // Only white space after the root element.
    return !SkipSpace();
  }

 private:
  static constexpr size_t kWindow = 1 << 18;
  static constexpr size_t kMaxName = 1000;
  static constexpr size_t kMaxDepth = 256;
  static constexpr size_t kMaxAttributes = 32;
  // A text or value longer than this is left to libxml2 and its limits.
  static constexpr size_t kMaxText = size_t{1} << 28;

  // Makes at least `n` bytes available from pos_; false when the document
  // ends sooner (what is there stays available).
  bool Fill(size_t n) {
    if (end_ - pos_ >= n) return true;
    if (eof_) return false;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    while (end_ < n && !eof_) {
      const size_t got = source_.Read(buf_.data() + end_, buf_.size() - end_);
      if (got == 0) eof_ = true;
      end_ += got;
    }
    return end_ - pos_ >= n;
  }
  // The next byte, or -1 at the end of the document.
  int Peek() { return pos_ < end_ ? static_cast<unsigned char>(buf_[pos_]) : PeekAfterFill(); }
  [[gnu::noinline]] int PeekAfterFill() {
    return Fill(1) ? static_cast<unsigned char>(buf_[pos_]) : -1;
  }
  // Up to `n` available bytes from pos_.
  std::string_view View(size_t n) {
    Fill(n);
    return std::string_view(buf_.data() + pos_, std::min(n, end_ - pos_));
  }
  const unsigned char* Bytes() const {
    return reinterpret_cast<const unsigned char*>(buf_.data());
  }

  // Skips white space, counting it into `skipped` when given; false at the
  // end of the document. (Positions are no measure: a refill moves them.)
  bool SkipSpace(size_t* skipped = nullptr) {
    for (int c; (c = Peek()) >= 0; ++pos_) {
      if (!IsSpace(c)) return true;
      if (skipped != nullptr) ++*skipped;
    }
    return false;
  }

  // A name of ASCII letters, digits, '_', '-' and '.' into `out`.
  bool Name(std::string& out) {
    if (!IsNameStart(Peek())) return false;
    const size_t start = out.size();
    int c;
    do {  // a run of name bytes at a time, until one that is none
      size_t p = pos_;
      while (p < end_ && IsNameByte(static_cast<unsigned char>(buf_[p]))) ++p;
      out.append(buf_.data() + pos_, p - pos_);
      pos_ = p;
      c = Peek();
    } while (IsNameByte(c) && out.size() - start <= kMaxName);
    // A prefix, a non-ASCII name character or a name beyond any film list.
    return c != ':' && c < 0x80 && out.size() - start <= kMaxName;
  }

  // After "&": a predefined entity or a character reference, its character
  // appended to `out`.
  bool Reference(std::string& out) {
    const std::string_view ref = View(12);
    const size_t semicolon = ref.find(';');
    if (semicolon == std::string_view::npos || semicolon < 1) return false;
    const std::string_view body = ref.substr(0, semicolon);
    uint32_t c = 0;
    if (body[0] == '#') {
      const bool hex = body.size() > 1 && body[1] == 'x';
      const std::string_view digits = body.substr(hex ? 2 : 1);
      if (digits.empty()) return false;
      const auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), c, hex ? 16 : 10);
      if (ec != std::errc() || end != digits.data() + digits.size() || !IsXmlChar(c))
        return false;
    } else if (body == "lt") {
      c = '<';
    } else if (body == "gt") {
      c = '>';
    } else if (body == "amp") {
      c = '&';
    } else if (body == "apos") {
      c = '\'';
    } else if (body == "quot") {
      c = '"';
    } else {
      return false;
    }
    cp::AppendUtf8(out, c);
    pos_ += semicolon + 1;
    return true;
  }

  // A non-ASCII character copied to `out`.
  bool Multibyte(std::string& out) {
    Fill(4);
    const int len = CharLength(Bytes() + pos_, end_ - pos_);
    if (len <= 0) return false;
    out.append(buf_.data() + pos_, static_cast<size_t>(len));
    pos_ += static_cast<size_t>(len);
    return true;
  }

  // After "<": a start tag, delivered with the text before it.
  bool StartTag() {
    if (names_.size() == kMaxDepth) return false;
    const size_t name_at = element_names_.size();
    if (!Name(element_names_)) return false;
    attribute_bytes_.clear();
    spans_.clear();
    for (;;) {
      size_t spaces = 0;
      if (!SkipSpace(&spaces)) return false;
      int c = Peek();
      if (c == '>' || c == '/') {
        ++pos_;
        if (c == '/' && Peek() != '>') return false;
        if (c == '/') ++pos_;
        names_.push_back(name_at);
        Deliver();
        if (c == '/') EndElement();
        return true;
      }
      if (spaces == 0 || spans_.size() == 2 * kMaxAttributes) return false;
      const size_t attribute_at = attribute_bytes_.size();
      if (!Name(attribute_bytes_)) return false;
      const size_t name_end = attribute_bytes_.size();
      if (attribute_bytes_.compare(attribute_at, name_end - attribute_at, "xmlns") == 0)
        return false;
      if (!SkipSpace() || Peek() != '=') return false;
      ++pos_;
      if (!SkipSpace()) return false;
      const int quote = Peek();
      if (quote != '"' && quote != '\'') return false;
      ++pos_;
      for (;;) {
        size_t p = pos_;  // a run of bytes that stand for themselves
        while (p < end_ && kValueBytes[static_cast<unsigned char>(buf_[p])] == kPlainByte &&
               buf_[p] != quote)
          ++p;
        attribute_bytes_.append(buf_.data() + pos_, p - pos_);
        pos_ = p;
        c = Peek();
        if (c == quote) break;
        if (c < 0 || c == '<' || c == '\r' || attribute_bytes_.size() > kMaxText) return false;
        if (c == '&') {
          ++pos_;
          if (!Reference(attribute_bytes_)) return false;
        } else if (c >= 0x80) {
          if (!Multibyte(attribute_bytes_)) return false;
        } else if (c == '\t' || c == '\n') {  // attribute-value normalisation
          attribute_bytes_.push_back(' ');
          ++pos_;
        } else if (c < 0x20) {
          return false;
        } else {
          attribute_bytes_.push_back(static_cast<char>(c));
          ++pos_;
        }
      }
      ++pos_;
      spans_.push_back({attribute_at, name_end - attribute_at});
      spans_.push_back({name_end, attribute_bytes_.size() - name_end});
      // The same name twice is not well-formed.
      const std::string_view name(attribute_bytes_.data() + attribute_at, name_end - attribute_at);
      for (size_t i = 0; i + 2 < spans_.size(); i += 2)
        if (std::string_view(attribute_bytes_.data() + spans_[i].first, spans_[i].second) == name)
          return false;
    }
  }

  void Deliver() {
    Pending();
    pairs_.clear();
    for (const auto& [at, size] : spans_) pairs_.emplace_back(attribute_bytes_.data() + at, size);
    handler_.StartElement(Attributes(pairs_.data(), static_cast<int>(spans_.size() / 2)));
  }

  void EndElement() {
    element_names_.resize(names_.back());
    names_.pop_back();
    handler_.EndElement();
  }

  // Text delivered before the next node, as libxml2 delivers it merged.
  void Pending() {
    if (text_.empty()) return;
    handler_.Text(text_);
    text_.clear();
  }

  // Text up to the next markup, and that markup.
  bool Content() {
    for (;;) {
      const unsigned char* b = Bytes();
      size_t p = pos_;
      // Plain bytes and two-byte characters (all of Cyrillic) in one sweep.
      while (p < end_) {
        if (kTextBytes[b[p]] == kPlainByte) {
          ++p;
        } else if (b[p] >= 0xC2 && b[p] <= 0xDF && p + 1 < end_ && (b[p + 1] & 0xC0) == 0x80) {
          p += 2;
        } else {
          break;
        }
      }
      text_.append(buf_.data() + pos_, p - pos_);
      pos_ = p;
      if (text_.size() > kMaxText) return false;
      const int c = Peek();
      if (c < 0) return false;  // the document ends inside an element
      if (kTextBytes[static_cast<size_t>(c)] == kPlainByte) continue;
      if (c == '<') {
        ++pos_;
        break;
      }
      if (c == '&') {
        ++pos_;
        if (!Reference(text_)) return false;
      } else if (c == ']') {
        if (View(3) == "]]>") return false;
        text_.push_back(']');
        ++pos_;
      } else if (c == '\r') {
        if (View(2) != "\r\n") return false;
        text_.push_back('\n');
        pos_ += 2;
      } else if (c >= 0x80) {
        if (!Multibyte(text_)) return false;
      } else {
        return false;  // a control character
      }
    }
    const int c = Peek();
    if (c == '/') {
      ++pos_;
      const size_t name_at = names_.back();
      const std::string_view open(element_names_.data() + name_at, element_names_.size() - name_at);
      if (View(open.size()) != open) return false;
      pos_ += open.size();
      const int after = Peek();
      if (IsNameByte(after) || after == ':' || after >= 0x80) return false;  // a longer name
      if (!SkipSpace() || Peek() != '>') return false;
      ++pos_;
      Pending();
      EndElement();
      return true;
    }
    return StartTag();
  }

  ByteSource& source_;
  Handler& handler_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  std::string text_;
  std::string element_names_;    // names of the open elements, back to back
  std::vector<size_t> names_;    // where each begins in element_names_
  std::string attribute_bytes_;  // names and values of the tag being read
  std::vector<std::pair<size_t, size_t>> spans_;  // in attribute_bytes_, name and value
  std::vector<std::string_view> pairs_;
};

}  // namespace

bool ParsePlain(ByteSource& source, Handler& handler) { return PlainParser(source, handler).Run(); }

// ------------------------------------------------------------------ writing

struct Writer::Lib {
  // libxml2 writes non-ASCII attribute text as character references unless
  // the document it is told about has an encoding; ours is UTF-8.
  struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  struct BufferFree {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
  };
  std::unique_ptr<xmlDoc, DocFree> doc;
  std::unique_ptr<xmlBuffer, BufferFree> buffer;
  std::string scratch;  // a NUL-terminated copy for the C interface
};

Writer::Writer(AtomicFileWriter& out) : out_(out), lib_(std::make_unique<Lib>()) {
  lib_->doc.reset(xmlNewDoc(XmlChars("1.0")));
  lib_->buffer.reset(xmlBufferCreate());
  if (!lib_->doc || !lib_->buffer) throw std::bad_alloc();
  lib_->doc->encoding = xmlStrdup(XmlChars("UTF-8"));
  if (lib_->doc->encoding == nullptr) throw std::bad_alloc();
}

Writer::~Writer() = default;

void Writer::Text(std::string_view utf8) {
  if (utf8.find_first_of("&<>\"\r") == std::string_view::npos) return out_.Write(utf8);
  lib_->scratch.assign(utf8);
  xmlChar* escaped = xmlEncodeSpecialChars(nullptr, XmlChars(lib_->scratch.c_str()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::unique_ptr<xmlChar, decltype(xmlFree)> owner(escaped, xmlFree);
  out_.Write(Chars(escaped));
}

void Writer::Attribute(std::string_view name, std::string_view utf8) {
  out_.Write(" ");
  out_.Write(name);
  out_.Write("=\"");
  if (utf8.find_first_of("&<>\"\t\n\r") == std::string_view::npos) {
    out_.Write(utf8);
  } else {
    lib_->scratch.assign(utf8);
    xmlBufferEmpty(lib_->buffer.get());
    xmlAttrSerializeTxtContent(lib_->buffer.get(), lib_->doc.get(), nullptr,
                               XmlChars(lib_->scratch.c_str()));
    out_.Write(Chars(xmlBufferContent(lib_->buffer.get())),
               static_cast<size_t>(xmlBufferLength(lib_->buffer.get())));
  }
  out_.Write("\"");
}

void Writer::Attribute(std::string_view name, long long value) {
  Attribute(name, std::to_string(value));
}

}  // namespace xmlio
