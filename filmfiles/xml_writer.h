// Output of an XML document whose markup the caller lays out itself, the
// texts escaped by libxml2. Nothing here knows the film-list layout.
#pragma once

#include <memory>
#include <string_view>

#include "platform/atomic_file_writer.h"

namespace xmlio {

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
