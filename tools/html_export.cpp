#include "tools/html_export.h"

#include <zlib.h>

#include <algorithm>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file_writer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tools/progress.h"

namespace vlftool {

namespace page {
// Built from tools/html/ (embed_page.cmake): the page up to its language
// attribute, from there to the content of its data element, and the rest.
extern const std::string_view kBeforeLang;
extern const std::string_view kBeforeData;
extern const std::string_view kAfterData;
}  // namespace page

namespace {

void AppendEscape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
}

// Bytes of the compressed stream per data element (a multiple of 3, so each
// element's base64 decodes alone), about 128 KB of base64 text.
constexpr size_t kElementBytes = 96 * 1024;
// Bytes of row text gathered before they go to the compressor.
constexpr size_t kInputChunk = 1 << 16;

void AppendBase64(std::string& out, const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < size) {
    const unsigned v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// The rows of one list as one zlib stream, written in base64 into data
// elements of about kElementBytes each as it grows, so that a page of any
// size is compressed in bounded memory. The HTML parser then reads a small
// fraction of the rows' size, in an alphabet that cannot end an element.
class CompressedElements {
 public:
  CompressedElements(std::ostream& out, std::string open_tag)
      : out_(out), open_tag_(std::move(open_tag)) {
    if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK)
      throw VeskError(ErrorKind::kOutOfMemory, "Cannot compress the page's data: out of memory");
  }
  ~CompressedElements() { deflateEnd(&stream_); }
  CompressedElements(const CompressedElements&) = delete;
  CompressedElements& operator=(const CompressedElements&) = delete;

  // Compresses `text` and clears it.
  void Write(std::string& text) {
    Deflate(text, Z_NO_FLUSH);
    text.clear();
  }

  // Ends the stream and writes what is left.
  void Finish() {
    std::string none;
    Deflate(none, Z_FINISH);
    WriteElements(true);
  }

 private:
  void Deflate(std::string& text, int flush) {
    stream_.next_in = reinterpret_cast<Bytef*>(text.data());
    stream_.avail_in = static_cast<uInt>(text.size());
    unsigned char buf[1 << 15];
    int result;
    do {
      stream_.next_out = buf;
      stream_.avail_out = sizeof buf;
      result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR)
        throw VeskError(ErrorKind::kInternal, "Cannot compress the page's data");
      compressed_.insert(compressed_.end(), buf, stream_.next_out);
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    WriteElements(false);
  }

  void WriteElements(bool last) {
    size_t done = 0;
    while (compressed_.size() - done >= kElementBytes ||
           (last && done < compressed_.size())) {
      const size_t size = std::min(kElementBytes, compressed_.size() - done);
      element_ = open_tag_;
      AppendBase64(element_, compressed_.data() + done, size);
      element_ += "</script>\n";
      out_ << element_;
      done += size;
    }
    compressed_.erase(compressed_.begin(), compressed_.begin() + static_cast<ptrdiff_t>(done));
  }

  std::ostream& out_;
  const std::string open_tag_;
  z_stream stream_{};
  std::vector<unsigned char> compressed_;
  std::string element_;
};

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

enum class Letters { kNone, kLatin, kCyrillic };

// The letters `cp1251` holds: Cyrillic when it holds any.
Letters LettersOf(std::string_view cp1251) {
  Letters found = Letters::kNone;
  for (const char ch : cp1251) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) {
      const char32_t code = cp::ToUnicode(byte);
      if (code >= 0x400 && code <= 0x4FF) return Letters::kCyrillic;
    } else if ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') {
      found = Letters::kLatin;
    }
  }
  return found;
}

}  // namespace

std::string_view PageLanguage(const TVTLists& lists) {
  // The column names first: they are the headings beside the page's
  // controls. Then the list names, then the author.
  Letters found = Letters::kNone;
  const auto look = [&found](std::string_view text) {
    const Letters letters = LettersOf(text);
    if (letters > found) found = letters;
  };
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    for (int32_t c = 0; c < list.ColumnCount(); ++c) look(list.Columns(c).Name);
  }
  if (found == Letters::kNone) {
    for (int32_t l = 0; l < lists.ListCount(); ++l) look(lists.GetList(l)->Name);
  }
  if (found == Letters::kNone) look(lists.Autor);
  switch (found) {
    case Letters::kCyrillic: return "ru";
    case Letters::kLatin: return "en";
    case Letters::kNone: break;
  }
  return "";
}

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
  out << page::kBeforeLang;
  const std::string_view language = PageLanguage(lists);
  if (!language.empty()) out << " lang=\"" << language << '"';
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
    int64_t rows = 0;
    ForEachRowPreOrder(list, [&](const TvtRow&, int32_t) { ++rows; });
    buf += "],\"Rows\":";
    buf += std::to_string(rows);
    buf += '}';
  }
  buf += "]}</script>\n";
  out << buf;
  buf.clear();

  // The rows of each list: one line of JSON per row, compressed as one
  // stream and split among many small elements (browsers collect a script
  // element's text by appending each piece the parser hands over to one
  // string, which costs time growing with the square of its length).
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    if (list.RowCount() == 0) continue;
    CompressedElements elements(out, "<script type=\"application/zlib\" data-list=\"" +
                                         std::to_string(l) + "\">");
    ForEachRowPreOrder(list, [&](const TvtRow& row, int32_t depth) {
      progress::Row();
      buf += '[';
      buf += std::to_string(row.ID);
      buf += ',';
      buf += std::to_string(depth);
      for (const int32_t c : named[static_cast<size_t>(l)]) {
        buf += ',';
        AppendScriptJsonString(buf, row.Cells[static_cast<size_t>(c)]);
      }
      buf += "]\n";
      if (buf.size() >= kInputChunk) elements.Write(buf);
    });
    elements.Write(buf);
    elements.Finish();
  }
  out << page::kAfterData;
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
