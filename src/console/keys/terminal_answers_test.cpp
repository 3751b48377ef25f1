/*
 * Feeds byte strings through scanAnswerByte and checks the cursor shape and attributes flag left
 * in TerminalAnswers. One test runs a table of whole inputs, each on a fresh matcher. The other
 * cuts one input at every position and carries the same struct across the cut.
 */
#include "console/keys/terminal_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sorvane {
namespace {

TerminalAnswers scanned(std::string_view bytes) {
  TerminalAnswers answers;
  for (char byte : bytes) scanAnswerByte(answers, static_cast<std::uint8_t>(byte));
  return answers;
}

// The answers are found among keys and other replies, in 7-bit and 8-bit
// forms; what only looks like them is passed over.
TEST(TerminalAnswers, FindTheCursorShapeAndTheAttributesAmongOtherBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    int shape;
    bool attributes;
  };
  // The 8-bit case breaks its literal after \x90 because a hex escape takes in every hex digit
  // that follows, so the 1 would join it. With three digits, 12 * 10 + 3 exceeds 99, so the
  // matcher falls back to idle before the q and the shape stays -1.
  const Case cases[] = {
      {"nothing", "", -1, false},
      {"keys alone", "abc\x1b[A\r", -1, false},
      {"both answers", "\x1bP1$r2 q\x1b\\\x1b[?1;2c", 2, true},
      {"between keys", "x\x1bP1$r5 q\x1b\\y\x1b[?62;22cz", 5, true},
      {"after a lone Esc", "\x1b\x1bP1$r4 q\x1b\\", 4, false},
      {"8-bit introducers",
       "\x90"
       "1$r3 q\x9c\x9b?6c",
       3, true},
      {"two digits", "\x1bP1$r12 q\x1b\\", 12, false},
      {"three digits are no shape", "\x1bP1$r123 q\x1b\\", -1, false},
      {"the question not understood", "\x1bP0$r\x1b\\\x1b[?1;2c", -1, true},
      {"no digit", "\x1bP1$r q\x1b\\", -1, false},
      {"another status string", "\x1bP1$r0m\x1b\\", -1, false},
      {"a cursor position report", "\x1b[12;40R", -1, false},
      {"a primary attributes answer without its ?", "\x1b[1;2c", -1, false},
  };
  for (const Case& c : cases) {
    const TerminalAnswers answers = scanned(c.bytes);
    EXPECT_EQ(answers.cursorShape, c.shape) << c.name;
    EXPECT_EQ(answers.attributesSeen, c.attributes) << c.name;
  }
}

// Answers split at any byte are found the same: the matcher keeps its place.
TEST(TerminalAnswers, AnswersSplitAnywhereAreFound) {
  const std::string bytes = "\x1bP1$r6 q\x1b\\\x1b[?1;2c";
  // Both ends are included: at 0 the first loop feeds nothing, at bytes.size() the second.
  for (std::size_t split = 0; split <= bytes.size(); ++split) {
    TerminalAnswers answers;
    for (char byte : bytes.substr(0, split))
      scanAnswerByte(answers, static_cast<std::uint8_t>(byte));
    for (char byte : bytes.substr(split)) scanAnswerByte(answers, static_cast<std::uint8_t>(byte));
    EXPECT_EQ(answers.cursorShape, 6) << "split at " << split;
    EXPECT_TRUE(answers.attributesSeen) << "split at " << split;
  }
}

}  // namespace
}  // namespace sorvane
