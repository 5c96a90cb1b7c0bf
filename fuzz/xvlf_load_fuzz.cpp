// Any bytes as an XML film-list file: Load either returns a film list or
// throws VeskError; nothing is expanded or fetched, nothing hangs.
#include <cstdint>

#include "filmfiles/xvlf_serializer.h"
#include "fuzz/fuzz_util.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFilmListXMLSerialiazerV2_1 serializer;
  try {
    const auto lists = serializer.LoadFromMemory(fuzz::Bytes(data, size));
    // Rows come from Item elements ("<a/>" at least), each placed exactly once.
    uint64_t rows = 0;
    for (int32_t l = 0; l < lists->ListCount(); ++l)
      ForEachRowPreOrder(*lists->GetList(l), [&](const TvtRow&, int32_t) { ++rows; });
    if (rows > size / 4) fuzz::Fail();
  } catch (const VeskError&) {
  }
  return 0;
}
