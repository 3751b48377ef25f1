// An idle menu on its terminal: asleep, using no processor time. (Signals and
// the terminal going away: signals_test.cpp; the terminal's size:
// small_terminal_test.cpp, short_terminal_test.cpp.)
#include <gtest/gtest.h>

#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

// The menu waits for a key asleep: blocked with no time limit, and using no
// processor time over a short look.
TEST(IdleMenu, SleepsAndUsesNoProcessorTime) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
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
