// The console's width: what `show` cuts its lines to.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>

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

}  // namespace
