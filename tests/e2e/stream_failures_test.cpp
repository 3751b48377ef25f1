// Redirected standard streams that fail, as cat and cp take them: a read
// error on standard input ends the input as its end does, a write error on
// standard output drops what would have been written; the run does all it
// would have done, and ends with status 1 and one line on standard error
// that names the stream and the reason. A program whose closed standard
// streams cannot be opened on /dev/null ends at once with status 1.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// The encryption is done whole with nowhere to show it.
TEST(StreamFailures, OutputOnAFullMediumStillDoesTheJobAndEndsWithStatus1) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "plain text");
  const PipeRun run = runScript(directory.path, jobsScript({{Job::Encrypt, "in", "out", "pw"}}),
                                "open:1:/dev/full");
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_EQ(run.errors, "sorvane: standard output: No space left on device\n");
  EXPECT_EQ(readFileBytes(directory.path / "out"), encrypted("plain text", "pw"));
}

// A directory as standard input cannot be read: the run is the one of an
// empty input, byte for byte, but for its status and its line.
TEST(StreamFailures, InputThatCannotBeReadEndsAsAnEmptyOneWithStatus1) {
  PipeOptions empty;
  empty.inputKind = InputKind::DevNull;
  const PipeRun expected = runWithPipes(empty);
  ASSERT_EQ(expected.status, ExitStatus::exitedWith(0)) << expected.describe();

  TempDirectory directory;
  PipeOptions options;
  options.program = launcherPath();
  options.workingDirectory = directory.path;
  options.extraEnvironment = {launchSteps("open:0:" + directory.path.string())};
  const PipeRun run = runWithPipes(options);
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_EQ(run.errors, "sorvane: standard input: Is a directory\n");
  EXPECT_EQ(escapeBytes(run.output), escapeBytes(expected.output));
}

// With every standard stream closed and no /dev/null to stand in for them,
// the program's own descriptors would take their numbers (its signal pipe
// read as its input, which never ends): it ends instead.
TEST(StreamFailures, ClosedStreamsWithoutDevNullEndTheProgramWithStatus1) {
  PipeOptions options;
  options.program = launcherPath();
  options.extraEnvironment = {launchSteps("nodev,close:0,close:1,close:2")};
  const PipeRun run = runWithPipes(options);
  if (run.status == ExitStatus::exitedWith(LAUNCH_FAILED)) {
    GTEST_SKIP() << "no mount namespace with an empty /dev for the program";
  }
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
}

}  // namespace
}  // namespace sorvane::e2e
