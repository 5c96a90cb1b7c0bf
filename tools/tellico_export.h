// A film list as a Tellico data file, for collectors who keep their films in
// Tellico: a zip holding `tellico.xml` (syntax version 11), one video
// collection (type 3) titled by the list's name (several lists: the first
// one's name, the entries of all in the one collection).
//
// Each top-level row is one entry; its child rows (further discs, at any
// depth) are the rows of the entry's table field `disc` (signature, disc
// type). The standard video fields are declared by `<field
// name="_default"/>` and filled where one fits: title, medium ("DVD"),
// studio (the company), language (split at commas), audio-track (the codecs
// of the audio remark; "DD" as "Dolby Digital"), aspect-ratio (a ratio such
// as "16:9" in the video remark), format (PAL, NTSC or SECAM when the video
// remark says so), plot (the description). Fields of the collection's own,
// declared with Russian titles, hold the rest: origtitle, signature,
// disc-type, translator (several, split at commas), kind, disc (the table).
//
// Columns are found by the names the converter gives them, or by the
// converter's cells where those are unnamed (kind is cell 17). Texts are
// UTF-8, escaped by libxml2 (xmlio::Writer); control characters XML cannot
// carry become blanks. The XML is stored in the zip, not deflated, and
// streams into it as it is written. Rows stream: memory holds one entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

namespace vlftool {

// A writer of a Tellico file at `path`; the file appears at Commit() (the
// archive is built beside it and renamed over it), an earlier file of that
// name stays as it was on failure. Throws VeskError.
std::unique_ptr<filmfiles::FilmListWriter> OpenTellicoWriter(const std::string& path,
                                                             const std::string& author,
                                                             int32_t list_count);

}  // namespace vlftool
