/*
 * Counts rows and redraws one status line in place on standard error. Enable starts the clock,
 * SetTotal begins a stage, and every 4096th row reaches Tick, which draws if enough time has
 * passed. The state is plain variables without locks, so the calls belong on one thread.
 */
#include "tools/progress.h"

#include <time.h>

#include <cstdio>
#include <string>

#include "model/vtlist.h"
#include "platform/console.h"
#include "platform/i18n.h"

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
  // Signed, so that short numbers skip the loop: two digits give -1. For 1234567, i is 4, then 1.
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
  // start_ms is kept, so a later stage can draw at its first Tick.
  detail::rows_done = 0;
}

int64_t CountRows(const TVTLists& lists) {
  int64_t rows = 0;
  for (int32_t l = 0; l < lists.ListCount(); ++l)
    ForEachRowPreOrder(*lists.GetList(l), [&](const TvtRow&, int32_t) { ++rows; });
  return rows;
}

void detail::Tick() {
  if (!enabled) return;
  const int64_t now = NowMs();
  if (now - start_ms < 1000 || now - last_draw_ms < 100) return;
  last_draw_ms = now;
  // Erasing first keeps the tail of a longer line from showing after a shorter one.
  std::string line = "\r\x1b[K";
  line += total > 0 ? i18n::Fill(TrN("%s of %s row", "%s of %s rows",
                                     static_cast<unsigned long>(total)),
                                 {Grouped(rows_done), Grouped(total)})
                    : i18n::Fill(TrN("%s row", "%s rows", static_cast<unsigned long>(rows_done)),
                                 {Grouped(rows_done)});
  static const Console console(stderr);
  line = console.EncodeUtf8(line);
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
