#include "platform/console.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/codepage.h"

Console::Encoding LocaleEncoding() {
  // Only the character type matters; the rest of the locale stays "C" so that
  // number formatting never changes.
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && (cp::EqualIgnoringCase(codeset, "UTF-8") ||
                                           cp::EqualIgnoringCase(codeset, "utf8"));
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8 ? Console::Encoding::kUtf8 : Console::Encoding::kCp866;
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
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0) return static_cast<size_t>(value);
  }
  return 80;
}

std::string Console::Encode(std::string_view cp1251) const {
  return encoding_ == Encoding::kUtf8 ? cp::Cp1251ToUtf8(cp1251) : cp::Cp1251ToCp866(cp1251);
}

std::string Console::EncodeUtf8(std::string_view utf8) const {
  return encoding_ == Encoding::kUtf8 ? std::string(utf8) : cp::Utf8ToCp866(utf8);
}

void Console::Emit(const std::string& encoded, bool progress) {
  // On a terminal, go back up over the previous progress line and clear it.
  if (progress && terminal_ && last_was_progress_) std::fputs("\x1b[A\r\x1b[K", out_);
  std::fwrite(encoded.data(), 1, encoded.size(), out_);
  std::fputs("\r\n", out_);
  std::fflush(out_);
  last_was_progress_ = progress;
}

void Console::WriteLine(std::string_view cp1251) { Emit(Encode(cp1251), false); }
void Console::WriteLineUtf8(std::string_view utf8) { Emit(EncodeUtf8(utf8), false); }
void Console::Progress(std::string_view cp1251) { Emit(Encode(cp1251), true); }
