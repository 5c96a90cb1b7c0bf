#include "tools/html_export.h"

#include <streambuf>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/filestream.h"

namespace vlftool {

namespace page {
// Built from tools/html/ (embed_page.cmake): the page up to the content of
// its data element, and the rest.
extern const std::string_view kBeforeData;
extern const std::string_view kAfterData;
}  // namespace page

namespace {

void AppendEscape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Bytes of rows per data element (and per write to the stream).
constexpr size_t kChunkSize = 1 << 17;

// An output stream buffer that hands every byte to an atomic file writer,
// which buffers itself, so a page of any size is written without holding it.
class AtomicFileBuf : public std::streambuf {
 public:
  explicit AtomicFileBuf(AtomicFileWriter& writer) : writer_(writer) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    writer_.WriteByte(static_cast<uint8_t>(traits_type::to_char_type(ch)));
    return ch;
  }
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    writer_.Write(data, static_cast<size_t>(n));
    return n;
  }

 private:
  AtomicFileWriter& writer_;
};

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (cp::AnsiLower(text[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

void AppendScriptJsonString(std::string& out, std::string_view cp1251) {
  out += '"';
  for (const char ch : cp1251) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) {
      const char32_t code = cp::ToUnicode(byte);
      // Line terminators for old script engines; CP1251 cannot hold them
      // today, but the escape costs nothing if a table ever maps to them.
      if (code == 0x2028 || code == 0x2029) {
        AppendEscape(out, code);
      } else {
        cp::AppendUtf8(out, code);
      }
      continue;
    }
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      // "</script>", "<!--" and "]]>" cannot appear in the data element.
      case '<': case '>': case '&': AppendEscape(out, byte); break;
      default:
        if (byte < 0x20) {
          AppendEscape(out, byte);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void WriteHtml(const TVTLists& lists, std::ostream& out) {
  out << page::kBeforeData;
  std::string buf = "<script id=\"film-list\" type=\"application/json\">{\"Autor\":";
  AppendScriptJsonString(buf, lists.Autor);
  buf += ",\"Lists\":[";
  std::vector<std::vector<int32_t>> named(static_cast<size_t>(lists.ListCount()));
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    if (l > 0) buf += ',';
    buf += "{\"Name\":";
    AppendScriptJsonString(buf, list.Name);
    buf += ",\"Columns\":[";
    auto& columns = named[static_cast<size_t>(l)];
    for (int32_t c = 0; c < list.ColumnCount(); ++c) {
      if (list.Columns(c).Name.empty()) continue;
      if (!columns.empty()) buf += ',';
      columns.push_back(c);
      AppendScriptJsonString(buf, list.Columns(c).Name);
    }
    buf += "]}";
  }
  buf += "]}</script>\n";

  // The rows go into many small data elements: browsers collect a script
  // element's text by appending each piece the parser hands over to one
  // string, which costs time growing with the square of its length.
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const std::string open = "<script type=\"application/json\" data-list=\"" +
                             std::to_string(l) + "\">[";
    bool in_chunk = false;
    ForEachRowPreOrder(*lists.GetList(l), [&](const TvtRow& row, int32_t depth) {
      buf += in_chunk ? ",\n" : open;
      in_chunk = true;
      buf += '[';
      buf += std::to_string(row.ID);
      buf += ',';
      buf += std::to_string(depth);
      for (const int32_t c : named[static_cast<size_t>(l)]) {
        buf += ',';
        AppendScriptJsonString(buf, row.Cells[static_cast<size_t>(c)]);
      }
      buf += ']';
      if (buf.size() >= kChunkSize) {
        buf += "]</script>\n";
        out << buf;
        buf.clear();
        in_chunk = false;
      }
    });
    if (in_chunk) buf += "]</script>\n";
  }
  out << buf << page::kAfterData;
}

void SaveHtml(const TVTLists& lists, const std::string& path) {
  AtomicFileWriter writer(path);
  AtomicFileBuf buf(writer);
  std::ostream out(&buf);
  // The writer's own error (disk full, ...) is rethrown, not turned into a
  // silent failbit.
  out.exceptions(std::ios::badbit | std::ios::failbit);
  WriteHtml(lists, out);
  out.flush();
  writer.Commit();
}

bool IsHtmlOutputName(std::string_view path) {
  return EndsWithNoCase(path, ".html") || EndsWithNoCase(path, ".htm");
}

}  // namespace vlftool
