// Output for a person at a terminal that may be longer than the screen: held
// until it fills the screen, then handed to the user's pager ($PAGER, else
// `less -FRX`), as git does; shorter output goes to standard output as it is.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

namespace vlftool {

class PagedOutput {
 public:
  // `rows`: the screen's height; output of fewer lines is not paged.
  explicit PagedOutput(size_t rows);
  ~PagedOutput();
  PagedOutput(const PagedOutput&) = delete;
  PagedOutput& operator=(const PagedOutput&) = delete;

  std::ostream& Stream() { return stream_; }
  // Sends what is held and waits for the pager to end. Returns false when
  // standard output could not be written (a pager that the user quit early
  // is no failure).
  bool Finish();

  // The height of the terminal on standard output, else $LINES, else 24;
  // 0 when standard output is no terminal.
  static size_t TerminalRows();

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(PagedOutput& owner) : owner_(owner) {}

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    PagedOutput& owner_;
  };

  void Take(const char* s, size_t n);
  void StartPager();
  void Send(const char* s, size_t n);

  size_t rows_;
  size_t lines_ = 0;
  std::string held_;
  FILE* pager_ = nullptr;
  bool direct_ = false;    // no pager: written straight to standard output
  bool pager_gone_ = false;  // the user quit the pager
  bool failed_ = false;
  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace vlftool
