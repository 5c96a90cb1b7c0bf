// Progress of a long command for the person at the terminal: "N of M rows"
// on standard error, shown only once a command has run a second, only when
// standard error is a terminal, never with -q; redrawn at most ten times a
// second. The row loops of the commands count their rows here; counting
// costs an increment and, every few thousand rows, a look at the clock.
#pragma once

#include <cstdint>

class TVTLists;

namespace vlftool::progress {

// Called once by main(): whether progress may be shown at all.
void Enable(bool on);
// The number of rows the current stage goes through (0: not known); counting
// starts again from 0.
void SetTotal(int64_t rows);
// The rows of `lists` at any depth, for SetTotal.
int64_t CountRows(const TVTLists& lists);

namespace detail {
extern int64_t rows_done;
void Tick();
}  // namespace detail

// One more row done.
inline void Row() {
  if ((++detail::rows_done & 4095) == 0) detail::Tick();
}

// Clears the progress line, if one is shown (before any other output on
// standard error, and at the end).
void Clear();

}  // namespace vlftool::progress
