// Writes a film list as the JSON of `vlftool dump` (the layout is in
// tools/json_layout.h), which json_reader reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

namespace vlftool {

// Writes the whole film list as one line of JSON. Rows are written as a
// stream, without recursion and without building the document in memory,
// so any depth and size of film list can be dumped.
void WriteDump(const TVTLists& lists, std::ostream& out);

// The same JSON as a row-stream writer (a binary file's rows as it is read,
// or the model by WriteDump): memory holds a buffer, not the film list. The
// author goes out when it is made; Commit writes the rest.
class DumpWriter final : public filmfiles::FilmListWriter {
 public:
  DumpWriter(std::ostream& out, const std::string& autor);
  ~DumpWriter() override;
  void BeginList(const TVTList& head, int32_t row_count) override;
  void Row(const filmfiles::RowRecord& row, int32_t depth) override;
  void EndList() override;
  void Commit() override;

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  void Put(std::string_view text);
  void Text(std::string_view cp1251);
  void Number(int64_t value);
  // Writes the buffer out when it is half full, or `always`.
  void Flush(bool always);

  std::ostream& out_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0;
  int32_t lists_ = 0;
  int32_t open_ = 0;
};

}  // namespace vlftool
