#include "platform/errors.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testutil.h"

namespace {

using testutil::W;

TEST(ParseInt32, AcceptsWhatTheWriterProduces) {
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
      ADD_FAILURE() << "accepted";
    } catch (const VeskError& e) {
      EXPECT_EQ(e.Kind(), "ConvertError");
      EXPECT_EQ(std::string(e.what()), "'" + QuoteData(text) + "' is not a valid integer value");
    }
  }
}

TEST(ParseInt32, RejectsAnEmbeddedNul) {
  try {
    ParseInt32(std::string("1\0", 2));
    FAIL();
  } catch (const VeskError& e) {
    EXPECT_EQ(e.Kind(), "ConvertError");
  }
}

TEST(ParseInt32, MessageShowsCyrillicDataReadably) {
  try {
    ParseInt32(W("пять"));
    FAIL();
  } catch (const VeskError& e) {
    EXPECT_STREQ(e.what(), "'пять' is not a valid integer value");
  }
}

TEST(Errors, MessagesAndKinds) {
  EXPECT_STREQ(CannotOpenFile("a/b.vlf").what(), "Cannot open file a/b.vlf");
  EXPECT_STREQ(CannotCreateFile("vesk.vlf").what(), "Cannot create file vesk.vlf");
  EXPECT_NE(CannotOpenFile("x").Kind(), CannotCreateFile("x").Kind());
  const VeskError damaged = DamagedFile("f.vlf", 1234, "cell cut short");
  EXPECT_EQ(damaged.Kind(), "DamagedFileError");
  const std::string text = damaged.what();
  EXPECT_NE(text.find("f.vlf"), std::string::npos);
  EXPECT_NE(text.find("1234"), std::string::npos);
}

TEST(Errors, QuoteDataCutsLongTexts) {
  EXPECT_EQ(QuoteData(std::string(10, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(QuoteData(std::string(11, 'x'), 10), std::string(10, 'x') + "...");
  EXPECT_EQ(QuoteData(W("Ёж")), "Ёж");
}

}  // namespace
