// How the program deals with its terminal: a terminal of the wrong size,
// signals from other processes, the terminal going away, and an idle menu
// that uses no processor time.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <set>
#include <string>

#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

// The whole numbers written on a line of text.
std::set<int> numbersIn(const std::string& text) {
  std::set<int> numbers;
  for (std::size_t i = 0; i < text.size();) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    int value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      value = std::min(value * 10 + (text[i] - '0'), 1000000);
    }
    numbers.insert(value);
  }
  return numbers;
}

// One short line, the rest of the terminal blank, naming the size the program
// needs (80 x 25) and the size the terminal has.
bool showsSizeLine(const ScreenSnapshot& shot) {
  int written = 0;
  std::set<int> numbers;
  for (int line = 1; line <= shot.lines; ++line) {
    const std::string text = shot.lineText(line);
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    ++written;
    numbers = numbersIn(text);
  }
  return written == 1 && numbers.contains(80) && numbers.contains(25) &&
         numbers.contains(shot.columns) && numbers.contains(shot.lines);
}

struct Size {
  const char* name;
  int lines;
  int columns;
};

class TooSmall : public ::testing::TestWithParam<Size> {};

TEST_P(TooSmall, TerminalShowsTheSizeNeededUntilItIsResizedTo80x25) {
  PtyOptions options;
  options.lines = GetParam().lines;
  options.columns = GetParam().columns;
  PtySession term(options);
  ASSERT_TRUE(term.waitFor([&] { return showsSizeLine(term.snapshot()); },
                           "one line naming 80 x 25 and the terminal's own size"));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(showsSizeLine(term.snapshot())) << term.dump();

  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(matchesScreen(term.snapshot(), menuScreen()));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         ::testing::Values(Size{"OneLineShort", 24, 80},
                                           Size{"OneColumnShort", 25, 79},
                                           Size{"WideButShort", 24, 100}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                           return std::string(param.param.name);
                         });

// Shrinking the terminal at the menu gives the size line; growing it back
// draws the frame and menu again in full.
TEST(TerminalSize, ShrinkingAtTheMenuAndGrowingBackRedrawsTheMenu) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  term.resize(24, 80);
  ASSERT_TRUE(term.waitFor([&] { return showsSizeLine(term.snapshot()); },
                           "one line naming 80 x 25 and 80 x 24"));
  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// A size change to the size the terminal already has is no reason to show
// anything different.
TEST(TerminalSize, ResizeToTheSameSizeChangesNothing) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();
  term.resize(25, 80);
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.snapshot() == before) << term.dump();
}

struct Signal {
  const char* name;
  int number;
};

class EndedBySignal : public ::testing::TestWithParam<Signal> {};

// A signal from another process ends the program with 128 plus the signal's
// number (as its exit code, or by the signal itself once the terminal is
// given back), and the terminal is as it was before.
TEST_P(EndedBySignal, GivesTheTerminalBackAndEndsWith128PlusTheSignal) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());

  term.sendSignal(GetParam().number);
  ASSERT_TRUE(term.waitForExit());
  ASSERT_TRUE(term.exitStatus().has_value());
  EXPECT_EQ(term.exitStatus()->shellStatus(), 128 + GetParam().number)
      << term.exitStatus()->describe();

  EXPECT_FALSE(term.altScreenActive()) << term.dump();
  EXPECT_TRUE(term.cursorVisible());
  const termios now = term.terminalSettings();
  EXPECT_TRUE(sameSettings(now, term.initialSettings()))
      << "settings now:   " << describeSettings(now)
      << "\nsettings before: " << describeSettings(term.initialSettings());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         ::testing::Values(Signal{"Term", SIGTERM}, Signal{"Hup", SIGHUP},
                                           Signal{"Int", SIGINT}, Signal{"Quit", SIGQUIT}),
                         [](const ::testing::TestParamInfo<Signal>& param) {
                           return std::string(param.param.name);
                         });

// With its terminal gone the program ends by itself instead of spinning on a
// dead terminal or waiting for ever.
TEST(TerminalGone, ClosingTheTerminalEndsTheProgram) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  term.closeTerminal();
  ASSERT_TRUE(term.waitForExit());
  EXPECT_NE(term.exitStatus(), ExitStatus::killedBy(SIGKILL));
}

// The menu waits for a key asleep: blocked with no time limit, and using no
// processor time over a short look.
TEST(IdleMenu, SleepsAndUsesNoProcessorTime) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();
  const auto ticksBefore = processorTicks(term.pid());
  ASSERT_TRUE(ticksBefore.has_value());

  // A timed look, on purpose: what is checked is that nothing happens in it.
  term.observeFor(300ms);

  const auto ticksAfter = processorTicks(term.pid());
  ASSERT_TRUE(ticksAfter.has_value());
  EXPECT_LE(*ticksAfter - *ticksBefore, 2U) << "clock ticks of processor time while idle";
  EXPECT_TRUE(sleepsWithoutTimeout(term.pid()));
  EXPECT_TRUE(term.snapshot() == before) << term.dump();
}

}  // namespace
}  // namespace sorvane::e2e
