// The console: its width (what `show` cuts its lines to) and its character set.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/codepage.h"
#include "tests/testutil.h"

namespace {

// Sets or clears COLUMNS for the lifetime of the object.
class ColumnsVariable {
 public:
  explicit ColumnsVariable(const char* value) {
    if (const char* old = getenv("COLUMNS")) saved_ = old;
    if (value != nullptr) setenv("COLUMNS", value, 1);
    else unsetenv("COLUMNS");
  }
  ~ColumnsVariable() {
    if (saved_) setenv("COLUMNS", saved_->c_str(), 1);
    else unsetenv("COLUMNS");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Console, WidthOfATerminalWithoutASizeComesFromColumnsElse80) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* columns;
    size_t width;
  } cases[] = {{"123", 123}, {nullptr, 80}, {"0", 80}, {"-5", 80}, {"wide", 80}};
  for (const auto& c : cases) {
    const ColumnsVariable columns(c.columns);
    // A file treated as a terminal: it has no window size to ask.
    EXPECT_EQ(Console(file, Console::Encoding::kUtf8, true).Width(), c.width)
        << (c.columns ? c.columns : "(unset)");
    EXPECT_EQ(Console(file, Console::Encoding::kUtf8, false).Width(), 0u);
  }
  std::fclose(file);
}


using testutil::W;

// The character set names nl_langinfo(CODESET) gives, in the spellings
// glibc uses, and what the console writes for each.
TEST(Console, EncodingFollowsTheLocalesCharacterSet) {
  const struct {
    const char* codeset;
    Console::Encoding encoding;
  } cases[] = {
      {"UTF-8", Console::Encoding::kUtf8},
      {"ANSI_X3.4-1968", Console::Encoding::kUtf8},  // the C and POSIX locales
      {"ISO-8859-1", Console::Encoding::kUtf8},      // no Cyrillic: UTF-8
      {"IBM866", Console::Encoding::kCp866},
      {"CP866", Console::Encoding::kCp866},
      {"KOI8-R", Console::Encoding::kKoi8r},
      {"CP1251", Console::Encoding::kCp1251},
      {"ISO-8859-5", Console::Encoding::kIso88595},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodingOfCodeset(c.codeset), c.encoding) << c.codeset;
}

TEST(Console, EncodesCyrillicForEachSet) {
  const std::string text = W("Ёжик: №5");
  EXPECT_EQ(EncodeCp1251For(Console::Encoding::kUtf8, text), "Ёжик: №5");
  EXPECT_EQ(EncodeCp1251For(Console::Encoding::kCp866, text), "\xF0\xA6\xA8\xAA: \xFC" "5");
  EXPECT_EQ(EncodeCp1251For(Console::Encoding::kCp1251, text), text);
  EXPECT_EQ(EncodeCp1251For(Console::Encoding::kKoi8r, text), "\xB3\xD6\xC9\xCB: ?5");
  EXPECT_EQ(EncodeCp1251For(Console::Encoding::kIso88595, text), "\xA1\xD6\xD8\xDA: \xF0" "5");
  // What a set cannot hold becomes '?', the rest goes on.
  EXPECT_EQ(EncodeUtf8For(Console::Encoding::kKoi8r, "a€b東c"), "a?b?c");
}


// On a terminal the counts of a fast loop are shown a few times a second, not
// each; the last one is shown before the next other line. Elsewhere (a log
// file) every count is written, as it always was.
TEST(Console, ProgressOnATerminalIsThrottledAndItsLastCountShown) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      Console console(file, Console::Encoding::kUtf8, terminal);
      for (int i = 1; i <= 1000; ++i) console.Progress("n " + std::to_string(i));
      console.WriteLine("done");
      for (int i = 1; i <= 3; ++i) console.Progress("m " + std::to_string(i));
    }
    std::rewind(file);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) text.append(buf, n);
    std::fclose(file);
    size_t shown = 0;
    for (size_t p = 0; (p = text.find("n ", p)) != std::string::npos; ++p) ++shown;
    if (terminal) {
      EXPECT_LT(shown, 100u);
      EXPECT_NE(text.find("n 1\r\n"), std::string::npos);
      EXPECT_NE(text.find("\x1b[A\r\x1b[Kn 1000\r\ndone\r\n"), std::string::npos) << text;
      // The console's end shows what was held back.
      EXPECT_EQ(text.substr(text.size() - 5), "m 3\r\n");
    } else {
      EXPECT_EQ(shown, 1000u);
      EXPECT_NE(text.find("n 999\r\nn 1000\r\ndone\r\nm 1\r\nm 2\r\nm 3\r\n"), std::string::npos);
    }
  }
}

}  // namespace
