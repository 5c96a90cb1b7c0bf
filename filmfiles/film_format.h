// Film-list files and their formats: which format a file's first bytes
// show, which format a file to be written gets, and the serializer and the
// writer of each format. The converter and vlftool choose through here
// (vlftool's tools/film_source reads the first bytes once and asks here), so
// a new format is added in this one place (and its serializer).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filmfiles/filmlist_serializer.h"
#include "filmfiles/filmlist_writer.h"
#include "model/vtlist.h"

namespace filmfiles {

enum class FileFormat { kBinary, kXml };

// The first byte that is not a blank (space, tab, CR, LF) after an optional
// UTF-8 byte-order mark, or -1 when there is none: what formats are told
// apart by (vlftool also reads JSON, which starts with '{').
int FirstSignificantByte(std::string_view head);

// The format of a file from its first bytes: XML when the first byte that is
// not a blank (space, tab, CR, LF) after an optional UTF-8 byte-order mark is
// '<', or when the file starts as UTF-16 does (a byte-order mark FF FE or
// FE FF, or '<' as two bytes); binary otherwise, also for an empty or
// all-blank head.
FileFormat DetectFormat(std::string_view head);

// The file-name extension of the format: ".vlf" or ".xvlf".
std::string_view Extension(FileFormat format);

// The format an output file gets from its name: XML when it ends in ".xvlf"
// in any letter case, binary otherwise.
FileFormat FormatForOutputName(std::string_view path);

// A fresh serializer of the format.
std::unique_ptr<TFilmListSerialiazer> MakeSerializer(FileFormat format);

// A writer of the format that streams rows into `path` (see
// filmlist_writer.h), for a film list of `list_count` lists by `author`.
// `hold_direct`: standard output or a device gets the bytes at Commit(), so
// lists of unknown row count can go there too (AtomicFileWriter).
std::unique_ptr<FilmListWriter> OpenFilmListWriter(FileFormat format, const std::string& path,
                                                   const std::string& author, int32_t list_count,
                                                   bool hold_direct = false);

// Checks that the first bytes of a file taken for a binary film list (named
// `path` in the error) start with the format's signature "vlf v2.1": throws
// NotAFilmList for anything else (a program, a CSV file, an empty file),
// UnsupportedVersion for "vlf v<other>". A file shorter than the signature
// whose bytes begin it is left to the reader, which reports it damaged. (The
// serializer's Load, as specified, skips the signature unread; the readers
// of vlftool check it first.)
void CheckBinarySignature(std::string_view head, const std::string& path);

}  // namespace filmfiles
