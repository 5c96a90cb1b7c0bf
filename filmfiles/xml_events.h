// What the two XML readers share: where a document's bytes come from, and
// the handler its nodes go to, in document order. Parse (xml_parser.h, over
// libxml2) reads any document; ParsePlain (xml_plain_parser.h) reads the
// plain shape film-list files have, and leaves the rest to Parse. Nothing
// here knows the film-list layout.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_reader.h"

namespace xmlio {

// Where the reader pulls the document's bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to `capacity` bytes into `buffer`; returns 0 at the end.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
  // Starts again at the first byte. Used only to quote the line of an error.
  virtual void Restart() = 0;
};

// A regular file. Throws "Cannot open file %s" when it cannot be opened.
class FileSource : public ByteSource {
 public:
  explicit FileSource(std::string path);
  size_t Read(char* buffer, size_t capacity) override;
  void Restart() override;

 private:
  std::string path_;
  std::unique_ptr<FileReader> in_;
};

// Bytes in memory; the caller keeps them alive while the source is used.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(char* buffer, size_t capacity) override;
  void Restart() override { pos_ = 0; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// The attributes written in one start tag (defaults from a DTD are left out).
class Attributes {
 public:
  // Parser's layout: five pointers per attribute (local name, prefix, URI,
  // value start, value end).
  Attributes(const unsigned char** raw, int count) : raw_(raw), count_(count) {}
  // Name and value of each attribute, values with references replaced and
  // normalised: `count` pairs.
  Attributes(const std::string_view* pairs, int count) : pairs_(pairs), count_(count) {}
  // The UTF-8 value of the attribute named `name` without a namespace prefix;
  // false when the tag has no such attribute.
  bool Get(std::string_view name, std::string& value) const;
  int size() const { return count_; }

 private:
  const unsigned char** raw_ = nullptr;
  const std::string_view* pairs_ = nullptr;
  int count_;
};

// Receives a document's nodes in document order. Whitespace is delivered
// like any other text; the handler decides what it means.
class Handler {
 public:
  enum class Other { kComment, kProcessingInstruction, kCdata };
  virtual ~Handler() = default;
  virtual void StartElement(const Attributes& attributes) = 0;
  virtual void EndElement() = 0;
  // One whole text node: adjacent character data, character references and
  // predefined entities arrive merged, never split by the parser's buffering.
  virtual void Text(std::string_view utf8) = 0;
  virtual void OtherNode(Other kind) = 0;
};

}  // namespace xmlio
