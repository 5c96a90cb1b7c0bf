/*
 * Writes texts and attributes to an AtomicFileWriter, escaping only where needed. A value without
 * special characters goes out as it stands; any other is copied to gain a terminating NUL, escaped
 * by libxml2 and then written. The copy and the libxml2 buffer are reused from call to call.
 */
#include "filmfiles/xml_writer.h"

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <new>
#include <string>

namespace xmlio {

struct Writer::Lib {
  // libxml2 writes non-ASCII attribute text as character references unless
  // the document it is told about has an encoding; ours is UTF-8.
  struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
  };
  struct BufferFree {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
  };
  std::unique_ptr<xmlDoc, DocFree> doc;
  std::unique_ptr<xmlBuffer, BufferFree> buffer;
  std::string scratch;  // a NUL-terminated copy for the C interface

  static const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
  static const xmlChar* XmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
};

Writer::Writer(AtomicFileWriter& out) : out_(out), lib_(std::make_unique<Lib>()) {
  lib_->doc.reset(xmlNewDoc(Lib::XmlChars("1.0")));
  lib_->buffer.reset(xmlBufferCreate());
  if (!lib_->doc || !lib_->buffer) throw std::bad_alloc();
  // Must be a libxml2 allocation, because xmlFreeDoc releases it with the document.
  lib_->doc->encoding = xmlStrdup(Lib::XmlChars("UTF-8"));
  if (lib_->doc->encoding == nullptr) throw std::bad_alloc();
}

// Defined here, where Lib is complete, as unique_ptr needs to delete it.
Writer::~Writer() = default;

void Writer::Text(std::string_view utf8) {
  if (utf8.find_first_of("&<>\"\r") == std::string_view::npos) return out_.Write(utf8);
  lib_->scratch.assign(utf8);
  xmlChar* escaped = xmlEncodeSpecialChars(nullptr, Lib::XmlChars(lib_->scratch.c_str()));
  if (escaped == nullptr) throw std::bad_alloc();
  // The escaped string is ours to free, even when Write throws.
  std::unique_ptr<xmlChar, decltype(xmlFree)> owner(escaped, xmlFree);
  out_.Write(Lib::Chars(escaped));
}

void Writer::Attribute(std::string_view name, std::string_view utf8) {
  out_.Write(" ");
  out_.Write(name);
  out_.Write("=\"");
  // Unlike in Text, tab and LF need escaping too: a tab becomes &#9;.
  if (utf8.find_first_of("&<>\"\t\n\r") == std::string_view::npos) {
    out_.Write(utf8);
  } else {
    lib_->scratch.assign(utf8);
    // Serialising appends, so without this the previous value would be written again.
    xmlBufferEmpty(lib_->buffer.get());
    xmlAttrSerializeTxtContent(lib_->buffer.get(), lib_->doc.get(), nullptr,
                               Lib::XmlChars(lib_->scratch.c_str()));
    out_.Write(Lib::Chars(xmlBufferContent(lib_->buffer.get())),
               static_cast<size_t>(xmlBufferLength(lib_->buffer.get())));
  }
  out_.Write("\"");
}

void Writer::Attribute(std::string_view name, long long value) {
  // Digits and a minus sign need no escaping, so this takes the direct path.
  Attribute(name, std::to_string(value));
}

}  // namespace xmlio
