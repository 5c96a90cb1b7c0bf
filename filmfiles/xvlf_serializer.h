// The XML film-list file: FilmList / List / Columns / Column / Items / Item /
// Field, MajorVersion "2", MinorVersion "1", UTF-8, CR LF line ends.
#pragma once

#include "filmfiles/filmlist_serializer.h"

class TFilmListXMLSerialiazerV2_1 : public TFilmListSerialiazer {
 public:
  std::unique_ptr<TVTLists> Load(const std::string& fileName) override;
  void Save(const std::string& fileName, const TVTLists& lists) override;
};
