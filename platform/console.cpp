/*
 * Turns CP1251 or UTF-8 text into the console's character set and writes it line by line to a
 * stdio stream. The free functions pick the encoding from the locale and do the conversion. Every
 * line then goes through Emit, which remembers whether the last one was a progress line so that
 * the next can overwrite it. Progress may hold a line back; ordinary lines and the destructor
 * release it first, so the output keeps its order.
 */
#include "platform/console.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

Console::Encoding EncodingOfCodeset(std::string_view codeset) {
  // Names are compared in lower case without '-' and '_', so "ISO-8859-5" becomes "iso88595"; a
  // name added below must be written in that folded form.
  std::string name;
  for (char c : codeset)
    if (c != '-' && c != '_') name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (name == "ibm866" || name == "cp866") return Console::Encoding::kCp866;
  if (name == "koi8r") return Console::Encoding::kKoi8r;
  if (name == "cp1251" || name == "windows1251") return Console::Encoding::kCp1251;
  if (name == "iso88595") return Console::Encoding::kIso88595;
  // UTF-8, the C locale's ANSI_X3.4-1968, and every set without Cyrillic.
  return Console::Encoding::kUtf8;
}

Console::Encoding LocaleEncoding() {
  // The program's own locale stays "C", so that number formatting never
  // changes; the user's is only asked for its character set.
  const char* old = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the returned string.
  const std::string saved = old ? old : "C";
  // Setting LC_ALL fails as a whole when one category names a missing locale; the character set
  // needs only LC_CTYPE, so that is tried alone.
  if (std::setlocale(LC_ALL, "") == nullptr) std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const Console::Encoding encoding = EncodingOfCodeset(codeset != nullptr ? codeset : "");
  std::setlocale(LC_ALL, saved.c_str());
  return encoding;
}

std::string EncodeUtf8For(Console::Encoding encoding, std::string_view utf8) {
  switch (encoding) {
    case Console::Encoding::kUtf8: return std::string(utf8);
    case Console::Encoding::kCp866: return cp::Utf8ToCp866(utf8);
    case Console::Encoding::kCp1251: return cp::Utf8ToCp1251(utf8);
    case Console::Encoding::kKoi8r: return cp::Utf8ToCharset(utf8, "KOI8-R");
    case Console::Encoding::kIso88595: return cp::Utf8ToCharset(utf8, "ISO-8859-5");
  }
  return std::string(utf8);
}

std::string EncodeCp1251For(Console::Encoding encoding, std::string_view cp1251) {
  switch (encoding) {
    case Console::Encoding::kUtf8: return cp::Cp1251ToUtf8(cp1251);
    case Console::Encoding::kCp866: return cp::Cp1251ToCp866(cp1251);
    case Console::Encoding::kCp1251: return std::string(cp1251);
    default: return EncodeUtf8For(encoding, cp::Cp1251ToUtf8(cp1251));
  }
}

Console::Console(FILE* out)
    : Console(out, LocaleEncoding(), isatty(fileno(out)) != 0) {}

Console::Console(FILE* out, Encoding encoding, bool terminal)
    : out_(out), encoding_(encoding), terminal_(terminal) {}

size_t Console::Width() const {
  if (!terminal_) return 0;
  winsize size{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    // strtol gives 0 for text such as "wide", so that, "0" and "-5" all fall through to 80.
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0) return static_cast<size_t>(value);
  }
  return 80;
}

std::string Console::Encode(std::string_view cp1251) const {
  return EncodeCp1251For(encoding_, cp1251);
}

std::string Console::EncodeUtf8(std::string_view utf8) const {
  return EncodeUtf8For(encoding_, utf8);
}

void Console::Emit(const std::string& encoded, bool progress) {
  // On a terminal, go back up over the previous progress line and clear it.
  if (progress && terminal_ && last_was_progress_) std::fputs("\x1b[A\r\x1b[K", out_);
  std::fwrite(encoded.data(), 1, encoded.size(), out_);
  std::fputs(line_end_, out_);
  std::fflush(out_);
  // An ordinary line resets the flag, so the next progress line starts a row of its own instead of
  // erasing that line.
  last_was_progress_ = progress;
}

namespace {

int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// May still write, so the stream has to stay open until the console is gone.
Console::~Console() { ShowHeldProgress(); }

void Console::ShowHeldProgress() {
  if (held_progress_.empty()) return;
  const std::string held = std::move(held_progress_);
  held_progress_.clear();
  Emit(Encode(held), true);
}

void Console::WriteLine(std::string_view cp1251) {
  ShowHeldProgress();
  Emit(Encode(cp1251), false);
}

void Console::WriteLineUtf8(std::string_view utf8) {
  ShowHeldProgress();
  Emit(EncodeUtf8(utf8), false);
}

void Console::Progress(std::string_view cp1251) {
  // A terminal redraws every line it gets: thousands of counts a second
  // cost the conversion more than they tell the person watching.
  if (terminal_) {
    const int64_t now = MonotonicMs();
    // Zero means no line was shown yet. After a line at 5000 ms, one at 5099 replaces any held
    // text and returns before the conversion, while one at 5100 is written.
    if (last_progress_ms_ != 0 && now - last_progress_ms_ < kProgressIntervalMs) {
      held_progress_.assign(cp1251);
      return;
    }
    last_progress_ms_ = now;
    held_progress_.clear();
  }
  Emit(Encode(cp1251), true);
}
