// Where the program lives and what lies on disk.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Folder of the running executable, with its trailing '/'.
std::string ExecutableDir();

// True when `path` names an existing regular file (a folder does not count).
bool IsRegularFile(const std::string& path);

// The current folder, with its trailing '/' ("./" when it cannot be told).
std::string CurrentDir();

// How a name read from a settings file that is itself a full path ("/...")
// is taken: kept as it is, or appended to the folder like any other name (as
// the classic layout always did, so "/x" beside "/app/" is "/app//x").
enum class FullPaths { kKept, kAppended };
// The file a name from a settings file leads to: `folder` (empty, or ending
// in '/') followed by `name`, except a full path under FullPaths::kKept. An
// empty name gives the folder itself.
std::string PathInFolder(const std::string& folder, const std::string& name, FullPaths full_paths);

// What makes a file itself, whatever the names and links that lead to it.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};
// The file `path` leads to (symbolic links followed); none when it does not
// exist or cannot be looked at.
std::optional<FileId> FileIdOf(const std::string& path);
// The file an open descriptor refers to; none for a terminal, pipe or
// socket, which nothing can overwrite.
std::optional<FileId> FileIdOfDescriptor(int fd);
