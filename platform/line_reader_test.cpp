#include "platform/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file_reader.h"
#include "tests/testutil.h"

namespace {

using testutil::kMiB;
using testutil::ScratchDir;
using testutil::W;
using testutil::WriteFile;

// Whether a file is UTF-8 text: the answer of the whole file, though a
// CP1251 file is not read past its first invalid bytes.
TEST(IsUtf8File, AnswersForTheWholeFileAndRewinds) {
  ScratchDir dir;
  const std::string cyrillic = "Фильм ";  // UTF-8 in this source
  std::string utf8;
  while (utf8.size() < 3 * kMiB) utf8 += cyrillic + "abc ";
  std::string split = std::string(kMiB - 1, 'a') + cyrillic;  // a character across 1 MiB
  const struct {
    const char* name;
    std::string text;
    bool utf8;
  } cases[] = {
      {"UTF-8 over several reads", utf8, true},
      {"a character split between two reads", split, true},
      {"ASCII only", std::string(2 * kMiB, 'a'), false},
      {"CP1251 from the start", W("Фильм") + utf8, false},
      {"an invalid byte late in the file", utf8 + "\xC0\xC0", false},
      {"a cut character at the end", utf8 + "\xD0", false},
      {"byte 0x1A ends the text", utf8 + "\x1A\xC0\xC0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "in.txt", c.text);
    const int fd = OpenRegularFile(dir / "in.txt");
    EXPECT_EQ(IsUtf8File(fd, "in.txt"), c.utf8);
    char first = 0;
    EXPECT_EQ(read(fd, &first, 1), 1);
    EXPECT_EQ(first, c.text[0]);
    close(fd);
  }
}

// Every line up to AtEnd(), then three more reads past the end.
std::vector<std::string> AllLines(LineReader& r) {
  std::vector<std::string> lines;
  while (!r.AtEnd()) lines.emplace_back(r.ReadLine());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.ReadLine(), "");
    EXPECT_TRUE(r.AtEnd());
  }
  return lines;
}

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

const std::vector<LinesCase>& LineCases() {
  static const std::vector<LinesCase> cases = {
      {"empty", "", {}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"mixed", "a\r\nb\nc", {"a", "b", "c"}},
      {"last line without end", "a\nb", {"a", "b"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"lone CR kept", "a\rb\nc\r\r\n", {"a\rb", "c\r"}},
      {"CR at the very end kept", "a\r", {"a\r"}},
      {"0x1A ends the input", "a\nb\x1A" "c\nd\n", {"a", "b"}},
      {"0x1A right after a line end", "a\r\n\x1A\r\nb\n", {"a"}},
      {"0x1A first", "\x1A" "a\n", {}},
      {"Cyrillic bytes", W("<VeskList>\r\nЁжик в тумане\r\n"), {"<VeskList>", W("Ёжик в тумане")}},
      {"NUL bytes are data", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  return cases;
}

TEST(LineReader, SplitsLinesFromMemory) {
  for (const LinesCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    LineReader r = LineReader::FromText(c.text);
    EXPECT_EQ(AllLines(r), c.lines);
  }
}

TEST(LineReader, SplitsLinesFromAFile) {
  ScratchDir dir;
  int n = 0;
  for (const LinesCase& c : LineCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("list" + std::to_string(++n) + ".xml");
    WriteFile(path, c.text);
    LineReader r(path);
    EXPECT_EQ(AllLines(r), c.lines);
  }
}

// Lines longer than the 1 MiB read chunk, and line ends and 0x1A placed right
// at the chunk boundaries.
TEST(LineReader, LinesLongerThanTheBuffer) {
  ScratchDir dir;
  const std::string huge(2 * kMiB + 17, 'h');
  // "\r" is the last byte of the first chunk, "\n" the first of the next.
  const std::string first(kMiB - 1, 'f');
  std::string text = first + "\r\n" + huge + "\n" + "short\r\n" + std::string(kMiB, 'g');
  WriteFile(dir / "list.xml", text);
  {
    LineReader r(dir / "list.xml");
    EXPECT_EQ(AllLines(r), (std::vector<std::string>{first, huge, "short", std::string(kMiB, 'g')}));
  }

  // 0x1A as the first byte of the third chunk ends the input there.
  text = std::string(2 * kMiB - 1, 'a') + "\n" + "\x1A" + "after\n";
  WriteFile(dir / "eof.xml", text);
  {
    LineReader r(dir / "eof.xml");
    EXPECT_EQ(AllLines(r), std::vector<std::string>{std::string(2 * kMiB - 1, 'a')});
  }

  // A 0x1A deep inside a long line cuts that line.
  text = std::string(kMiB + 5, 'b') + "\x1A" + std::string(10, 'c') + "\n";
  WriteFile(dir / "cut.xml", text);
  {
    LineReader r(dir / "cut.xml");
    EXPECT_EQ(AllLines(r), std::vector<std::string>{std::string(kMiB + 5, 'b')});
  }
}

// AppendLine appends the lines ReadLine gives, and counts the reads past
// the end alike, also mixed with ReadLine on one reader (as the record loop
// reads) and for lines that leave the buffer piece by piece. What `out` held
// before stays, also a CR at its end.
TEST(LineReader, AppendLineAppendsTheLinesReadLineGives) {
  ScratchDir dir;
  const std::string long_line(3 * kMiB + 5, 'L');
  const std::string half(kMiB / 2, 'h');
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"short lines, CR LF, no line end at the end", "a\r\nbb\n\nccc\r"},
      {"empty file", ""},
      {"only a line end", "\n"},
      {"a long line among short ones", "x\n" + long_line + "\r\ny\n"},
      {"a long line at the end without a line end", "x\n" + long_line},
      {"a long line ending in CR at the end", "x\n" + long_line + "\r"},
      {"CR last byte of a chunk", std::string(kMiB - 1, 'f') + "\r\n" + long_line + "\n"},
      {"CR as the last byte of a part moved out", half + std::string(kMiB / 2 - 1, 'g') + "\r\n"},
      {"byte 0x1A inside a long line", long_line + "\x1A" + "after\n"},
      {"byte 0x1A right after a long line", long_line + "\n\x1A" + "after\n"},
      {"lines of about half a chunk", half + "\n" + half + "\n" + half + half + "\n" + half},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("lines" + std::to_string(++n) + ".xml");
    WriteFile(path, c.text);
    // What ReadLine gives, with the count of reads past the end after each.
    std::vector<std::pair<std::string, uint64_t>> expected;
    {
      LineReader r(path);
      for (int i = 0; i < 3 || !r.AtEnd(); ++i) {
        const std::string line(r.ReadLine());
        expected.emplace_back(line, r.LinesPastEnd());
        if (r.LinesPastEnd() >= 2) break;
      }
    }
    for (const int pattern : {1, 2}) {  // every line with AppendLine; every other one
      SCOPED_TRACE(pattern);
      LineReader r(path);
      const std::string before = "kept\r";
      for (size_t i = 0; i < expected.size(); ++i) {
        std::string line = before;
        if (pattern == 1 || i % 2 == 0) r.AppendLine(line);
        else line += r.ReadLine();
        ASSERT_TRUE(line == before + expected[i].first)
            << "line " << i << ": " << line.size() << " bytes";
        EXPECT_EQ(r.LinesPastEnd(), expected[i].second) << "line " << i;
      }
    }
  }
}

TEST(LineReader, ReadingWithoutAskingAtEndGivesEmptyLinesPastTheEnd) {
  ScratchDir dir;
  WriteFile(dir / "list.xml", "one\r\ntwo");
  LineReader r(dir / "list.xml");
  EXPECT_FALSE(r.AtEnd());
  EXPECT_EQ(r.ReadLine(), "one");
  EXPECT_EQ(r.ReadLine(), "two");
  EXPECT_EQ(r.ReadLine(), "");
  EXPECT_EQ(r.ReadLine(), "");
  EXPECT_TRUE(r.AtEnd());
}

TEST(LineReader, MovedReaderContinuesWhereTheOriginalStopped) {
  ScratchDir dir;
  WriteFile(dir / "list.xml", "one\ntwo\nthree\n");
  LineReader r(dir / "list.xml");
  EXPECT_EQ(r.ReadLine(), "one");
  LineReader moved(std::move(r));
  EXPECT_EQ(AllLines(moved), (std::vector<std::string>{"two", "three"}));
}

}  // namespace
