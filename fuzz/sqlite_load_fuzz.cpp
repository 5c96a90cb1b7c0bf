// Any bytes as an SQLite film list: the reader either returns a film list or
// throws VeskError; a damaged or hostile database never crashes it, and
// nothing stored in the file (a trigger, a view, a function) runs. A film
// list that loads can be dumped.
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/errors.h"
#include "tools/json_writer.h"
#include "tools/sqlite_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::TimeBudget budget(size);
  const std::string image(fuzz::Bytes(data, size));
  try {
    const auto lists = vlftool::ReadSqliteImage(image, "fuzz input");
    std::ostringstream dump;
    vlftool::WriteDump(*lists, dump);
    if (dump.str().empty()) fuzz::Fail();
  } catch (const VeskError&) {
  }
  return 0;
}
