#include "filmfiles/xml_parser.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "filmfiles/xml_start_tag_scan.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace xmlio {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kQuotedChars = 40;

const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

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

}  // namespace xmlio
