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
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

// The output from the last occurrence of `marker` on; empty when it is absent.
// (Patterns are matched against such tails only: the whole output of a long
// job is too much for the recursive matcher.)
std::string tailFrom(const std::string& output, std::string_view marker) {
  const std::size_t at = output.rfind(marker);
  return at == std::string::npos ? std::string() : output.substr(at);
}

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

// A medium that fills up in the middle of the file: the progress texts, then
// the report; the output keeps exactly the bytes written before.
TEST(FailureThroughPipesOnFullMedium, DiskFullAfterTheProgressKeepsWhatWasWritten) {
  TempDirectory directory;
  SmallFileSystem fs(directory.path / "small", "size=4k");
  REQUIRE_MOUNTED(fs);
  const std::string plain = someBytes(10000, 17);
  writeFileBytes(directory.path / "big", plain);

  const PipeRun run = runWithPipes({.input = jobsScript({{Job::Encrypt, "big", "small/out", "pw"}}),
                                    .workingDirectory = directory.path,
                                    .deadline = std::chrono::seconds(30)});
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();

  EXPECT_NE(run.output.find(std::string(PASSWORD_PROMPT) + "\r\n   Encrypting...\r\n"),
            std::string::npos);
  const std::regex expected("   Encrypting byte ([0-9]+) of 10000\\.\\.\\.  \r\n" +
                            reportPattern("Disk full") + "\r\n");
  const std::string tail = tailFrom(run.output, "   Encrypting byte ");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(tail, match, expected)) << escapeBytes(tail);
  const std::size_t failedByte = std::stoul(match[1].str());
  ASSERT_GT(failedByte, 1U);
  ASSERT_LT(failedByte, 10000U);
  // Byte number failedByte was shown, then could not be written.
  const std::optional<std::string> written = readFileBytes(directory.path / "small" / "out");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, encrypted(plain, "pw").substr(0, 6 + failedByte - 1));
}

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

// The normal screen, after the end, holds `first` with `second` right below.
::testing::AssertionResult normalScreenShows(const PtySession& term, const std::regex& first,
                                             std::string_view second) {
  const ScreenSnapshot shot = term.snapshot();
  if (shot.altScreen) return ::testing::AssertionFailure() << "still on the alternate screen";
  for (int line = 1; line < shot.lines; ++line) {
    if (std::regex_match(trimmed(shot.lineText(line)), first) &&
        trimmed(shot.lineText(line + 1)).starts_with(second)) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "normal screen:\n" << shot.dump();
}

// A medium that fills up during the encryption: below the progress line the
// view scrolls, the report, an empty line and the key-wait line end it; a key
// typed before the wait does not end it, the next one does, with status 1.
TEST(FailureOnTerminal, DiskFullDuringEncryptionWaitsForOneKey) {
  TempDirectory directory;
  SmallFileSystem fs(directory.path / "small", "size=4k");
  REQUIRE_MOUNTED(fs);
  const std::string plain = someBytes(10000, 17);
  writeFileBytes(directory.path / "big", plain);

  PtySession term({.workingDirectory = directory.path});
  ASSERT_TRUE(term.waitForText(8, "   Selection:"));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "big", "small/out"}, JobStep::PasswordPrompt));
  // The q is typed after Enter, while the job works: it must be discarded.
  term.sendKeys("pw\rq");
  ASSERT_TRUE(term.waitForText(24, KEY_WAIT_LINE, std::chrono::seconds(30)));
  ASSERT_TRUE(term.waitUntilIdle());

  const std::regex progress("   Encrypting byte ([0-9]+) of 10000\\.\\.\\.");
  std::smatch match;
  const std::string bottom = trimmed(term.lineText(25));
  ASSERT_TRUE(std::regex_match(bottom, match, progress)) << term.dump();
  const std::size_t failedByte = std::stoul(match[1].str());
  const std::regex report(reportPattern("Disk full"));
  EXPECT_TRUE(std::regex_match(trimmed(term.lineText(22)), report)) << term.dump();
  EXPECT_EQ(trimmed(term.lineText(23)), "");
  EXPECT_EQ(trimmed(term.lineText(24)), KEY_WAIT_LINE);
  EXPECT_EQ(readFileBytes(directory.path / "small" / "out"),
            encrypted(plain, "pw").substr(0, 6 + failedByte - 1));
  EXPECT_TRUE(term.running()) << "the key typed before the wait ended it";

  term.sendKeys("k");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(1));
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << describeSettings(term.terminalSettings());
  EXPECT_TRUE(normalScreenShows(term, report, ""));
  EXPECT_TRUE(normalScreenShows(term, std::regex(""), KEY_WAIT_LINE));
}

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
