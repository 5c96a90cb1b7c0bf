#include "platform/atomic_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/errors.h"
#include "platform/fd_io.h"
#include "platform/signal_cleanup.h"
#include "platform/temp_files.h"

namespace {

constexpr size_t kWriteBuffer = 1 << 20;
// Past this many bytes since the last sync was asked for, a temporary file
// is synced again on a thread of its own: the sync before the rename then
// waits for the bytes of the last window, not for the disk to take the
// whole file (on a disk that keeps a write cache, most of the cost). A
// window bounds how many syncs a slow writer makes.
constexpr uint64_t kSyncWindow = 8 << 20;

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
