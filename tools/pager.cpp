#include "tools/pager.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vlftool {

PagedOutput::PagedOutput(size_t rows) : rows_(rows), buffer_(*this), stream_(&buffer_) {}

PagedOutput::~PagedOutput() {
  if (pager_ != nullptr) pclose(pager_);
}

size_t PagedOutput::TerminalRows() {
  if (isatty(STDOUT_FILENO) == 0) return 0;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
  if (const char* lines = std::getenv("LINES")) {
    const long value = std::strtol(lines, nullptr, 10);
    if (value > 0) return static_cast<size_t>(value);
  }
  return 24;
}

PagedOutput::Buffer::int_type PagedOutput::Buffer::overflow(int_type c) {
  if (c != traits_type::eof()) {
    const char ch = traits_type::to_char_type(c);
    owner_.Take(&ch, 1);
  }
  return traits_type::not_eof(c);
}

std::streamsize PagedOutput::Buffer::xsputn(const char* s, std::streamsize n) {
  owner_.Take(s, static_cast<size_t>(n));
  return n;
}

void PagedOutput::Take(const char* s, size_t n) {
  if (pager_ != nullptr || direct_) {
    Send(s, n);
    return;
  }
  held_.append(s, n);
  for (size_t i = 0; i < n; ++i) lines_ += s[i] == '\n';
  // A screen's worth less one line for the shell's prompt.
  if (lines_ >= rows_) StartPager();
}

void PagedOutput::StartPager() {
  const char* pager = std::getenv("PAGER");
  std::string command = pager != nullptr ? pager : "less";
  if (command.empty() || command == "cat") {
    direct_ = true;
  } else {
    // less quits by itself when the text fits, keeps colours and leaves the
    // screen as it was (git's defaults), unless the user chose otherwise.
    setenv("LESS", "FRX", 0);
    setenv("LV", "-c", 0);
    std::fflush(stdout);
    // The pager is the user's own choice of command, run by the shell as
    // every tool that pages does.
    pager_ = popen(command.c_str(), "w");
    if (pager_ == nullptr) direct_ = true;
    // A pager quit early makes our writes fail with EPIPE, not kill us.
    else signal(SIGPIPE, SIG_IGN);
  }
  std::string held = std::move(held_);
  held_.clear();
  Send(held.data(), held.size());
}

void PagedOutput::Send(const char* s, size_t n) {
  if (pager_gone_ || failed_ || n == 0) return;
  FILE* to = pager_ != nullptr ? pager_ : stdout;
  if (std::fwrite(s, 1, n, to) != n) {
    if (pager_ != nullptr && errno == EPIPE) pager_gone_ = true;
    else failed_ = true;
  }
}

bool PagedOutput::Finish() {
  if (pager_ == nullptr && !direct_) {
    direct_ = true;
    std::string held = std::move(held_);
    held_.clear();
    Send(held.data(), held.size());
  }
  if (pager_ != nullptr) {
    if (std::fflush(pager_) != 0 && errno == EPIPE) pager_gone_ = true;
    pclose(pager_);
    pager_ = nullptr;
    return !failed_;
  }
  return std::fflush(stdout) == 0 && !failed_;
}

}  // namespace vlftool
