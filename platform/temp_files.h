// Temporary files without a name, for bytes held for a while, and the
// spooling of a stream into one.
#pragma once

#include <string>

// A read-write file without a name in TMPDIR (else /tmp), for bytes held
// for a while: nothing of it is left behind, whatever ends the process
// (O_TMPFILE; where the filesystem has no such files, one whose name is
// removed as soon as it is made). Throws "Cannot create a temporary file in
// TMPDIR=<folder>: <reason>" (VeskError::File() names TMPDIR and its value).
int UnnamedTemporaryFile();

// The same without throwing: -1 with errno set when none can be made, for a
// caller that can hold the bytes elsewhere.
int OpenUnnamedTemporaryFile();

// Copies standard input (or any descriptor) into a temporary file that has
// no name and returns it positioned at its start, so that input from a pipe
// can be read twice. Throws as UnnamedTemporaryFile does, and a read error
// naming `name`.
int SpoolToTemporaryFile(int in_fd, const std::string& name);
