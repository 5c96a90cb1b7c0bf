// The film-list file interface: read a film list from a file, write one to a
// file. TFilmListSerialiazerV2_1 is the binary "vlf v2.1" format,
// TFilmListXMLSerialiazerV2_1 the XML format. A serializer holds nothing
// between calls except its progress handler and serves any number of calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/vtlist.h"

class TFilmListSerialiazer {
 public:
  virtual ~TFilmListSerialiazer() = default;

  // Reads a whole film list; the result belongs to the caller. Throws
  // VeskError (platform/errors.h) when the file cannot be read or is damaged;
  // no partial film list escapes.
  virtual std::unique_ptr<TVTLists> Load(const std::string& fileName) = 0;

  // Writes the whole film list, atomically: the file appears complete or an
  // earlier file of that name stays untouched. Throws VeskError on failure.
  virtual void Save(const std::string& fileName, const TVTLists& lists) = 0;

  // Optional progress handler; only the binary Load calls it (see there).
  std::function<void(int32_t)> OnProgress;
};
