#include "platform/i18n.h"

#include <libintl.h>
#include <locale.h>

#include <cstring>

#include "platform/paths.h"

namespace i18n {

std::string LocaleDir() { return ExecutableDir() + "../share/locale"; }

void Init() {
  // LC_MESSAGES alone: the C library's own messages (strerror) follow it
  // too, and LC_CTYPE stays "C" (character classes, number formats).
  setlocale(LC_MESSAGES, "");
  bindtextdomain(kDomain, LocaleDir().c_str());
  // UTF-8 whatever LC_CTYPE says; the console converts once from there.
  bind_textdomain_codeset(kDomain, "UTF-8");
  bind_textdomain_codeset("libc", "UTF-8");
  textdomain(kDomain);
}

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        if (next != args.end()) out.append(*next++);
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
    }
    out.push_back(pattern[i]);
  }
  return out;
}

std::string SystemReason(int errno_value) { return std::strerror(errno_value); }

std::string SystemReasonEnglish(int errno_value) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c_locale != locale_t{} ? strerror_l(errno_value, c_locale) : std::strerror(errno_value);
}

}  // namespace i18n

const char* Tr(const char* msgid) { return dgettext(i18n::kDomain, msgid); }

const char* TrN(const char* singular, const char* plural, unsigned long n) {
  return dngettext(i18n::kDomain, singular, plural, n);
}
