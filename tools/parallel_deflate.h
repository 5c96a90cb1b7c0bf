// One zlib stream (RFC 1950) compressed on every core: the text is cut into
// chunks, each deflated on its own by libdeflate (several times faster than
// zlib at a like ratio) in a worker thread, and the chunks' deflate data are
// joined into one stream, in order, as pigz joins its blocks. A chunk's data
// ends in a final block, which libdeflate always writes; that block's final
// bit is cleared (zlib's inflate finds where its header starts) and an empty
// stored block after it brings the next chunk to a byte boundary. The output
// depends only on the text and the chunk size, never on the threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vlftool {

class ParallelDeflate {
 public:
  // Bytes of text per chunk: large enough that starting each chunk without
  // the previous one's window costs little of the ratio.
  static constexpr size_t kChunkBytes = 1 << 20;

  // `emit` gets the stream's bytes in order, always on the calling thread,
  // and may throw (the writer's error is passed on). `threads` 0: one per
  // core, at most 4; where no thread can be started, the calling thread
  // compresses.
  explicit ParallelDeflate(std::function<void(const unsigned char*, size_t)> emit,
                           size_t chunk_bytes = kChunkBytes, unsigned threads = 0);
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // The text of the chunk being filled: append to it, then call Next().
  std::string& Text() { return *text_; }
  // Hands the chunk to a worker once it holds chunk_bytes or more.
  void Next() {
    if (text_->size() >= chunk_bytes_) Submit(false);
  }
  // Compresses what is left, ends the stream and emits everything.
  void Finish();

  struct Job;  // a chunk: its text, then its data

 private:
  class Deflater;
  struct Pool;
  void Submit(bool last);
  void Emit(Job& job);

  std::function<void(const unsigned char*, size_t)> emit_;
  size_t chunk_bytes_;
  unsigned threads_;
  std::unique_ptr<Job> job_;  // the chunk being filled
  std::string* text_;         // its text
  std::unique_ptr<Deflater> deflater_;  // of the calling thread, when it compresses
  std::unique_ptr<Pool> pool_;  // started at the first full chunk
  uint32_t adler_ = 1;
  bool header_sent_ = false;
};

}  // namespace vlftool
