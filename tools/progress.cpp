#include "tools/progress.h"

#include <time.h>

#include <cstdio>
#include <string>

namespace vlftool::progress {

namespace detail {
int64_t rows_done = 0;
}

namespace {

bool enabled = false;
int64_t total = 0;
int64_t start_ms = 0;
int64_t last_draw_ms = 0;
bool shown = false;

int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// 1234567 as "1,234,567": a count read at a glance.
std::string Grouped(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, ",");
  return digits;
}

}  // namespace

void Enable(bool on) {
  enabled = on;
  start_ms = NowMs();
}

void SetTotal(int64_t rows) {
  total = rows;
  detail::rows_done = 0;
}

void detail::Tick() {
  if (!enabled) return;
  const int64_t now = NowMs();
  if (now - start_ms < 1000 || now - last_draw_ms < 100) return;
  last_draw_ms = now;
  std::string line = "\r\x1b[K" + Grouped(rows_done);
  line += total > 0 ? " of " + Grouped(total) + " rows" : " rows";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown = true;
}

void Clear() {
  if (!shown) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown = false;
}

}  // namespace vlftool::progress
