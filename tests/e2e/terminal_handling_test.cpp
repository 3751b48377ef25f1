// How the program deals with its terminal: signals from other processes, the
// terminal going away, and an idle menu that uses no processor time. (Its
// size: small_terminal_test.cpp, short_terminal_test.cpp.)
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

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
