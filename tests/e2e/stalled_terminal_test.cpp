// A terminal that stops reading, as a hung connection does: the program's
// writes to it are not taken. Every ending signal still ends the program
// promptly, with the terminal's settings given back; what the terminal would
// not take of the rest is dropped.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"

namespace sorvane::e2e {
namespace {

struct StalledCase {
  const char* name;
  int signal;
  Phase phase;
};

class StalledTerminal : public ::testing::TestWithParam<StalledCase> {};

// At the menu a key makes the program draw the next screen; during the file
// work the progress line is drawn all the time. Either way the program comes
// to wait for the terminal (a wait with a time limit, where it was idle or
// working), and the signal ends it there.
TEST_P(StalledTerminal, AnEndingSignalEndsTheProgramWaitingToWrite) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const StalledCase& c = GetParam();
  PtySession term;
  prepareFiles(term.directory(), c.phase);
  ASSERT_TRUE(reachPhase(term, c.phase));

  ASSERT_GT(term.fillTerminalOutput(), 0u);
  if (c.phase == Phase::Menu) term.sendKeys("1");
  const auto deadline = std::chrono::steady_clock::now() + DEFAULT_DEADLINE;
  while (currentSleep(term.pid()) != SleepKind::TimeLimited) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the program never came to wait for the terminal";
  }

  term.sendSignal(c.signal);
  ASSERT_TRUE(term.waitForExitUnread());
  ASSERT_TRUE(term.exitStatus().has_value());
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(c.signal)) << term.exitStatus()->describe();
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << "settings now:   " << describeSettings(term.terminalSettings())
      << "\nsettings before: " << describeSettings(term.initialSettings());
  if (c.phase == Phase::FileWork) {
    EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StalledTerminal,
    ::testing::Values(StalledCase{"TerminateAtTheMenu", SIGTERM, Phase::Menu},
                      StalledCase{"HangUpAtTheMenu", SIGHUP, Phase::Menu},
                      StalledCase{"TerminateDuringTheFileWork", SIGTERM, Phase::FileWork},
                      StalledCase{"HangUpDuringTheFileWork", SIGHUP, Phase::FileWork}),
    [](const ::testing::TestParamInfo<StalledCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace sorvane::e2e
