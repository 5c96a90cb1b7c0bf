#include "tools/parallel_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/errors.h"

namespace vlftool {

struct ParallelDeflate::Job {
  std::string text;
  std::vector<unsigned char> data;  // the chunk's deflate data, joinable unless last
  uint32_t adler = 1;               // of the text
  bool last = false;
  bool done = false;
  std::exception_ptr error;
};

namespace {

constexpr int kLevel = 6;  // libdeflate's default: about zlib's default ratio

[[noreturn]] void Fail() { throw VeskError(ErrorKind::kInternal, "Cannot compress the page's data"); }

}  // namespace

// A worker's compressor, and the decoder that finds the blocks of its output.
class ParallelDeflate::Deflater {
 public:
  Deflater() : compressor_(libdeflate_alloc_compressor(kLevel)) {
    if (compressor_ == nullptr || inflateInit2(&walk_, -MAX_WBITS) != Z_OK) {
      libdeflate_free_compressor(compressor_);
      throw VeskError(ErrorKind::kOutOfMemory, "Cannot compress the page's data: out of memory");
    }
  }
  ~Deflater() {
    inflateEnd(&walk_);
    libdeflate_free_compressor(compressor_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Run(Job& job) {
    const size_t bound = libdeflate_deflate_compress_bound(compressor_, job.text.size());
    job.data.resize(bound);
    const size_t size = libdeflate_deflate_compress(compressor_, job.text.data(), job.text.size(),
                                                    job.data.data(), bound);
    if (size == 0) Fail();
    job.data.resize(size);
    job.adler = libdeflate_adler32(1, job.text.data(), job.text.size());
    if (!job.last) Join(job.data);
  }

 private:
  // Makes the data's final block an ordinary one and ends the data on a
  // byte boundary (an empty stored block, as zlib's Z_SYNC_FLUSH writes), so
  // that the next chunk's data can follow it.
  void Join(std::vector<unsigned char>& data) {
    if (inflateReset(&walk_) != Z_OK) Fail();
    walk_.next_in = data.data();
    walk_.avail_in = static_cast<uInt>(data.size());
    // Bit positions, counted from the first byte's lowest bit as deflate
    // packs them: where the block being decoded started, and the end of
    // the final one. Inflate with Z_BLOCK stops at each block's end, saying
    // how many bits of the bytes it took are not used yet and whether the
    // block it ended was the final one.
    uint64_t header = 0;
    uint64_t end = 0;
    for (;;) {
      walk_.next_out = scratch_;
      walk_.avail_out = sizeof scratch_;
      if (inflate(&walk_, Z_BLOCK) != Z_OK) Fail();
      if ((walk_.data_type & 128) == 0) continue;
      const uint64_t at = uint64_t{walk_.total_in} * 8 - static_cast<unsigned>(walk_.data_type & 7);
      if (walk_.data_type & 64) {
        end = at;
        break;
      }
      header = at;
    }
    if (header >= end || (end + 7) / 8 > data.size()) Fail();
    data[header / 8] &= static_cast<unsigned char>(~(1u << (header % 8)));
    data.resize((end + 7) / 8);
    const unsigned used = end % 8;  // bits of the last byte
    if (used != 0) data.back() &= static_cast<unsigned char>((1u << used) - 1);
    // The stored block's three header bits (all zero) fit in the last
    // byte when at least three are free; else they begin or end in a new
    // byte. Then its zero length and that length's complement.
    if (used == 0 || used > 5) data.push_back(0);
    for (const unsigned char byte : {0x00, 0x00, 0xFF, 0xFF}) data.push_back(byte);
  }

  libdeflate_compressor* compressor_;
  z_stream walk_{};
  unsigned char scratch_[1 << 16];
};

struct ParallelDeflate::Pool {
  // Starts as many workers as it can of `count`: none where no thread can
  // be started, and then the calling thread does their work.
  explicit Pool(unsigned count) {
    try {
      for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
    }
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void Work() {
    std::unique_ptr<Deflater> deflater;
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(mutex);
        work.wait(lock, [this] { return stop || !waiting.empty(); });
        if (stop) return;
        job = waiting.front();
        waiting.pop_front();
      }
      try {
        if (!deflater) deflater = std::make_unique<Deflater>();
        deflater->Run(*job);
      } catch (...) {
        job->error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex);
        job->done = true;
      }
      done.notify_all();
    }
  }

  std::mutex mutex;
  std::condition_variable work;  // a job is waiting, or stop
  std::condition_variable done;  // a job is done
  std::deque<Job*> waiting;      // not started, oldest first
  std::deque<std::unique_ptr<Job>> order;  // every job not yet emitted, in order
  std::vector<std::unique_ptr<Job>> spare;  // emitted, kept for their buffers
  bool stop = false;
  std::vector<std::thread> threads;  // last: stopped and joined first
};

ParallelDeflate::ParallelDeflate(std::function<void(const unsigned char*, size_t)> emit,
                                 size_t chunk_bytes, unsigned threads)
    : emit_(std::move(emit)),
      chunk_bytes_(std::max<size_t>(chunk_bytes, 1)),
      threads_(threads != 0 ? threads : std::clamp(std::thread::hardware_concurrency(), 1u, 4u)),
      job_(std::make_unique<Job>()),
      text_(&job_->text) {}

ParallelDeflate::~ParallelDeflate() = default;

void ParallelDeflate::Submit(bool last) {
  job_->last = last;
  // All of it in one chunk: no thread is worth starting.
  if (!pool_ && !last) pool_ = std::make_unique<Pool>(threads_);
  if (!pool_ || pool_->threads.empty()) {
    if (!deflater_) deflater_ = std::make_unique<Deflater>();
    deflater_->Run(*job_);
    Emit(*job_);
    job_->text.clear();
    return;
  }
  std::unique_lock lock(pool_->mutex);
  pool_->waiting.push_back(job_.get());
  pool_->order.push_back(std::move(job_));
  pool_->work.notify_one();
  if (!pool_->spare.empty()) {
    job_ = std::move(pool_->spare.back());
    pool_->spare.pop_back();
  } else {
    job_ = std::make_unique<Job>();
  }
  text_ = &job_->text;
  // The oldest chunks go out as soon as they are done; a few are kept in
  // work so that every worker has the next one at hand, and no more, so
  // that memory holds a few chunks whatever the size of the text.
  const size_t in_flight = last ? 0 : 2 * size_t{threads_} + 1;
  while (!pool_->order.empty()) {
    Job& oldest = *pool_->order.front();
    if (!oldest.done) {
      if (pool_->order.size() <= in_flight) return;
      pool_->done.wait(lock, [&oldest] { return oldest.done; });
    }
    std::unique_ptr<Job> job = std::move(pool_->order.front());
    pool_->order.pop_front();
    lock.unlock();
    Emit(*job);
    job->text.clear();
    job->done = false;
    lock.lock();
    pool_->spare.push_back(std::move(job));
  }
}

void ParallelDeflate::Emit(Job& job) {
  if (job.error) std::rethrow_exception(job.error);
  if (!header_sent_) {
    // CMF: deflate with a 32 KB window; FLG: the default level, and the
    // check bits that make CMF * 256 + FLG a multiple of 31.
    static constexpr unsigned char kHeader[] = {0x78, 0x9C};
    emit_(kHeader, sizeof kHeader);
    header_sent_ = true;
  }
  emit_(job.data.data(), job.data.size());
  adler_ = static_cast<uint32_t>(adler32_combine(adler_, job.adler, static_cast<z_off_t>(job.text.size())));
  if (job.last) {
    const unsigned char trailer[] = {static_cast<unsigned char>(adler_ >> 24),
                                     static_cast<unsigned char>(adler_ >> 16),
                                     static_cast<unsigned char>(adler_ >> 8),
                                     static_cast<unsigned char>(adler_)};
    emit_(trailer, sizeof trailer);
  }
}

void ParallelDeflate::Finish() { Submit(true); }

}  // namespace vlftool
