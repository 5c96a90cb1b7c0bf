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

// The lines after the first `skip` (read with ReadLine, as far as there are), from blocks of
// whole lines read `size` bytes at a time and split; each block but the last
// ends with a line end, and none follows one that ends the input. With `unmappable`, the count and the first line (as
// ReadLine numbers it) of characters CP1251 cannot hold.
std::vector<std::string> BlockLinesOf(LineReader& r, size_t skip, size_t size,
                                      std::pair<size_t, size_t>* unmappable = nullptr) {
  std::vector<std::string> lines;
  while (lines.size() < skip && !r.AtEnd()) lines.emplace_back(r.ReadLine());
  skip = lines.size();
  const uint64_t first_line = r.LinesHandedOut();
  LineBlock block;
  BlockLines split;
  bool ended = false;  // by the last block, or by a 0x1A
  while (r.ReadBlock(block, size)) {
    EXPECT_FALSE(ended) << "a block after the last";
    const std::string_view bytes = block.Bytes();
    EXPECT_FALSE(bytes.empty());
    SplitLines(bytes, r.DecodesUtf8(), split);
    for (const auto& [line, count] : split.unmappable) {
      if (unmappable == nullptr) continue;
      if (unmappable->second == 0) unmappable->second = first_line + lines.size() - skip + line + 1;
      unmappable->first += count;
    }
    lines.insert(lines.end(), split.lines.begin(), split.lines.end());
    // A block without a line end at its end is the last, and says so.
    if (bytes.back() != '\n') {
      EXPECT_TRUE(block.EndsInput());
    }
    ended = block.EndsInput() || split.input_ends;
    if (split.input_ends) return lines;  // what follows is not read
  }
  EXPECT_TRUE(block.Bytes().empty());
  return lines;
}

// ReadBlock and SplitLines give the lines ReadLine gives, whatever the size
// of the reads: a read ending inside a line, between CR and LF, inside a
// UTF-8 character, a line longer than a read, lines after some were read one
// by one (still in the reader's buffer), from memory and from a file.
TEST(LineReader, BlocksOfWholeLinesSplitIntoTheLinesReadLineGives) {
  ScratchDir dir;
  std::vector<LinesCase> cases = LineCases();
  const std::string long_line(3 * kMiB + 5, 'L');
  cases.push_back({"a line longer than the reads", "x\r\n" + long_line + "\r\ny", {}});
  cases.push_back({"CR LF across the 1 MiB chunk", std::string(kMiB - 1, 'f') + "\r\nz\r\n", {}});
  cases.push_back({"0x1A inside a long line", "a\n" + long_line + "\x1A" + "b\n", {}});
  // Line ends at every place within 16 bytes, and a 0x1A with line ends
  // close before and after it.
  std::string short_lines;
  for (int i = 0; i < 300; ++i)
    short_lines += std::string(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26)) +
                   (i % 3 == 0 ? "\r\n" : i % 5 == 0 ? "\r" : "\n");
  cases.push_back({"short lines of every length", short_lines, {}});
  cases.push_back({"0x1A among short lines", short_lines + "ab\ncd\x1A" + "ef\ngh\n" + short_lines, {}});
  const size_t sizes[] = {1, 2, 3, 7, 4096, kMiB};
  int n = 0;
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("blocks" + std::to_string(++n) + ".xml");
    WriteFile(path, c.text);
    std::vector<std::string> expected;
    {
      LineReader r(path);
      expected = AllLines(r);
    }
    for (const size_t skip : {0, 1, 2}) {
      for (const size_t size : sizes) {
        if (size < 64 && c.text.size() > kMiB) continue;  // a byte at a time: too slow
        SCOPED_TRACE("skip " + std::to_string(skip) + ", reads of " + std::to_string(size));
        // Compared whole: a line of megabytes is not printed.
        LineReader from_file(path);
        EXPECT_TRUE(BlockLinesOf(from_file, skip, size) == expected) << "from the file";
        LineReader from_memory = LineReader::FromText(c.text);
        EXPECT_TRUE(BlockLinesOf(from_memory, skip, size) == expected) << "from memory";
      }
    }
  }
}

// Decoded from UTF-8 as ReadLine decodes, with the same count of characters
// CP1251 cannot hold and the same first line of them, also when a read ends
// inside a character.
TEST(LineReader, BlocksDecodeUtf8AsReadLineDoes) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"Cyrillic, CR LF", "<VeskList>\r\nЁжик в тумане\r\nтуман\r\n"},
      {"unmappable on several lines", "a\nб ★\nв\n漢字 г\n\nд ★"},
      {"unmappable only on the first line", "★\nб\nв\n"},
      {"0x1A after an unmappable line", "a\nб\n★\x1A★\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / ("utf8_" + std::to_string(++n) + ".xml");
    WriteFile(path, c.text);
    std::vector<std::string> expected;
    std::pair<size_t, size_t> expected_unmappable;
    {
      LineReader r(path);
      r.DecodeUtf8();
      expected = AllLines(r);
      expected_unmappable = {r.Unmappable(), r.FirstUnmappableLine()};
    }
    for (const size_t size : {1, 2, 5, 4096}) {
      SCOPED_TRACE("reads of " + std::to_string(size));
      LineReader r(path);
      r.DecodeUtf8();
      std::pair<size_t, size_t> unmappable;
      EXPECT_EQ(BlockLinesOf(r, 1, size, &unmappable), expected);
      // The first line was read one by one.
      unmappable.first += r.Unmappable();
      if (r.FirstUnmappableLine() != 0) unmappable.second = r.FirstUnmappableLine();
      EXPECT_EQ(unmappable, expected_unmappable);
    }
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
