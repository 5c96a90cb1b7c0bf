#include "platform/filestream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/i18n.h"

namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr size_t kWriteBuffer = 1 << 20;
// Past this many bytes since the last sync was asked for, a temporary file
// is synced again on a thread of its own: the sync before the rename then
// waits for the bytes of the last window, not for the disk to take the
// whole file (on a disk that keeps a write cache, most of the cost). A
// window bounds how many syncs a slow writer makes.
constexpr uint64_t kSyncWindow = 8 << 20;

// read() that retries after signals; returns bytes read or -1.
ssize_t ReadSome(int fd, char* out, size_t n) {
  for (;;) {
    const ssize_t r = read(fd, out, n);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Writes all of [data, data + n) at the current position; false with errno
// set on failure.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The same at `offset`, the current position unchanged.
bool WriteAllAt(int fd, const char* data, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t w = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

// --- Removing named temporary files when a signal ends the run ---------------
//
// The handler may only use async-signal-safe calls, so the names live in
// fixed buffers that are filled before a slot is marked in use.

struct CleanupSlot {
  volatile sig_atomic_t used = 0;
  char path[PATH_MAX] = {};
};
CleanupSlot g_cleanup[8];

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

// A slot whose file the handler removes; -1 when none is free or the name is
// too long (the file is then only removed by the normal paths).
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

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread while it lives;
// one that came meanwhile is delivered when it ends.
class DeferredSignals {
 public:
  DeferredSignals() {
    sigset_t block;
    sigemptyset(&block);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old_);
  }
  ~DeferredSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  sigset_t old_;
};

// --- Names --------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (the path itself when it is no
// link or does not exist). Throws when the chain is too long.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) throw CannotCreateFile(path, errno);
    target.resize(static_cast<size_t>(n));
    current = target.front() == '/' ? target : FolderOf(current) + "/" + target;
  }
  throw CannotCreateFile(path, ELOOP);
}

// A short hidden name in `folder` for a temporary file: the target's own
// name may already use all 255 bytes a name can have.
std::string TemporaryName(const std::string& folder, const std::string& base) {
  return folder + "/." + base.substr(0, 32) + ".tmp-XXXXXX";
}

// Fills the X's of a name template with random letters.
void Randomize(std::string& name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  static uint64_t state = 0;
  state = state * 6364136223846793005ULL + static_cast<uint64_t>(ts.tv_nsec) +
          static_cast<uint64_t>(getpid()) + 1442695040888963407ULL;
  uint64_t bits = state;
  for (size_t i = name.size(); i > 0 && name[i - 1] == 'X'; --i) {
    name[i - 1] = kLetters[bits % 62];
    bits = bits / 62 ^ (state >> 17);
  }
}

void SyncFolder(const std::string& folder) {
  // Makes the rename itself durable; a folder that cannot be synced (some
  // filesystems refuse) leaves the data written all the same.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

int OpenRegularFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw CannotOpenFile(path, errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    throw CannotOpenFile(path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) throw CannotOpenFile(path, EISDIR);
    throw CannotOpenFile(path, kNotRegularFile);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool IsUtf8File(int fd, const std::string& name) {
  cp::Utf8Scanner scanner;
  // Not cleared first: a small file touches only the pages it is read into.
  const std::unique_ptr<char[]> buf(new char[kReadChunk]);
  for (;;) {
    const ssize_t n = ReadSome(fd, buf.get(), kReadChunk);
    if (n < 0) throw CannotReadFile(name, errno);
    if (n == 0) break;
    const std::string_view piece(buf.get(), static_cast<size_t>(n));
    const size_t stop = piece.find('\x1A');
    scanner.Feed(piece.substr(0, stop));
    // A CP1251 text is told apart by its first letters; the rest of the
    // file need not be read.
    if (stop != std::string_view::npos || scanner.Refuted()) break;
  }
  if (lseek(fd, 0, SEEK_SET) != 0) throw CannotReadFile(name, errno);
  return scanner.IsUtf8Text();
}

namespace {

std::string TemporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

// A read-write file without a name in TMPDIR (else /tmp); -1 with errno set
// when none can be made.
int OpenUnnamedTemporaryFile() {
  const std::string folder = TemporaryFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // The filesystem has no unnamed files: the name goes at once.
    std::string templ = folder + "/.vesk-XXXXXX";
    fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd >= 0) unlink(templ.c_str());
  }
  return fd;
}

}  // namespace

int UnnamedTemporaryFile() {
  const int fd = OpenUnnamedTemporaryFile();
  if (fd >= 0) return fd;
  const int err = errno;
  const char* env = std::getenv("TMPDIR");
  const std::string folder =
      env != nullptr && *env != '\0' ? "TMPDIR=" + std::string(env) : TemporaryFolder();
  VeskError e(ErrorKind::kFileCreate, "Cannot create a temporary file in " + folder + ": " +
                                          std::strerror(err));
  e.About(folder, i18n::Fill(Tr("cannot create a temporary file: %s"), {i18n::SystemReason(err)}));
  throw e;
}

RemovedOnSignal::RemovedOnSignal(const std::string& path) : slot_(RegisterCleanup(path)) {}

RemovedOnSignal::~RemovedOnSignal() { UnregisterCleanup(slot_); }

int SpoolToTemporaryFile(int in_fd, const std::string& name) {
  const int fd = UnnamedTemporaryFile();
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ReadSome(in_fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 || !WriteAll(fd, buf.data(), static_cast<size_t>(n))) {
      const int err = errno;
      close(fd);
      throw CannotReadFile(name, err);
    }
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    const int err = errno;
    close(fd);
    throw CannotReadFile(name, err);
  }
  return fd;
}

// ------------------------------------------------------------- ReadWholeFile

std::string ReadWholeFile(const std::string& path) {
  const int fd = OpenRegularFile(path);
  struct stat st {};
  std::string data;
  if (fstat(fd, &st) == 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ReadSome(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      const int err = errno;
      close(fd);
      throw CannotReadFile(path, err);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return data;
}

// ---------------------------------------------------------------- FileReader

FileReader::FileReader(const std::string& path) : path_(path) {
  fd_ = OpenRegularFile(path);
  struct stat st {};
  fstat(fd_, &st);
  size_ = static_cast<uint64_t>(st.st_size);
  // No more buffer than the file needs: small files are read often (and
  // Read never asks for more than the size found here).
  buf_.resize(static_cast<size_t>(std::clamp<uint64_t>(size_, 1, kReadChunk)));
}

FileReader::~FileReader() {
  if (fd_ >= 0) close(fd_);
}

bool FileReader::Skip(uint64_t n) {
  if (n > Remaining()) return false;
  const size_t buffered = std::min<uint64_t>(n, buf_len_ - buf_pos_);
  buf_pos_ += buffered;
  offset_ += buffered;
  n -= buffered;
  if (n > 0) {
    // Beyond the buffer: move the descriptor and start the buffer afresh.
    if (lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) throw CannotReadFile(path_, errno);
    offset_ += n;
    buf_pos_ = buf_len_ = 0;
  }
  return true;
}

void FileReader::Rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) throw CannotReadFile(path_, errno);
  offset_ = 0;
  buf_pos_ = buf_len_ = 0;
}

void FileReader::Fill() {
  const ssize_t n = ReadSome(fd_, buf_.data(), buf_.size());
  if (n < 0) throw CannotReadFile(path_, errno);
  // A file that shrank under us ends early; Read() reports it as short data.
  if (n == 0) size_ = offset_;
  buf_pos_ = 0;
  buf_len_ = static_cast<size_t>(n);
}

bool FileReader::Read(void* out, size_t n) {
  if (n > Remaining()) return false;
  char* dst = static_cast<char*>(out);
  while (n > 0) {
    if (buf_pos_ == buf_len_) {
      Fill();
      if (buf_len_ == 0) return false;
    }
    const size_t take = std::min(n, buf_len_ - buf_pos_);
    std::memcpy(dst, buf_.data() + buf_pos_, take);
    buf_pos_ += take;
    offset_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

bool FileReader::ReadInto(std::string& out, size_t n) {
  if (n > Remaining()) return false;
  const size_t old = out.size();
  out.resize(old + n);
  if (!Read(out.data() + old, n)) {
    out.resize(old);
    return false;
  }
  return true;
}

// ---------------------------------------------------------- AtomicFileWriter

// One sync at a time, of whatever was written when it starts; asking while
// one runs makes one more after it. A failed sync is kept and reported by
// Error(): the system reports a failure to one sync only, so the sync at
// Commit() could succeed after one here failed.
class AtomicFileWriter::SyncBehind {
 public:
  explicit SyncBehind(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~SyncBehind() { Stop(); }
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;

  // Syncs the first `bytes` of the file (all written when asking).
  void Ask(uint64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      asked_ = bytes;
    }
    changed_.notify_one();
  }
  // The errno of the first failed sync, or 0.
  int Error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // Waits for a sync under way (the descriptor stays the caller's).
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || asked_ > synced_; });
      if (stop_) return;
      const uint64_t bytes = asked_;
      lock.unlock();
      const int err = fdatasync(fd_) == 0 ? 0 : errno;
      // Synced pages are dropped from the cache: the writer goes on in the
      // memory they leave rather than taking fresh memory for every page of
      // the file, and a large output does not push other files out of the
      // cache. The first window stays: counts are patched into a file's head.
      if (err == 0 && synced_ != 0)
        posix_fadvise(fd_, static_cast<off_t>(synced_), static_cast<off_t>(bytes - synced_),
                      POSIX_FADV_DONTNEED);
      lock.lock();
      if (error_ == 0) error_ = err;
      synced_ = bytes;
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t asked_ = 0;   // bytes to sync
  uint64_t synced_ = 0;  // bytes synced (or tried)
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;  // last: starts once the rest is made
};

AtomicFileWriter::AtomicFileWriter(const std::string& path, bool hold_direct)
    : path_(path), buf_(kWriteBuffer) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    own_fd_ = false;
    mode_ = Mode::kDirect;
    HoldDirect(hold_direct);
    return;
  }
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  if (!exists || S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
    // A dangling link names the file to create. (/dev/stdout and other
    // links of /proc are opened by the kernel as they stand.)
    target_ = exists ? path : FollowLinks(path);
  } else {
    // A regular file, perhaps behind links: its own folder gets the
    // temporary file, so that the rename replaces it and not the link.
    struct stat lst {};
    target_ = path;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
      char* real = realpath(path.c_str(), nullptr);
      if (real == nullptr) throw CannotCreateFile(path, errno);
      target_ = real;
      free(real);
    }
  }
  if (exists && S_ISDIR(st.st_mode)) throw CannotCreateFile(path, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A device, FIFO or socket is what the user wants the bytes sent to.
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw CannotOpenFile(path, errno);
    mode_ = Mode::kDirect;
    HoldDirect(hold_direct);
    return;
  }
  if (exists && access(target_.c_str(), W_OK) != 0) throw CannotOpenFile(path, errno);

  const std::string folder = FolderOf(target_);
  // An unnamed file would only meet a name the folder cannot hold at the
  // very end; say so before anything is written.
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (BaseOf(target_).size() > static_cast<size_t>(name_max > 0 ? name_max : NAME_MAX))
    throw CannotCreateFile(path, ENAMETOOLONG);
  const mode_t mode = exists ? (st.st_mode & 07777) : CreationMode();
  // Read as well as written: Widen() moves bytes already written.
  fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  int err = errno;
  if (fd_ < 0 && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)) {
    // The filesystem has no unnamed files: a named one, removed on failure
    // and on the usual signals.
    temp_path_ = TemporaryName(folder, BaseOf(target_));
    fd_ = mkostemp(temp_path_.data(), O_CLOEXEC);
    err = errno;
    if (fd_ >= 0) cleanup_slot_ = RegisterCleanup(temp_path_);
    else temp_path_.clear();
  }
  if (fd_ < 0) {
    if (!exists) throw CannotCreateFile(path, err);
    // No temporary file beside a writable file (a read-only folder): the
    // file itself is rewritten at Commit().
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw CannotOpenFile(path, errno);
    mode_ = Mode::kInPlace;
    return;
  }
  // The new file keeps what the replaced one had: mode and, where allowed,
  // owner. Unnamed and mkstemp files start private.
  fchmod(fd_, mode);
  if (exists && geteuid() == 0 && fchown(fd_, st.st_uid, st.st_gid) == 0) fchmod(fd_, mode);
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::HoldDirect(bool hold) {
  hold_ = hold;
  if (hold_) spool_fd_ = OpenUnnamedTemporaryFile();  // -1: held in memory
}

void AtomicFileWriter::Discard() {
  sync_behind_.reset();  // before its descriptor goes
  if (fd_ >= 0 && own_fd_) close(fd_);
  fd_ = -1;
  if (spool_fd_ >= 0) close(spool_fd_);
  spool_fd_ = -1;
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  UnregisterCleanup(cleanup_slot_);
}

void AtomicFileWriter::Flush() {
  if (buf_len_ == 0) return;
  Send(buf_.data(), buf_len_);
  buf_len_ = 0;
}

void AtomicFileWriter::Send(const char* data, size_t n) {
  if (mode_ == Mode::kInPlace || (hold_ && spool_fd_ < 0)) {
    held_.append(data, n);
  } else if (!WriteAll(hold_ ? spool_fd_ : fd_, data, n)) {
    throw CannotWriteFile(path_, errno);
  }
  flushed_ += n;
  if (mode_ == Mode::kReplace && flushed_ - sync_asked_ >= kSyncWindow) {
    sync_asked_ = flushed_;
    if (!sync_behind_ && !no_sync_thread_) {
      try {
        sync_behind_ = std::make_unique<SyncBehind>(fd_);
      } catch (const std::system_error&) {
        // No thread to be had: the sync at Commit() takes the whole file.
        no_sync_thread_ = true;
      }
    }
    if (!sync_behind_) return;
    if (const int err = sync_behind_->Error()) throw CannotWriteFile(path_, err);
    sync_behind_->Ask(flushed_);
  }
}

void AtomicFileWriter::Patch(uint64_t offset, std::string_view bytes) {
  if (offset + bytes.size() > Position())
    throw std::logic_error("AtomicFileWriter::Patch past the bytes written");
  // Refused even while the bytes are still in the buffer, so that a writer
  // does not work on small outputs only.
  if (mode_ == Mode::kDirect && !hold_)
    throw std::logic_error("AtomicFileWriter::Patch on a target written directly");
  // The part still in the buffer.
  if (offset + bytes.size() > flushed_) {
    const uint64_t from = std::max(offset, flushed_);
    std::memcpy(buf_.data() + (from - flushed_), bytes.data() + (from - offset),
                static_cast<size_t>(offset + bytes.size() - from));
    bytes = bytes.substr(0, static_cast<size_t>(from - offset));
  }
  if (bytes.empty()) return;
  // The part that left it.
  if (mode_ == Mode::kInPlace || (hold_ && spool_fd_ < 0)) {
    held_.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    return;
  }
  if (!WriteAllAt(hold_ ? spool_fd_ : fd_, bytes.data(), bytes.size(), offset))
    throw CannotWriteFile(path_, errno);
}

void AtomicFileWriter::Widen(const std::vector<Widening>& widenings) {
  if (!Patchable()) throw std::logic_error("AtomicFileWriter::Widen on a target written directly");
  if (widenings.empty()) return;
  Flush();
  uint64_t growth = 0;
  for (const Widening& w : widenings) {
    if (w.offset + w.size > flushed_ || w.bytes.size() < w.size)
      throw std::logic_error("AtomicFileWriter::Widen past the bytes written");
    growth += w.bytes.size() - w.size;
  }
  const uint64_t total_growth = growth;
  if (mode_ == Mode::kInPlace || (hold_ && spool_fd_ < 0)) {
    for (auto w = widenings.rbegin(); w != widenings.rend(); ++w)
      held_.replace(static_cast<size_t>(w->offset), w->size, w->bytes);
    flushed_ += total_growth;
    return;
  }
  const int fd = hold_ ? spool_fd_ : fd_;
  const auto fail = [&] { throw CannotWriteFile(path_, errno != 0 ? errno : EIO); };
  const auto put = [&](const char* data, size_t n, uint64_t at) {
    if (!WriteAllAt(fd, data, n, at)) fail();
  };
  // From the end: each stretch after a widened place moves by the growth
  // of that place and all before it, last bytes first.
  uint64_t end = flushed_;
  for (auto w = widenings.rbegin(); w != widenings.rend(); ++w) {
    const uint64_t from = w->offset + w->size;
    for (uint64_t stop = end; stop > from;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf_.size(), stop - from));
      stop -= n;
      errno = 0;
      if (pread(fd, buf_.data(), n, static_cast<off_t>(stop)) != static_cast<ssize_t>(n)) fail();
      put(buf_.data(), n, stop + growth);
    }
    growth -= w->bytes.size() - w->size;
    put(w->bytes.data(), w->bytes.size(), w->offset + growth);
    end = w->offset;
  }
  flushed_ += total_growth;
  if (lseek(fd, static_cast<off_t>(flushed_), SEEK_SET) < 0) fail();
}

void AtomicFileWriter::SendHeld() {
  if (spool_fd_ < 0) {
    if (!WriteAll(fd_, held_.data(), held_.size())) throw CannotWriteFile(path_, errno);
    held_.clear();
    return;
  }
  if (lseek(spool_fd_, 0, SEEK_SET) != 0) throw CannotWriteFile(path_, errno);
  for (;;) {
    const ssize_t n = ReadSome(spool_fd_, buf_.data(), buf_.size());
    if (n < 0) throw CannotWriteFile(path_, errno);
    if (n == 0) break;
    if (!WriteAll(fd_, buf_.data(), static_cast<size_t>(n))) throw CannotWriteFile(path_, errno);
  }
}

void AtomicFileWriter::WriteOn(const void* data, size_t n) {
  const char* src = static_cast<const char*>(data);
  if (n >= buf_.size()) {
    // A long text goes as it is, not through the buffer.
    Flush();
    Send(src, n);
    return;
  }
  while (n > 0) {
    if (buf_len_ == buf_.size()) Flush();
    const size_t take = std::min(n, buf_.size() - buf_len_);
    std::memcpy(buf_.data() + buf_len_, src, take);
    buf_len_ += take;
    src += take;
    n -= take;
  }
}

void AtomicFileWriter::Commit() {
  Flush();
  if (mode_ == Mode::kDirect) {
    if (hold_) SendHeld();
    const int fd = std::exchange(fd_, -1);
    if (own_fd_ && close(fd) != 0 && errno != EINTR) throw CannotWriteFile(path_, errno);
    return;
  }
  auto fail = [&](int err) {
    Discard();
    return CannotWriteFile(path_, err);
  };
  if (mode_ == Mode::kInPlace) {
    // The file is neither the old one nor the new one while it is rewritten:
    // SIGINT, SIGTERM and SIGHUP wait until it is whole (and end the run
    // then). Only SIGKILL or a power loss can still leave it damaged.
    const DeferredSignals deferred;
    // Space first: a full disk then fails before a byte of the earlier file
    // changes (filesystems without fallocate go on and check every write).
    if (!held_.empty()) {
      const int r = posix_fallocate(fd_, 0, static_cast<off_t>(held_.size()));
      if (r != 0 && r != EOPNOTSUPP && r != EINVAL) throw fail(r);
    }
    if (lseek(fd_, 0, SEEK_SET) != 0 || !WriteAll(fd_, held_.data(), held_.size()) ||
        ftruncate(fd_, static_cast<off_t>(held_.size())) != 0 || fsync(fd_) != 0)
      throw fail(errno);
    if (close(std::exchange(fd_, -1)) != 0) throw fail(errno);
    return;
  }
  if (sync_behind_) {
    sync_behind_->Stop();
    if (const int err = sync_behind_->Error()) throw fail(err);
    sync_behind_.reset();
  }
  if (fsync(fd_) != 0) throw fail(errno);
  if (temp_path_.empty()) {
    // Give the unnamed file a short hidden name, then rename it over the
    // target (linkat cannot replace an existing name).
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    const std::string templ = TemporaryName(FolderOf(target_), BaseOf(target_));
    for (int attempt = 0; attempt < 100 && temp_path_.empty(); ++attempt) {
      std::string name = templ;
      Randomize(name);
      cleanup_slot_ = RegisterCleanup(name);
      bool linked = linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
      int err = errno;
      if (!linked && err != EEXIST) {
        // Without /proc: the descriptor itself (needs a capability).
        linked = linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
        if (!linked && errno == EEXIST) err = EEXIST;
      }
      if (linked) {
        temp_path_ = name;
        break;
      }
      UnregisterCleanup(cleanup_slot_);
      if (err != EEXIST) throw fail(err);
    }
    if (temp_path_.empty()) throw fail(EEXIST);
  }
  if (close(std::exchange(fd_, -1)) != 0) throw fail(errno);
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) throw fail(errno);
  temp_path_.clear();
  UnregisterCleanup(cleanup_slot_);
  SyncFolder(FolderOf(target_));
}

// ---------------------------------------------------------------- LineReader

LineReader::LineReader(const std::string& path) : path_(path), fd_(OpenRegularFile(path)) {}

LineReader LineReader::FromDescriptor(int fd, std::string name) {
  LineReader r;
  r.path_ = std::move(name);
  r.fd_ = fd;
  return r;
}

LineReader LineReader::FromText(std::string text) {
  LineReader r;
  const size_t eof = text.find('\x1A');
  if (eof != std::string::npos) text.resize(eof);
  r.buf_ = std::move(text);
  r.eof_ = true;
  return r;
}

LineReader::LineReader(LineReader&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      buf_(std::move(other.buf_)),
      pos_(other.pos_),
      eof_(other.eof_),
      decode_utf8_(other.decode_utf8_),
      decoded_(std::move(other.decoded_)),
      line_number_(other.line_number_),
      unmappable_(other.unmappable_),
      first_unmappable_line_(other.first_unmappable_line_),
      lines_past_end_(other.lines_past_end_),
      read_(other.read_) {}

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

bool LineReader::FillMore() {
  if (eof_) return false;
  // Drop what has been handed out, then append a chunk.
  buf_.erase(0, pos_);
  pos_ = 0;
  const size_t old = buf_.size();
  // Room for a chunk, or for the rest of a shorter file (and a byte to spare):
  // the room is cleared before it is read into, and a small file should not
  // pay for clearing a megabyte of fresh memory.
  size_t chunk = kReadChunk;
  struct stat st {};
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= read_) {
    constexpr uint64_t kLeast = 4096;
    chunk = static_cast<size_t>(std::clamp<uint64_t>(static_cast<uint64_t>(st.st_size) - read_ + 1,
                                                     kLeast, kReadChunk));
  }
  buf_.resize(old + chunk);
  const ssize_t n = ReadSome(fd_, buf_.data() + old, chunk);
  if (n < 0) {
    const int err = errno;
    buf_.resize(old);
    throw CannotReadFile(path_, err);
  }
  buf_.resize(old + static_cast<size_t>(n));
  read_ += static_cast<uint64_t>(n);
  const void* stop = n > 0 ? std::memchr(buf_.data() + old, 0x1A, static_cast<size_t>(n)) : nullptr;
  if (stop != nullptr) buf_.resize(static_cast<size_t>(static_cast<const char*>(stop) - buf_.data()));
  if (n == 0 || stop != nullptr) {
    eof_ = true;
    close(fd_);
    fd_ = -1;
  }
  return n > 0;
}

std::string_view LineReader::ReadLine() {
  std::string_view line = ReadRawLine();
  if (!decode_utf8_) return line;
  ++line_number_;
  if (line_number_ == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
  const size_t before = unmappable_;
  decoded_ = cp::Utf8ToCp1251(line, unmappable_);
  if (unmappable_ > before && first_unmappable_line_ == 0) first_unmappable_line_ = line_number_;
  return decoded_;
}

std::string_view LineReader::ReadRawLine() {
  size_t scan_from = pos_;
  for (;;) {
    const size_t nl = buf_.find('\n', scan_from);
    if (nl != std::string::npos) {
      std::string_view line(buf_.data() + pos_, nl - pos_);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (eof_) {
      if (pos_ == buf_.size()) ++lines_past_end_;
      std::string_view line(buf_.data() + pos_, buf_.size() - pos_);
      pos_ = buf_.size();
      return line;
    }
    const size_t pending = buf_.size() - pos_;
    FillMore();
    scan_from = pending;  // after FillMore the unread data starts at 0
  }
}

void LineReader::AppendLine(std::string& out) {
  if (decode_utf8_) {
    out.append(ReadLine());
    return;
  }
  // A line that has grown this long since its start leaves the buffer for
  // `out` before the next chunk is read.
  constexpr size_t kLongLine = kReadChunk / 2;
  const size_t start = out.size();  // of this line in `out`
  bool moved = false;  // part of the line is in `out`
  size_t scan_from = pos_;
  for (;;) {
    const size_t nl = buf_.find('\n', scan_from);
    if (nl != std::string::npos || eof_) {
      const size_t end = nl != std::string::npos ? nl : buf_.size();
      if (nl == std::string::npos && !moved && pos_ == buf_.size()) ++lines_past_end_;
      out.append(buf_, pos_, end - pos_);
      pos_ = nl != std::string::npos ? nl + 1 : buf_.size();
      if (nl != std::string::npos && out.size() > start && out.back() == '\r') out.pop_back();
      return;
    }
    if (buf_.size() - pos_ >= kLongLine) {
      const size_t part = buf_.size() - pos_;
      if (out.capacity() - out.size() < part) {
        // Room for the longest line the rest of the file can hold, up to a
        // bound (past it the line grows as strings do), so that what is
        // asked of the system stays reasonable.
        constexpr uint64_t kMostRoom = uint64_t{64} << 20;
        struct stat st {};
        const uint64_t size = fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        const uint64_t rest = size > read_ ? size - read_ : 0;
        out.reserve(out.size() + part + static_cast<size_t>(std::min(rest, kMostRoom)));
      }
      out.append(buf_, pos_, part);
      pos_ = buf_.size();
      moved = true;
    }
    const size_t pending = buf_.size() - pos_;
    FillMore();
    scan_from = pending;  // after FillMore the unread data starts at 0
  }
}

bool LineReader::AtEnd() {
  while (pos_ >= buf_.size()) {
    if (eof_) return true;
    FillMore();
  }
  return false;
}
