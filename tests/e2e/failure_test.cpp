// Fatal failures and the program's endings through the real program: the
// report's exact bytes through pipes, the report and the final key wait on a
// terminal, and the exit status of every ending.
//
// Some failures need a file system that fills up or refuses writing: those
// tests mount a small tmpfs in a mount namespace of the test process's own
// (the program started from it sees the mount, nothing outside does), and are
// skipped where the test process may not do that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

// True when `pid` sleeps in a system call with a time limit (a timed poll,
// select or sleep): the short pause before the final key wait.
bool sleepsWithTimeLimit(pid_t pid) {
  return currentSleep(pid) == SleepKind::TimeLimited;
}

// ------------------------------------------------------------------ pipes

struct ReportCase {
  const char* name;
  std::string outputName;
  std::string text;
  std::string mountOptions;  // a tmpfs on "mnt" when not empty
};

void PrintTo(const ReportCase& c, std::ostream* out) {
  *out << c.name;
}

class FailureThroughPipes : public ::testing::TestWithParam<ReportCase> {};

// A failure of creating or writing the output: the report follows the
// password line at once, exactly, and nothing comes after it: the rest of the
// script is never read, nothing is awaited, exit status 1.
TEST_P(FailureThroughPipes, ReportEndsTheOutputAndTheProgram) {
  const ReportCase& c = GetParam();
  TempDirectory directory;
  std::optional<SmallFileSystem> fs;
  if (!c.mountOptions.empty()) {
    fs.emplace(directory.path / "mnt", c.mountOptions);
    REQUIRE_MOUNTED(*fs);
  }
  std::filesystem::create_directory(directory.path / "sub");
  writeFileBytes(directory.path / "in", "hello");

  const PipeRun run =
      runScript(directory.path, jobsScript({{Job::Encrypt, "in", c.outputName, "pw"}}));
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_TRUE(reportRightAfterPassword(run.output, c.text));
}

INSTANTIATE_TEST_SUITE_P(
    FailureTexts, FailureThroughPipes,
    ::testing::Values(ReportCase{"MissingDirectory", "nodir/out", "Path not found", ""},
                      ReportCase{"FileUsedAsDirectory", "in/out", "Path not found", ""},
                      ReportCase{"PlusInTheName", "A+B", "Bad file name", ""},
                      ReportCase{"TwoDotsInTheName", "NOTES.OLD.TXT", "Bad file name", ""},
                      ReportCase{"NameTooLong", std::string(200, 'n'), "Bad file name", ""},
                      ReportCase{"OutputIsADirectory", "sub", "Path/File access error", ""},
                      ReportCase{"FullDevice", "/dev/full", "Disk full", ""},
                      ReportCase{"ReadOnlyMedium", "mnt/out", "Permission denied", "size=64k,ro"},
                      ReportCase{"NoRoomForAnotherEntry", "mnt/out", "Too many files",
                                 "size=64k,nr_inodes=1"}),
    [](const ::testing::TestParamInfo<ReportCase>& each) { return std::string(each.param.name); });

// Keys from the terminal, standard output to a pipe: the report goes to the
// pipe and the program ends without waiting for a key.
TEST(FailureWithOutputRedirected, ReportGoesToStandardOutputAndNothingIsAwaited) {
  PtySession term({.outputToPipe = true});
  writeFileBytes(term.directory() / "in", "hello");
  ASSERT_TRUE(
      term.waitFor([&] { return term.pipedOutput().find("   Selection:") != std::string::npos; },
                   "the menu on standard output"));
  term.sendKeys("1");
  ASSERT_TRUE(
      term.waitFor([&] { return term.pipedOutput().find("Input File") != std::string::npos; },
                   "the input prompt on standard output"));
  term.sendKeys(answerKeys({Job::Encrypt, "in", "/dev/full", "pw"}));
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(1));
  EXPECT_TRUE(reportRightAfterPassword(term.pipedOutput(), "Disk full"));
  EXPECT_EQ(term.terminalOutput().find(KEY_WAIT_LINE), std::string::npos);
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
}

// ---------------------------------------------------------------- terminal

// A key typed during the short pause before the key wait is thrown away.
// The pause is caught by watching the program sleep with a time limit before
// and after the key is sent; when the key could not be placed inside it, the
// test is skipped.
TEST(FailureOnTerminal, KeyTypedDuringThePauseDoesNotEndTheWait) {
  PtySession term;
  writeFileBytes(term.directory() / "in", "hello");
  ASSERT_TRUE(term.waitForText(8, "   Selection:"));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "in", "A+B", "pw"}));
  ASSERT_TRUE(term.waitForTextAnywhere(KEY_WAIT_LINE));
  const bool pausedBefore = sleepsWithTimeLimit(term.pid());
  term.sendKeys("k");
  const bool pausedAfter = sleepsWithTimeLimit(term.pid());
  if (!pausedBefore || !pausedAfter) {
    GTEST_SKIP() << "the key could not be placed inside the pause";
  }
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.running()) << "the key typed during the pause ended the wait";
  term.sendKeys("j");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(1));
}

// How each ending looks on a terminal: whether it waits for a key, and the
// exit status.
struct EndingCase {
  const char* name;
  std::string keys;      // from the menu on
  std::string lastLine;  // a line the screen shows at the end; empty: none
  bool keyWait;
  int status;
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.name;
}

class FailureEndings : public ::testing::TestWithParam<EndingCase> {};

TEST_P(FailureEndings, ExitStatusAndKeyWait) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const EndingCase& c = GetParam();
  PtySession term;
  writeFileBytes(term.directory() / "in", "hello");
  ASSERT_TRUE(term.waitForText(8, "   Selection:"));
  term.sendKeys(c.keys);
  if (c.keyWait) {
    ASSERT_TRUE(term.waitForTextAnywhere(KEY_WAIT_LINE));
    ASSERT_TRUE(term.waitUntilIdle());
    EXPECT_TRUE(term.waitForTextAnywhere(c.lastLine));
    EXPECT_TRUE(term.running());
    term.sendKeys(" ");
  }
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(c.status));
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
  if (!c.keyWait) {
    EXPECT_EQ(term.terminalOutput().find(KEY_WAIT_LINE), std::string::npos);
    EXPECT_EQ(term.terminalOutput().find(" in module "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FailureEndingKinds, FailureEndings,
    ::testing::Values(EndingCase{"MenuKeyThree", "3", "", false, 0},
                      EndingCase{"BreakAtTheOutputPrompt", "1in\rOUT\x03",
                                 "   Output File:? OUT*Break*", true, 0},
                      EndingCase{"BreakAtThePassword", "1in\rout\rsecret\x03",
                                 "   Password:? *Break*", true, 0},
                      EndingCase{"FatalFailure", jobKeys({Job::Encrypt, "in", "nodir/out", "pw"}),
                                 "Path not found in module SOV", true, 1}),
    [](const ::testing::TestParamInfo<EndingCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace sorvane::e2e
