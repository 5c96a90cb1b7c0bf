/*
 * Asks the system about folders and files and turns a failure into a plain value: "./" for a
 * folder, false or nullopt for a file. Folders end in '/', so PathInFolder can join by mere
 * concatenation.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

std::string ExecutableDir() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return "./";
    // readlink neither ends the text with a NUL nor reports a cut one, so a completely filled
    // buffer may hold only part of the path and is doubled.
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      return path.substr(0, path.rfind('/') + 1);
    }
    buf.resize(buf.size() * 2);
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentDir() {
  std::vector<char> buf(PATH_MAX);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "./";
    buf.resize(buf.size() * 2);
  }
  std::string dir(buf.data());
  // The root folder is already "/" and gets no second slash.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string PathInFolder(const std::string& folder, const std::string& name, FullPaths full_paths) {
  if (full_paths == FullPaths::kKept && !name.empty() && name.front() == '/') return name;
  return folder + name;
}

std::optional<FileId> FileIdOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> FileIdOfDescriptor(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}
