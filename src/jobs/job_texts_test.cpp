#include "jobs/job_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "console/screen/text_screen.h"

namespace sorvane {
namespace {

TEST(NumberText, IsOneBlankThenEveryDigit) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, " 0"},
      {7, " 7"},
      {10, " 10"},
      {1234, " 1234"},
      {9999999, " 9999999"},
      {10000000, " 10000000"},
      {4294967296, " 4294967296"},
      {std::numeric_limits<std::int64_t>::max(), " 9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

TEST(SameFileName, FoldsOnlyCapitalsAToZ) {
  struct Case {
    std::string first;
    std::string second;
    bool refused;
  };
  const Case cases[] = {
      {"in.txt", "in.txt", true},
      {"IN.TXT", "in.txt", true},
      {"Dir\\Notes.Txt", "dIR\\nOTES.tXT", true},
      {"AZ", "az", true},
      {"@[", "`{", false},               // the neighbours of A and Z are not letters
      {"\xC9T\xC9", "\xC9t\xC9", true},  // accented bytes compared unchanged...
      {"\xC9", "\xE9", false},           // ...and never folded
      {"in.txt", "in.txt ", false},      // a kept blank makes another name
      {"in.txt", "./in.txt", false},     // another spelling is not this guard's business
      {"a", "b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameFileName(c.first, c.second), c.refused) << c.first << " / " << c.second;
    EXPECT_EQ(sameFileName(c.second, c.first), c.refused) << c.second << " / " << c.first;
  }
}

TEST(ProgressText, JoinsLabelNumbersAndClosing) {
  const std::string text = progressLineText("   Encrypting byte", 1, 1234);
  EXPECT_EQ(text, "   Encrypting byte 1 of 1234...  ");
  EXPECT_EQ(text.size(), 33u);
  EXPECT_EQ(progressLineText("   Decrypting byte", 12345678901, 12345678901),
            "   Decrypting byte 12345678901 of 12345678901...  ");
}

// The byte-by-byte road the generator must reproduce: for every byte the
// cursor goes to line 25 and the text is printed without a line end.
std::string referenceText(std::int64_t index, std::int64_t total) {
  return "   Decrypting byte " + std::to_string(index) + " of " + std::to_string(total) + "...  ";
}

TextScreen streamScreen(int column) {
  TextScreen screen;
  screen.stream.active = true;
  screen.stream.column = column;
  screen.cursorLine = 7;
  screen.cursorColumn = 12;
  return screen;
}

void printOneByOne(TextScreen& screen, std::int64_t first, std::int64_t last, std::int64_t total) {
  for (std::int64_t i = first;; ++i) {
    locate(screen, BOTTOM_LINE, 1);
    printText(screen, referenceText(i, total), false);
    if (i == last) break;  // never past the largest number
  }
}

TEST(StreamProgressTexts, MatchesPrintingEachText) {
  struct Case {
    std::int64_t first;
    std::int64_t last;
    std::int64_t total;
    int startColumn;  // where the stream stands before the first text
  };
  constexpr std::int64_t BIG = 1'000'000'000'000'000'000;
  const Case cases[] = {
      {1, 12000, 12000, 0},  // every digit count from 1 to 5
      {1, 1, 1, 0},
      {1, 9, 9, 0},
      {995, 1012, 1'000'000, 37},  // a start in the middle, across 999 to 1000
      {9'999'990, 10'000'010, 20'000'000, 79},
      {5, 40, 40, 80},  // a full stream line first
      {5, 40, 40, 85},  // a stream line longer than the width
      {BIG - 10, BIG + 10, std::numeric_limits<std::int64_t>::max(), 12},
      {std::numeric_limits<std::int64_t>::max() - 3, std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " of " << c.total
                                    << " from column " << c.startColumn);
    TextScreen expected = streamScreen(c.startColumn);
    TextScreen actual = streamScreen(c.startColumn);
    expected.stream.bytes = actual.stream.bytes = "before";
    printOneByOne(expected, c.first, c.last, c.total);
    streamProgressTexts(actual, "   Decrypting byte", c.first, c.last, c.total);
    ASSERT_EQ(actual.stream.bytes.size(), expected.stream.bytes.size());
    EXPECT_TRUE(actual.stream.bytes == expected.stream.bytes);
    EXPECT_EQ(actual.stream.column, expected.stream.column);
    EXPECT_EQ(actual.cursorLine, BOTTOM_LINE);
    EXPECT_EQ(actual.cursorColumn, 1);
  }
}

TEST(StreamProgressTexts, EmptyRunLeavesStreamAndCursor) {
  TextScreen screen = streamScreen(30);
  streamProgressTexts(screen, "   Encrypting byte", 6, 5, 5);
  EXPECT_EQ(screen.stream.bytes, "");
  EXPECT_EQ(screen.stream.column, 30);
  EXPECT_EQ(screen.cursorLine, 7);
}

std::string sunk;
void collect(std::string& bytes) {
  sunk += bytes;
  bytes.clear();
}

TEST(StreamProgressTexts, HandsLargeRunsToTheSinkInOrder) {
  constexpr std::int64_t TOTAL = 60'000;  // some 3 MB of texts
  TextScreen expected = streamScreen(0);
  printOneByOne(expected, 1, TOTAL, TOTAL);

  sunk.clear();
  TextScreen actual = streamScreen(0);
  actual.stream.sink = collect;
  streamProgressTexts(actual, "   Decrypting byte", 1, TOTAL / 2, TOTAL);
  streamProgressTexts(actual, "   Decrypting byte", TOTAL / 2 + 1, TOTAL, TOTAL);
  EXPECT_FALSE(sunk.empty());
  EXPECT_LE(actual.stream.bytes.size(), STREAM_FLUSH_SIZE + 100);
  EXPECT_TRUE(sunk + actual.stream.bytes == expected.stream.bytes);
  EXPECT_EQ(actual.stream.column, expected.stream.column);
}

}  // namespace
}  // namespace sorvane
