// A small layer over libxml2 for the XML film-list file: a streaming reader
// and an escaping writer, and a reader of its own for documents of the plain
// shape the writer produces. Nothing here knows the film-list layout.
//
// Reading is SAX over a push parser fed in chunks (or a window, for the plain
// reader), so memory stays at one chunk plus whatever the handler keeps.
// Neither reader loads external entities, DTDs or anything from the network,
// and both refuse entity declarations and references to any entity other
// than the five predefined ones, so a document can neither expand without
// bound nor pull in a file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/atomic_file_writer.h"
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

// Parses the whole document from `source` and hands its nodes to `handler`.
// A document that is not well-formed, that declares entities or refers to an
// undeclared one throws VeskError of kind kXmlParse whose message has three
// lines (CR LF between them): the parser's reason, "Line: N", and the first
// 40 characters of line N. An exception thrown by the handler stops the
// parse and propagates unchanged.
void Parse(ByteSource& source, Handler& handler);

// Parse for documents of the plain shape film-list files have, without
// libxml2 and several times faster: UTF-8 without a byte-order mark, at most
// the declaration <?xml version="1.0"?>, elements and attributes with ASCII
// names and no namespace prefix, text with the five predefined entities and
// character references, no comment, processing instruction, CDATA section
// or DOCTYPE, no CR in an attribute value and none alone in text. On such a
// well-formed document the handler gets exactly the calls Parse makes and
// the result is true. Anything else, including any mistake of
// well-formedness, gives false as soon as it is met, the handler having had
// the calls for the document before it: the caller then starts again with a
// fresh handler and Parse, for its result or its error. An exception thrown
// by the handler propagates unchanged.
bool ParsePlain(ByteSource& source, Handler& handler);

// Output of a document whose markup the caller lays out itself. Texts must
// be valid UTF-8 holding only characters XML 1.0 can carry (no control
// characters other than tab, LF and CR); they are escaped by libxml2.
class Writer {
 public:
  explicit Writer(AtomicFileWriter& out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Markup, written exactly as given.
  void Markup(std::string_view text) { out_.Write(text); }
  // Character data: & < > " and CR as references, so a CR survives the
  // parser's line-end handling.
  void Text(std::string_view utf8);
  // ` name="value"`, the value escaped so that tab, LF and CR survive
  // attribute-value normalisation.
  void Attribute(std::string_view name, std::string_view utf8);
  void Attribute(std::string_view name, long long value);

 private:
  AtomicFileWriter& out_;
  struct Lib;
  std::unique_ptr<Lib> lib_;
};

}  // namespace xmlio
