// Any bytes as a binary film-list file: Load either returns a film list or
// throws VeskError; it never crashes, hangs or allocates from a corrupt count.
#include <cstdint>

#include "filmfiles/vlf_serializer.h"
#include "fuzz/fuzz_util.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
  fuzz::MemFile file(data, size);
  TFilmListSerialiazerV2_1 serializer;
  int32_t progress_calls = 0;
  serializer.OnProgress = [&](int32_t) { ++progress_calls; };
  try {
    const auto lists = serializer.Load(file.Path());
    // Every row a loaded list holds must be reachable and intact: a row
    // record takes at least kMinRowBytes, so there cannot be more of them.
    uint64_t rows = 0;
    for (int32_t l = 0; l < lists->ListCount(); ++l)
      ForEachRowPreOrder(*lists->GetList(l), [&](const TvtRow&, int32_t) { ++rows; });
    if (rows > size / vlf::kMinRowBytes) fuzz::Fail();
  } catch (const VeskError&) {
  }
  return 0;
}
