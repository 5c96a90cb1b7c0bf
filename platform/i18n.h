// Messages in the user's language, through GNU gettext (libintl of glibc).
//
// Texts of the new command lines, vlftool, help, warnings and errors are
// written in English inside Tr(...) and translated from the catalogues in
// po/ (domain "veskxml2vlf", built into share/locale/<lang>/LC_MESSAGES/).
// The classic invocations of the converter keep their fixed Russian texts and
// use none of this. Translations come back in UTF-8 whatever the locale's
// character set: they reach the console through its UTF-8 path
// (Console::WriteLineUtf8), the one conversion every message takes.
//
// The markers are the keywords of xgettext (see po/CMakeLists.txt): Tr for
// a message, TrN for one with a count, TrNoop for a text that is marked here
// and translated where it is shown.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace i18n {

// The message catalogue's domain, shared by both programs.
inline constexpr const char* kDomain = "veskxml2vlf";

// Takes the user's language for messages (LC_MESSAGES from LC_ALL,
// LC_MESSAGES or LANG, and LANGUAGE as gettext reads it) while the rest of
// the program's locale stays "C", so numbers and letter case never change
// with it. The catalogues are looked for in ../share/locale beside the
// executable: share/locale of an installed program, build/share/locale in
// the build tree. Call once, first thing in main(); until then (and in unit
// tests) every message is the English one.
void Init();

// The locale folder Init binds the domain to.
std::string LocaleDir();

// Replaces each "%s" of `pattern`, in order, by the next of `args` (missing
// ones: nothing); "%%" is a '%'.
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);

// The system's reason for an errno value, as strerror gives it in the
// user's language (UTF-8), and in English whatever the locale (the classic
// texts, which never change).
std::string SystemReason(int errno_value);
std::string SystemReasonEnglish(int errno_value);

}  // namespace i18n

// The translation of an English message (UTF-8); the message itself when
// there is none.
const char* Tr(const char* msgid);
// The form for `n` of a message with a count ("%s row", "%s rows").
const char* TrN(const char* singular, const char* plural, unsigned long n);
// Marks a text for the catalogue without translating it.
constexpr const char* TrNoop(const char* msgid) { return msgid; }
