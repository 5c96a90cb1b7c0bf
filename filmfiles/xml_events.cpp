/*
 * Feeds document bytes from a file or from memory in pieces, and finds a start tag's attribute by
 * name in either of two layouts, ready-made pairs or raw parser pointers.
 */
#include "filmfiles/xml_events.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace xmlio {

// ------------------------------------------------------------------ sources

FileSource::FileSource(std::string path)
    : path_(std::move(path)), in_(std::make_unique<FileReader>(path_)) {}

size_t FileSource::Read(char* buffer, size_t capacity) {
  // Compared in 64 bits, so the cast cannot truncate: the result never exceeds `capacity`.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, in_->Remaining()));
  // A file that shrank while being read simply ends early.
  if (n == 0 || !in_->Read(buffer, n)) return 0;
  return n;
}

// The new reader is built before the old one is released, so a failed reopen leaves `in_` as it
// was.
void FileSource::Restart() { in_ = std::make_unique<FileReader>(path_); }

size_t MemorySource::Read(char* buffer, size_t capacity) {
  // `pos_` never passes the size, so the subtraction cannot wrap.
  const size_t n = std::min(capacity, bytes_.size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

// --------------------------------------------------------------- attributes

bool Attributes::Get(std::string_view name, std::string& value) const {
  // An empty pair list may have a null pointer; the loop below then runs zero times.
  if (pairs_ != nullptr) {
    for (int i = 0; i < count_; ++i) {
      if (pairs_[2 * i] != name) continue;
      value.assign(pairs_[2 * i + 1]);
      return true;
    }
    return false;
  }
  for (int i = 0; i < count_; ++i) {
    const unsigned char** a = raw_ + 5 * i;
    if (a[1] != nullptr || name != reinterpret_cast<const char*>(a[0])) continue;
    const auto* value_start = reinterpret_cast<const char*>(a[3]);
    const std::string_view raw(value_start, static_cast<size_t>(a[4] - a[3]));
    // Without entity substitution the parser hands every '&' of a value over
    // as the reference "&#38;" (other references are refused, see Parse).
    value.clear();
    size_t pos = 0;
    // "a&#38;b" has its hit at 1 and resumes at 6, giving "a&b"; output is not rescanned.
    for (size_t hit; (hit = raw.find("&#38;", pos)) != std::string_view::npos; pos = hit + 5) {
      value.append(raw, pos, hit - pos);
      value.push_back('&');
    }
    value.append(raw, pos);
    return true;
  }
  return false;
}

}  // namespace xmlio
