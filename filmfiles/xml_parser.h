// The complete XML reader, over libxml2: SAX on a push parser fed in
// chunks, so memory stays at one chunk plus whatever the handler keeps.
//
// It loads no external entity, DTD or anything from the network, and
// refuses entity declarations and references to any entity other than the
// five predefined ones, so a document can neither expand without bound nor
// pull in a file. Start tags with more attributes than any film list has are
// refused before libxml2 sees them (xml_start_tag_scan.h).
#pragma once

#include "filmfiles/xml_events.h"

namespace xmlio {

// Parses the whole document from `source` and hands its nodes to `handler`.
// A document that is not well-formed, that declares entities or refers to an
// undeclared one throws VeskError of kind kXmlParse whose message has three
// lines (CR LF between them): the parser's reason, "Line: N", and the first
// 40 characters of line N. An exception thrown by the handler stops the
// parse and propagates unchanged.
void Parse(ByteSource& source, Handler& handler);

}  // namespace xmlio
