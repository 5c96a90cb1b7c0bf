// Any bytes as an XML film-list file: Load either returns a film list or
// throws VeskError; nothing is expanded or fetched, nothing hangs, and a
// document that is not well-formed never loads. A document the plain parser
// accepts gives exactly the calls libxml2 gives.
#include <libxml/parser.h>

#include <cstdint>
#include <string>

#include "filmfiles/xml_events.h"
#include "filmfiles/xml_parser.h"
#include "filmfiles/xml_plain_parser.h"
#include "filmfiles/xvlf_serializer.h"
#include "fuzz/fuzz_util.h"
#include "platform/errors.h"

namespace {

void Quiet(void*, const char*, ...) {}

// libxml2's own verdict, from its tree reader with nothing loaded or
// substituted.
bool WellFormed(const uint8_t* data, size_t size) {
  xmlSetGenericErrorFunc(nullptr, Quiet);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return true;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, reinterpret_cast<const char*>(data),
                                    static_cast<int>(size), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool well_formed = doc != nullptr && ctxt->wellFormed;
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return well_formed;
}

// Every call with the attributes a film list has, as one text.
class Recorder final : public xmlio::Handler {
 public:
  void StartElement(const xmlio::Attributes& a) override {
    log += "<" + std::to_string(a.size());
    for (const char* name : {"MajorVersion", "Autor", "Name", "Width", "Type", "Pattern",
                             "NamesWithDot", "SecondNames", "ID", "GroupID", "N"})
      if (a.Get(name, value)) log += std::string(" ") + name + "=" + value + "\x01";
  }
  void EndElement() override { log += ">"; }
  void Text(std::string_view utf8) override { (log += "t") += utf8; }
  void OtherNode(Other kind) override { log += "o" + std::to_string(static_cast<int>(kind)); }
  std::string log;
  std::string value;
};

void PlainAgreesWithLibxml2(const uint8_t* data, size_t size) {
  const std::string_view bytes = fuzz::Bytes(data, size);
  Recorder plain;
  xmlio::MemorySource plain_source(bytes);
  if (!xmlio::ParsePlain(plain_source, plain)) return;
  Recorder full;
  xmlio::MemorySource full_source(bytes);
  try {
    xmlio::Parse(full_source, full);
  } catch (const VeskError&) {
    fuzz::Fail();
  }
  if (plain.log != full.log) fuzz::Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
  PlainAgreesWithLibxml2(data, size);
  TFilmListXMLSerialiazerV2_1 serializer;
  try {
    const auto lists = serializer.LoadFromMemory(fuzz::Bytes(data, size));
    // Rows come from Item elements ("<a/>" at least), each placed exactly once.
    uint64_t rows = 0;
    for (int32_t l = 0; l < lists->ListCount(); ++l)
      ForEachRowPreOrder(*lists->GetList(l), [&](const TvtRow&, int32_t) { ++rows; });
    if (rows > size / 4) fuzz::Fail();
    // A damaged document must not pass as a shorter film list.
    if (!WellFormed(data, size)) fuzz::Fail();
  } catch (const VeskError&) {
  }
  return 0;
}
