/*
 * Pins down the texts and kinds that the error factories produce, and how quoted data is cut and
 * cleaned. Expected strings are written out literally, so a change of wording in the code shows up
 * as a failure here.
 */
#include "platform/errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/testutil.h"

namespace {

using testutil::W;

// The names are what users and scripts see in "Exception <Kind> in module";
// they are spelled out here, apart from the code that prints them.
TEST(Errors, EveryKindHasItsReportedName) {
  const struct {
    ErrorKind kind;
    const char* name;
  } cases[] = {
      {ErrorKind::kFileOpen, "FileOpenError"},
      {ErrorKind::kFileCreate, "FileCreateError"},
      {ErrorKind::kFileRead, "FileReadError"},
      {ErrorKind::kFileWrite, "FileWriteError"},
      {ErrorKind::kConvert, "ConvertError"},
      {ErrorKind::kDamagedFile, "DamagedFileError"},
      {ErrorKind::kXmlParse, "XmlParseError"},
      {ErrorKind::kXmlSave, "XmlSaveError"},
      {ErrorKind::kXmlFormat, "XmlFormatError"},
      {ErrorKind::kXmlDoc, "XmlDocError"},
      {ErrorKind::kVariantTypeCast, "VariantTypeCastError"},
      {ErrorKind::kList, "ListError"},
      {ErrorKind::kJson, "JsonError"},
      {ErrorKind::kUsage, "UsageError"},
      {ErrorKind::kOutOfMemory, "OutOfMemory"},
      {ErrorKind::kInternal, "InternalError"},
  };
  // Collects the names to show that they differ: two kinds sharing one would leave the set smaller
  // than the table.
  std::set<std::string_view> names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorKindName(c.kind), c.name);
    names.insert(ErrorKindName(c.kind));
  }
  EXPECT_EQ(names.size(), std::size(cases));
}

TEST(Errors, MessagesAndKinds) {
  // With no errno given, the message is the same as with one, since the open and create errors
  // keep the cause out of what().
  EXPECT_STREQ(CannotOpenFile("a/b.vlf").what(), "Cannot open file a/b.vlf");
  EXPECT_EQ(CannotOpenFile("a/b.vlf").Kind(), ErrorKind::kFileOpen);
  EXPECT_STREQ(CannotCreateFile("vesk.vlf").what(), "Cannot create file vesk.vlf");
  EXPECT_EQ(CannotCreateFile("vesk.vlf").Kind(), ErrorKind::kFileCreate);
  EXPECT_EQ(CannotReadFile("f", 5).Kind(), ErrorKind::kFileRead);
  EXPECT_EQ(CannotWriteFile("f", 28).Kind(), ErrorKind::kFileWrite);
  EXPECT_EQ(NotAnInteger("x").Kind(), ErrorKind::kConvert);
  const VeskError damaged = DamagedFile("f.vlf", 1234, "cell cut short");
  EXPECT_EQ(damaged.Kind(), ErrorKind::kDamagedFile);
  EXPECT_STREQ(damaged.what(), "Damaged film-list file f.vlf: cell cut short at offset 1234");
}

TEST(Errors, QuoteDataCutsLongTexts) {
  // Tests both sides of the limit: a text of exactly 10 bytes gets no dots, one of 11 does.
  EXPECT_EQ(QuoteData(std::string(10, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(QuoteData(std::string(11, 'x'), 10), std::string(10, 'x') + "...");
  EXPECT_EQ(QuoteData(W("Ёж")), "Ёж");
  // The length 5 is passed explicitly because the text holds a NUL, at which a plain C string
  // would end.
  EXPECT_EQ(QuoteData(std::string("a\0b\x1B\x7F", 5)), "a?b??");
}

}  // namespace
