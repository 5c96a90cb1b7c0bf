// The film-list reader's first try: a parser of its own for the plain shape
// the writer produces, reading through a fixed window over the source (so
// memory stays at the window plus whatever the handler keeps). Like Parse
// (xml_parser.h) it reads nothing outside the document and knows no entity
// but the five predefined ones. xml_plain_parser_test.cpp holds it to
// Parse's calls on the same documents.
#pragma once

#include "filmfiles/xml_events.h"

namespace xmlio {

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

}  // namespace xmlio
