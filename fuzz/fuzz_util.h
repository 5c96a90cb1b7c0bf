// Shared by the fuzz targets: hands fuzzer bytes to readers that open files,
// and the sample dictionaries the converter targets analyse with.
#pragma once

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/dictionary.h"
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
  return TLangs::FromTexts(ReadDictionaryFile(dir + "/langs.txt").text,
                           ReadDictionaryFile(dir + "/Transl.txt").text,
                           ReadDictionaryFile(dir + "/manuf.txt").text);
}

// Stops the run as a fault (the fuzzer and the replay both report it).
[[noreturn]] inline void Fail() { __builtin_trap(); }

// A time limit per input in proportion to its size, which libFuzzer's fixed
// -timeout cannot give: a reader that is quadratic on some shape of input
// stays under any fixed limit on small inputs and over it only where the
// fuzzer rarely goes. Off unless the environment holds
// VESK_FUZZ_TIME_BUDGET="A+B": A milliseconds plus B milliseconds per MiB of
// input, of the CPU time of the calling thread (so a loaded machine does not
// count). An input that takes longer is reported and stops the run as a
// fault. Declare one at the top of the target: the check runs when it ends.
class TimeBudget {
 public:
  explicit TimeBudget(size_t size) : size_(size), start_(Now()) {}
  ~TimeBudget() {
    const Limit& limit = Configured();
    if (!limit.on) return;
    const double spent_ms = (Now() - start_) * 1e3;
    const double budget_ms = limit.base_ms + limit.per_mib_ms * static_cast<double>(size_) / (1 << 20);
    if (spent_ms <= budget_ms) return;
    std::fprintf(stderr, "==%d== slow input: %zu bytes took %.0f ms of CPU, budget %.0f ms\n",
                 static_cast<int>(getpid()), size_, spent_ms, budget_ms);
    Fail();
  }
  TimeBudget(const TimeBudget&) = delete;
  TimeBudget& operator=(const TimeBudget&) = delete;

 private:
  struct Limit {
    bool on = false;
    double base_ms = 0;
    double per_mib_ms = 0;
  };
  static const Limit& Configured() {
    static const Limit limit = [] {
      Limit l;
      const char* text = std::getenv("VESK_FUZZ_TIME_BUDGET");
      if (text != nullptr && std::sscanf(text, "%lf+%lf", &l.base_ms, &l.per_mib_ms) == 2)
        l.on = true;
      return l;
    }();
    return limit;
  }
  static double Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  size_t size_;
  double start_;
};

}  // namespace fuzz
