#include "filmfiles/xml_io.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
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
