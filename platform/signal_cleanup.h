// Named temporary files removed when SIGINT, SIGTERM or SIGHUP ends the run,
// and those signals held back while a file is neither old nor new.
#pragma once

#include <signal.h>

#include <string>

// Marks `path` for removal should SIGINT, SIGTERM or SIGHUP end the process
// (the handlers are installed on first use, except for a signal that is
// ignored or has a handler of the embedding program). Returns the slot to
// give back to UnregisterCleanup; -1 when none is free or the name is too
// long, in which case the file is only removed by the normal paths.
int RegisterCleanup(const std::string& path);

// Forgets the file of `slot` (once it is renamed or removed) and sets `slot`
// to -1; nothing for -1.
void UnregisterCleanup(int& slot);

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread while it lives;
// one that came meanwhile is delivered when it ends.
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  sigset_t old_;
};
