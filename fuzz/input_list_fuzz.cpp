// Any bytes as the input list, through the converter's record loop with
// small fixed dictionaries: every record becomes exactly one row, and the
// loop that hands records on as they are read gives the same rows.
#include <cstdint>
#include <string>
#include <vector>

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

  // The loop that hands each record on as it is read (what the converter
  // writes) gives the rows of the film list, in pre-order, with their places.
  std::vector<const TvtRow*> rows_in_order;
  ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
    if (depth > 1) fuzz::Fail();
    rows_in_order.push_back(&row);
  });
  converter::InputListReader streamed(LineReader::FromText(std::string(fuzz::Bytes(data, size))));
  if (!streamed.FindFirstRecord()) fuzz::Fail();
  size_t next = 0;
  const int32_t streamed_records = streamed.ReadRecords(
      langs.get(),
      [&](const converter::Record& record) {
        if (next >= rows_in_order.size()) fuzz::Fail();
        const TvtRow& row = *rows_in_order[next++];
        if (record.id != row.ID || record.group_id != row.GroupID) fuzz::Fail();
        for (size_t c = 0; c < record.cells.size(); ++c)
          if (record.cells[c] != row.Cells[c]) fuzz::Fail();
      },
      {});
  if (streamed_records != records || next != rows_in_order.size()) fuzz::Fail();
  return 0;
}
