#include "platform/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>

namespace {

// The handler may only use async-signal-safe calls, so the names live in
// fixed buffers that are filled before a slot is marked in use.
struct CleanupSlot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};
CleanupSlot g_cleanup[4];

extern "C" void RemoveTemporaryFilesAndDie(int sig) {
  for (CleanupSlot& slot : g_cleanup)
    if (slot.used) unlink(slot.path);
  // SA_RESETHAND restored the default action; the signal is blocked until
  // the handler returns, then ends the process as it would have.
  raise(sig);
}

void InstallCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    // An ignored signal (nohup) stays ignored; a handler of the embedding
    // program is left alone.
    if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryFilesAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(sig, &action, nullptr);
  }
}

}  // namespace

int RegisterCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallCleanupHandlers();
  for (int i = 0; i < static_cast<int>(std::size(g_cleanup)); ++i) {
    CleanupSlot& slot = g_cleanup[i];
    if (slot.used) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.used = 1;
    return i;
  }
  return -1;
}

void UnregisterCleanup(int& slot) {
  if (slot < 0) return;
  g_cleanup[slot].used = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  slot = -1;
}

DeferredSignals::DeferredSignals() {
  sigset_t block;
  sigemptyset(&block);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old_);
}

DeferredSignals::~DeferredSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
