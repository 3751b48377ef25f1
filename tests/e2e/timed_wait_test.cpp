// A wait for a key ends at a key only: what a terminal sends that is no key
// (a reply to a query) leaves the notice waiting.
#include <gtest/gtest.h>

#include <string>

#include "e2e/job_runs.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

constexpr const char* NOT_FOUND = "   Input File not found. Please press a key to continue.";

TEST(WaitForAKey, ATerminalReplyDoesNotEndItAndTheNextKeyDoes) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "missing.txt", "out.sev", "pw"}));
  ASSERT_TRUE(term.waitForTextAnywhere(NOT_FOUND));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot waiting = term.snapshot();

  for (const std::string reply :
       {"\x1b]11;rgb:1111/2222/3333\x07", "\x1bP>|term(327)\x1b\\", "\x1b[?1;2c", "\x1b[12;40R"}) {
    term.sendKeys(reply);
    ASSERT_TRUE(term.waitUntilIdle());
    EXPECT_TRUE(term.snapshot() == waiting) << term.dump();
  }

  term.sendKeys("x");  // ends the wait; the menu then drops it
  ASSERT_TRUE(waitForMenu(term));
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// F3 ends the wait in each form a terminal sends it, CSI 1 ; 1 R among
// them (a modifier parameter of 1: none), which is no cursor position report
// here: the program never asks for one. The menu then drops the key.
TEST(WaitForAKey, F3InEachFormEndsIt) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  for (const std::string f3 : {"\x1bOR", "\x1b[1;1R", "\x1b[R", "\x1b[1;2R", "\x1b[13~"}) {
    SCOPED_TRACE(escapeBytes(f3));
    PtySession term;
    ASSERT_TRUE(waitForMenu(term));
    ASSERT_TRUE(answerJob(term, {Job::Encrypt, "missing.txt", "out.sev", "pw"}));
    ASSERT_TRUE(term.waitForTextAnywhere(NOT_FOUND));
    ASSERT_TRUE(term.waitUntilIdle());  // waiting: a key sent before would not end it
    term.sendKeys(f3);
    ASSERT_TRUE(waitForMenu(term));
    term.sendKeys("3");
    ASSERT_TRUE(term.waitForExit());
    EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  }
}

}  // namespace
}  // namespace sorvane::e2e
