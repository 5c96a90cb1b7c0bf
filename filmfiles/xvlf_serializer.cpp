#include "filmfiles/xvlf_serializer.h"

#include "platform/errors.h"

// Placeholder until the XML format is in.
std::unique_ptr<TVTLists> TFilmListXMLSerialiazerV2_1::Load(const std::string&) {
  throw VeskError("NotImplemented", "XML film-list files are not supported yet");
}
void TFilmListXMLSerialiazerV2_1::Save(const std::string&, const TVTLists&) {
  throw VeskError("NotImplemented", "XML film-list files are not supported yet");
}
