// The program started with standard input, output or error closed. Each
// closed one is as if it were /dev/null: a closed input is an empty one, and
// no descriptor the program opens for itself takes a standard stream's number
// (where it would be read as the input, or written as the output).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// What descriptor `fd` of `pid` is open on.
std::string openOn(pid_t pid, int fd) {
  std::error_code error;
  const fs::path target =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "(closed)" : target.string();
}

struct ClosedCase {
  const char* name;
  const char* steps;
  bool outputSeen;  // standard output is still the test's pipe
};

// Through pipes, with nothing to read: each run ends as one with an empty
// standard input does, with the same output where there is one.
TEST(ClosedStreams, ThroughPipesTheProgramEndsAsWithAnEmptyInput) {
  PipeOptions empty;
  empty.inputKind = InputKind::DevNull;
  const PipeRun expected = runWithPipes(empty);
  ASSERT_EQ(expected.status, ExitStatus::exitedWith(0)) << expected.describe();

  const ClosedCase cases[] = {
      {"standard input", "close:0", true},
      {"standard output", "close:1", false},
      {"standard error", "close:2", true},
      {"all three", "close:0,close:1,close:2", false},
  };
  for (const ClosedCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipeOptions options;
    options.program = launcherPath();
    options.extraEnvironment = {launchSteps(c.steps)};
    const PipeRun run = runWithPipes(options);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(escapeBytes(run.output), c.outputSeen ? escapeBytes(expected.output) : "");
    EXPECT_EQ(run.errors, "");
  }
}

// Standard input closed, standard output the terminal: the menu, then the
// orderly end of an empty input, and the terminal as it was.
TEST(ClosedStreams, ClosedInputWithATerminalEndsAtOnceAndGivesTheTerminalBack) {
  PtySession term(
      PtyOptions{.extraEnvironment = {launchSteps("close:0")}, .program = launcherPath()});
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
}

// Standard output closed, the keyboard on the terminal: the terminal shows
// what it shows with standard output redirected (the frame's colours, the
// text going to standard output), which is /dev/null; key 3 ends it.
TEST(ClosedStreams, ClosedOutputIsAnOutputRedirectedToNowhere) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession redirected(PtyOptions{.outputToPipe = true});
  ASSERT_TRUE(redirected.waitUntilIdle());
  PtySession term(
      PtyOptions{.extraEnvironment = {launchSteps("close:1")}, .program = launcherPath()});
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(term.snapshot(), redirected.snapshot()) << term.dump();
  EXPECT_EQ(openOn(term.pid(), STDOUT_FILENO), "/dev/null");
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
}

// Standard error closed: the screen as always, the closed stream /dev/null.
TEST(ClosedStreams, ClosedErrorLeavesTheScreenAsAlways) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term(
      PtyOptions{.extraEnvironment = {launchSteps("close:2")}, .program = launcherPath()});
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(openOn(term.pid(), STDERR_FILENO), "/dev/null");
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
}

}  // namespace
}  // namespace sorvane::e2e
