/*
 * Checks ParseInt32 from both sides: tables of accepted and refused texts, then two single inputs,
 * an embedded NUL and Cyrillic bytes, where the thrown VeskError is examined.
 */
#include "platform/int_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "tests/testutil.h"

namespace {

using testutil::W;

TEST(ParseInt32, AcceptsWhatTheWriterProduces) {
  // Both ends of the range are here; the zero-padded text shows that the value counts, not the
  // length.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"17", 17},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-0", 0},
      {"007", 7},
      {"000000000000000000002147483647", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInt32(c.text), c.value);
  }
}

TEST(ParseInt32, RejectsEverythingElseNamingTheText) {
  const std::string cases[] = {
      "",     "-",    "+1",          " 1",          "1 ",          "1\n",          "\t1",
      "--1",  "1-",   "0x10",        "1e3",         "1.0",         "1,5",          "a",
      "\xB9", "12a",  "2147483648",  "-2147483649", "4294967296",  "99999999999999999999",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    try {
      ParseInt32(text);
      // Not fatal, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const VeskError& e) {
      EXPECT_EQ(e.Kind(), ErrorKind::kConvert);
      EXPECT_EQ(std::string(e.what()), "'" + QuoteData(text) + "' is not a valid integer value");
    }
  }
}

TEST(ParseInt32, RejectsAnEmbeddedNul) {
  try {
    // The explicit length keeps the NUL: built from the literal alone, the string would be "1",
    // which parses.
    ParseInt32(std::string("1\0", 2));
    FAIL();
  } catch (const VeskError& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::kConvert);
  }
}

TEST(ParseInt32, MessageShowsCyrillicDataReadably) {
  try {
    ParseInt32(W("пять"));
    FAIL();
  } catch (const VeskError& e) {
    // W gives CP1251 bytes, while the message is expected in this source's UTF-8.
    EXPECT_STREQ(e.what(), "'пять' is not a valid integer value");
  }
}

}  // namespace
