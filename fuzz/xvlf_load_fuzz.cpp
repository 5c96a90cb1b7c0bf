// Any bytes as an XML film-list file: Load either returns a film list or
// throws VeskError; nothing is expanded or fetched, nothing hangs, and a
// document that is not well-formed never loads.
#include <libxml/parser.h>

#include <cstdint>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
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
