// The cursor shape the terminal had before the program is the one it has
// after: the program asks for it at start and gives back what the terminal
// answered; a terminal that answers nothing gets its own default shape. The
// answers are taken in by the program: none is left for the shell after it.
#include <signal.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

constexpr std::string_view QUESTION = "\x1bP$q q\x1b\\";

struct ShapeCase {
  const char* name;
  std::string before;  // what set the shape before the program
  bool dropAnswers;
  std::string typedAhead;
  int signal;  // 0: key 3 ends the program
  // The last cursor shape sequence written. (The emulator itself gives the
  // shape back on leaving the alternate screen, as some terminals do: what
  // it shows after proves nothing.)
  std::string_view giveBack;
};

// The last cursor shape sequence (ESC [ N SP q) in `output`.
std::string lastShapeSequence(const std::string& output) {
  const std::size_t end = output.rfind(" q");
  if (end == std::string::npos) return "";
  const std::size_t start = output.rfind("\x1b[", end);
  return start == std::string::npos ? "" : output.substr(start, end + 2 - start);
}

class CursorShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CursorShape, IsGivenBackAsTheTerminalHadIt) {
  const ShapeCase& c = GetParam();
  // Without keys typed ahead, the case waits for the program to be idle.
  if (c.typedAhead.empty()) {
    SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  }
  PtySession term(PtyOptions{
      .typedAhead = c.typedAhead, .terminalBefore = c.before, .dropAnswers = c.dropAnswers});
  if (c.typedAhead.empty()) {
    ASSERT_TRUE(waitForMenu(term));
    ASSERT_TRUE(term.waitUntilIdle());
    EXPECT_TRUE(matchesScreen(term.snapshot(), menuScreen())) << term.dump();
    if (c.signal != 0) {
      term.sendSignal(c.signal);
    } else {
      term.sendKeys("3");
    }
  }
  ASSERT_TRUE(term.waitForExit());
  ASSERT_TRUE(term.exitStatus().has_value());
  EXPECT_EQ(term.exitStatus(),
            c.signal == 0 ? ExitStatus::exitedWith(0) : ExitStatus::killedBy(c.signal));
  EXPECT_NE(term.terminalOutput().find(QUESTION), std::string::npos) << "the shape was not asked";
  EXPECT_EQ(lastShapeSequence(term.terminalOutput()), c.giveBack);
  EXPECT_EQ(term.unreadInput(), 0) << "answers were left for the shell to read";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, CursorShape,
    ::testing::Values(ShapeCase{"SteadyUnderline", "\x1b[4 q", false, "", 0, "\x1b[4 q"},
                      ShapeCase{"SteadyBar", "\x1b[6 q", false, "", 0, "\x1b[6 q"},
                      ShapeCase{"BlinkingBlockAsItStarts", "", false, "", 0, "\x1b[1 q"},
                      ShapeCase{"AfterASignal", "\x1b[4 q", false, "", SIGTERM, "\x1b[4 q"},
                      // The program ends before the answers can have come: it waits for
                      // them briefly, so they do not reach the shell.
                      ShapeCase{"EndedAtOnce", "\x1b[4 q", false, "3", 0, "\x1b[4 q"},
                      ShapeCase{"NoAnswer", "\x1b[4 q", true, "", 0, "\x1b[0 q"},
                      ShapeCase{"NoAnswerEndedAtOnce", "\x1b[4 q", true, "3", 0, "\x1b[0 q"}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace sorvane::e2e
