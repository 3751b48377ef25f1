// A terminal too small for the screen (below 80 x 24): a message tells what
// is needed and how to leave; keys typed at it are dropped, Ctrl-C ends the
// program in the orderly way, the file work goes on, and a resize brings the
// screen back whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CTRL_C = "\x03";

std::string sizeMessage(int lines, int columns) {
  return "Sorvane needs a terminal of at least 80x24; this one is " + std::to_string(columns) +
         "x" + std::to_string(lines) + ". Enlarge it, or press Ctrl-C to leave.";
}

// The message from the top left, wrapped by the terminal where it is
// narrower, naming the terminal's own size, and nothing else on the screen.
bool showsSizeMessage(const ScreenSnapshot& shot) {
  std::string all;
  for (int line = 1; line <= shot.lines; ++line) all += shot.lineText(line);
  const std::string message = sizeMessage(shot.lines, shot.columns);
  return all.starts_with(message) &&
         all.find_first_not_of(' ', message.size()) == std::string::npos;
}

::testing::AssertionResult waitForSizeMessage(PtySession& term) {
  return term.waitFor([&] { return showsSizeMessage(term.snapshot()); },
                      "the size message for the terminal's size");
}

struct Size {
  const char* name;
  int lines;
  int columns;
};

class TooSmall : public ::testing::TestWithParam<Size> {};

// Keys typed at the message are typed blind: the menu does not act on them.
TEST_P(TooSmall, TerminalShowsTheSizeNeededUntilItIsResizedTo80x25) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtyOptions options;
  options.lines = GetParam().lines;
  options.columns = GetParam().columns;
  PtySession term(options);
  ASSERT_TRUE(waitForSizeMessage(term));
  term.sendKeys("3q\x1b");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(showsSizeMessage(term.snapshot())) << term.dump();

  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(matchesScreen(term.snapshot(), menuScreen()));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         ::testing::Values(Size{"OneLineShort", 23, 80},
                                           Size{"OneColumnShort", 25, 79},
                                           Size{"OneColumnShortOf24Lines", 24, 79},
                                           Size{"WideButShort", 23, 100}, Size{"Small", 20, 70}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                           return std::string(param.param.name);
                         });

// Shrinking the terminal at the menu gives the size message; growing it back
// draws the frame and menu again in full.
TEST(TerminalSize, ShrinkingAtTheMenuAndGrowingBackRedrawsTheMenu) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  term.resize(23, 80);
  ASSERT_TRUE(waitForSizeMessage(term));
  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// A size change to the size the terminal already has is no reason to show
// anything different.
TEST(TerminalSize, ResizeToTheSameSizeChangesNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();
  term.resize(25, 80);
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.snapshot() == before) << term.dump();
}

// Keys typed while the message shows do not reach the prompt behind it.
TEST(SmallTerminal, KeysTypedAtTheMessageDoNotReachAPrompt) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(openTheEncryption(term));
  term.sendKeys("ab");
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot prompt = term.snapshot();
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));
  term.sendKeys("cd\r");
  ASSERT_TRUE(term.waitUntilIdle());
  term.resize(25, 80);
  ASSERT_TRUE(term.waitFor([&] { return term.snapshot() == prompt; },
                           "the prompt as it was, with \"ab\" and the cursor after it"))
      << "before the shrink:\n"
      << prompt.dump();
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.snapshot() == prompt) << term.dump();
}

struct CtrlCCase {
  Phase phase;
  int status;
};

class CtrlCAtTheSizeMessage : public ::testing::TestWithParam<CtrlCCase> {};

// Ctrl-C ends the program at once in the orderly way: no key wait, the
// terminal given back, status 0 (in the key wait after a failure it ends the
// wait as any key does, with that ending's status).
TEST_P(CtrlCAtTheSizeMessage, EndsTheProgramAtOnce) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const CtrlCCase& c = GetParam();
  PtySession term;
  prepareFiles(term.directory(), c.phase);
  ASSERT_TRUE(reachPhase(term, c.phase));
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));

  term.sendKeys(CTRL_C);
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(c.status));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_EQ(term.terminalOutput().find("*Break*"), std::string::npos);
  if (c.phase == Phase::FileWork) {
    EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, CtrlCAtTheSizeMessage,
                         ::testing::Values(CtrlCCase{Phase::Menu, 0}, CtrlCCase{Phase::Prompt, 0},
                                           CtrlCCase{Phase::HiddenEntry, 0},
                                           CtrlCCase{Phase::FileWork, 0},
                                           CtrlCCase{Phase::Notice, 0},
                                           CtrlCCase{Phase::FatalWait, 1}),
                         [](const ::testing::TestParamInfo<CtrlCCase>& p) {
                           return std::string(phaseName(p.param.phase));
                         });

// While the message shows the job goes on writing; grown back, the terminal
// shows the job's screen whole, its progress further on.
TEST(SmallTerminal, TheFileWorkGoesOnAndTheScreenComesBackWhole) {
  PtySession term;
  prepareFiles(term.directory(), Phase::FileWork);
  ASSERT_TRUE(reachPhase(term, Phase::FileWork));
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));
  const std::int64_t shownBefore = progressShown(term, 25);
  const auto written = fs::file_size(term.directory() / LARGE_OUTPUT);
  ASSERT_TRUE(term.waitFor([&] { return fs::file_size(term.directory() / LARGE_OUTPUT) > written; },
                           "the output growing behind the message"));
  EXPECT_TRUE(showsSizeMessage(term.snapshot())) << term.dump();

  term.resize(25, 80);
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.lineText(1).starts_with("Sorvane (SORVANE (sor-vane))") &&
               term.lineText(4).starts_with(std::string(ENCRYPT_INPUT_PROMPT) + "large.bin") &&
               term.lineText(5).starts_with("   Output File:? large.sev") &&
               term.lineText(7).starts_with("   Encrypting...") &&
               progressShown(term, 25) > shownBefore;
      },
      "the job's screen whole, the progress line further on"));
  term.sendSignal(SIGTERM);
  ASSERT_TRUE(term.waitForExit());
  EXPECT_TRUE(terminalGivenBack(term));
}

}  // namespace
}  // namespace sorvane::e2e
