#include "tools/html_export.h"

#include <algorithm>
#include <cstring>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file_writer.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tools/parallel_deflate.h"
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

// A CP1251 byte as it stands inside the page's JSON strings.
std::string EncodeByte(unsigned char byte) {
  std::string out;
  if (byte >= 0x80) {
    const char32_t code = cp::ToUnicode(byte);
    // Line terminators for old script engines; CP1251 cannot hold them
    // today, but the escape costs nothing if a table ever maps to them.
    if (code == 0x2028 || code == 0x2029) {
      AppendEscape(out, code);
    } else {
      cp::AppendUtf8(out, code);
    }
    return out;
  }
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    // "</script>", "<!--" and "]]>" cannot appear in the data element.
    case '<': case '>': case '&': AppendEscape(out, byte); return out;
    default:
      if (byte < 0x20) {
        AppendEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      return out;
  }
}

// Every byte's text, padded to 8 bytes so that it is copied as one word.
struct ByteTable {
  struct Entry {
    char text[7];
    unsigned char size;
  };
  static_assert(sizeof(Entry) == 8);
  Entry entries[256];

  ByteTable() {
    for (unsigned b = 0; b < 256; ++b) {
      const std::string text = EncodeByte(static_cast<unsigned char>(b));
      entries[b] = {};
      entries[b].size = static_cast<unsigned char>(text.size());
      std::copy(text.begin(), text.end(), entries[b].text);
    }
  }
};

const ByteTable& Bytes() {
  static const ByteTable table;
  return table;
}

// Bytes of the compressed stream per data element (a multiple of 3, so each
// element's base64 decodes alone), about 128 KB of base64 text.
constexpr size_t kElementBytes = 96 * 1024;

void AppendBase64(std::string& out, const unsigned char* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const size_t at = out.size();
  out.resize(at + (size + 2) / 3 * 4);
  char* to = out.data() + at;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *to++ = kAlphabet[v >> 18];
    *to++ = kAlphabet[(v >> 12) & 63];
    *to++ = kAlphabet[(v >> 6) & 63];
    *to++ = kAlphabet[v & 63];
  }
  if (i < size) {
    const unsigned v = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0);
    *to++ = kAlphabet[v >> 18];
    *to++ = kAlphabet[(v >> 12) & 63];
    *to++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    *to++ = '=';
  }
}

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

// The language of the names, as PageLanguage tells it.
std::string_view LanguageOf(const std::string& author, const std::vector<std::string>& names,
                            const std::vector<std::vector<std::string>>& column_names) {
  // The column names first: they are the headings beside the page's
  // controls. Then the list names, then the author.
  Letters found = Letters::kNone;
  const auto look = [&found](std::string_view text) {
    const Letters letters = LettersOf(text);
    if (letters > found) found = letters;
  };
  for (const std::vector<std::string>& list : column_names)
    for (const std::string& name : list) look(name);
  if (found == Letters::kNone) {
    for (const std::string& name : names) look(name);
  }
  if (found == Letters::kNone) look(author);
  switch (found) {
    case Letters::kCyrillic: return "ru";
    case Letters::kLatin: return "en";
    case Letters::kNone: break;
  }
  return "";
}

}  // namespace

std::string_view PageLanguage(const TVTLists& lists) {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> column_names;
  for (int32_t l = 0; l < lists.ListCount(); ++l) {
    const TVTList& list = *lists.GetList(l);
    names.push_back(list.Name);
    std::vector<std::string>& columns = column_names.emplace_back();
    for (int32_t c = 0; c < list.ColumnCount(); ++c) columns.push_back(list.Columns(c).Name);
  }
  return LanguageOf(lists.Autor, names, column_names);
}

void AppendScriptJsonString(std::string& out, std::string_view cp1251) {
  // Each byte's text goes into a small buffer a word at a time, and the
  // buffer into `out` when nearly full: appending a byte's one to three
  // characters to the string each time took longer than the rest of the
  // page's text.
  const ByteTable::Entry* const entries = Bytes().entries;
  constexpr size_t kFlushAt = 4096;
  char buf[kFlushAt + sizeof(ByteTable::Entry)];
  size_t size = 0;
  buf[size++] = '"';
  for (const char ch : cp1251) {
    const ByteTable::Entry& entry = entries[static_cast<unsigned char>(ch)];
    std::memcpy(buf + size, &entry, sizeof entry);
    size += entry.size;
    if (size >= kFlushAt) {
      out.append(buf, size);
      size = 0;
    }
  }
  buf[size++] = '"';
  out.append(buf, size);
}

// Not in the anonymous namespace: PageWriter::Rows holds one.
namespace html_rows {

// The rows of one list as one zlib stream, written in base64 into data
// elements of about kElementBytes each as it grows, so that a page of any
// size is compressed in bounded memory. The HTML parser then reads a small
// fraction of the rows' size, in an alphabet that cannot end an element.
class CompressedElements {
 public:
  CompressedElements(std::ostream& out, std::string open_tag)
      : out_(out), open_tag_(std::move(open_tag)) {}
  CompressedElements(const CompressedElements&) = delete;
  CompressedElements& operator=(const CompressedElements&) = delete;

  void Add(const unsigned char* data, size_t size) {
    compressed_.insert(compressed_.end(), data, data + size);
    WriteElements(false);
  }

  // Writes what is left, after the stream's end.
  void Finish() { WriteElements(true); }

 private:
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
  std::vector<unsigned char> compressed_;
  std::string element_;
};

}  // namespace html_rows

// A list's rows: one line of JSON per row, compressed as one stream and
// split among many small elements (browsers collect a script element's text
// by appending each piece the parser hands over to one string, which costs
// time growing with the square of its length).
class PageWriter::Rows {
 public:
  Rows(std::ostream& out, int32_t list)
      : elements_(out, "<script type=\"application/zlib\" data-list=\"" + std::to_string(list) +
                           "\">"),
        deflate_([this](const unsigned char* data, size_t size) { elements_.Add(data, size); }) {}

  std::string& Text() { return deflate_.Text(); }
  void Next() { deflate_.Next(); }
  void Finish() {
    deflate_.Finish();
    elements_.Finish();
  }

 private:
  html_rows::CompressedElements elements_;
  ParallelDeflate deflate_;
};

PageWriter::PageWriter(const FilmListHead& head, std::ostream& out) : out_(out) {
  out << page::kBeforeLang;
  const std::string_view language = LanguageOf(head.author, head.names, head.column_names);
  if (!language.empty()) out << " lang=\"" << language << '"';
  out << page::kBeforeData;
  std::string buf = "<script id=\"film-list\" type=\"application/json\">{\"Autor\":";
  AppendScriptJsonString(buf, head.author);
  buf += ",\"Lists\":[";
  for (size_t l = 0; l < head.column_names.size(); ++l) {
    if (!named_.empty()) buf += ',';
    buf += "{\"Name\":";
    AppendScriptJsonString(buf, head.names[l]);
    buf += ",\"Columns\":[";
    auto& columns = named_.emplace_back();
    const std::vector<std::string>& names = head.column_names[l];
    for (size_t c = 0; c < names.size(); ++c) {
      if (names[c].empty()) continue;
      if (!columns.empty()) buf += ',';
      columns.push_back(static_cast<int32_t>(c));
      AppendScriptJsonString(buf, names[c]);
    }
    buf += "],\"Rows\":";
    buf += std::to_string(head.rows[l]);
    buf += '}';
  }
  buf += "]}</script>\n";
  out << buf;
}

PageWriter::~PageWriter() = default;

void PageWriter::BeginList(const TVTList&, int32_t) { ++list_; }

void PageWriter::Row(const filmfiles::RowRecord& row, int32_t depth) {
  // A list without rows has no data element.
  if (!rows_) rows_ = std::make_unique<Rows>(out_, list_);
  std::string& text = rows_->Text();
  text += '[';
  text += std::to_string(row.id);
  text += ',';
  text += std::to_string(depth);
  for (const int32_t c : named_.at(static_cast<size_t>(list_))) {
    text += ',';
    AppendScriptJsonString(text, row.cells[static_cast<size_t>(c)]);
  }
  text += "]\n";
  rows_->Next();
}

void PageWriter::EndList() {
  if (rows_) rows_->Finish();
  rows_.reset();
}

void PageWriter::Commit() { out_ << page::kAfterData; }

void WriteHtml(const TVTLists& lists, std::ostream& out) {
  PageWriter page(FilmListHead::Of(lists), out);
  filmfiles::WriteFilmList(page, lists, &progress::Row);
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
