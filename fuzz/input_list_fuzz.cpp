// Any bytes as the input list, through the converter's record loop with
// small fixed dictionaries: every record becomes exactly one row.
#include <cstdint>
#include <string>

#include "analysis/langs.h"
#include "converter/input_list.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
  static const std::unique_ptr<TLangs> langs = fuzz::SampleLangs();
  TVTLists lists;
  TVTList& list = *lists.AddList(0, "list");
  converter::InputListReader reader(LineReader::FromText(std::string(fuzz::Bytes(data, size))));
  if (!reader.FindFirstRecord()) return 0;
  int32_t progress_calls = 0;
  const int32_t records =
      reader.ReadRecords(list, langs.get(), [&](int32_t) { ++progress_calls; });
  int32_t rows = 0;
  ForEachRowPreOrder(list, [&](const TvtRow&, int32_t) { ++rows; });
  if (rows != records || progress_calls != records / 10) fuzz::Fail();
  // The analyser's state is per record: nothing may be left for the next input.
  if (!langs->Streams().empty()) fuzz::Fail();
  return 0;
}
