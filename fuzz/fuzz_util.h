// Shared by the fuzz targets: hands fuzzer bytes to readers that open files,
// and the sample dictionaries the converter targets analyse with.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/langs.h"

namespace fuzz {

// The bytes as an anonymous in-memory file, reachable by path while the
// object lives; nothing touches the disk.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    size_t done = 0;
    while (fd_ >= 0 && done < size) {
      const ssize_t n = write(fd_, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  ~MemFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The shipped sample dictionaries, read from the source tree, so that
// fuzzed descriptions can hit languages, translators and companies,
// including the overlapping names ("Alfa" inside "Alfa Pictures").
inline std::unique_ptr<TLangs> SampleLangs() {
  const std::string dir = VESK_SAMPLES_DIR;
  return std::make_unique<TLangs>(
      DictionaryPaths{dir + "/langs.txt", dir + "/Transl.txt", dir + "/manuf.txt"});
}

// Stops the run as a fault (the fuzzer and the replay both report it).
[[noreturn]] inline void Fail() { __builtin_trap(); }

}  // namespace fuzz
