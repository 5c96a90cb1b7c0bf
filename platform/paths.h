// Where the program lives and what lies on disk.
#pragma once

#include <string>

// Folder of the running executable, with its trailing '/'.
std::string ExecutableDir();

// True when `path` names an existing regular file (a folder does not count).
bool IsRegularFile(const std::string& path);
