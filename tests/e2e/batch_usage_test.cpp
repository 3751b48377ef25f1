// The batch form's command line through pipes: its usage errors, each
// refused with status 2 before anything is asked, opened or written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"

namespace sorvane::e2e {
namespace {

// Every case runs in a fresh directory holding one small file, then has its exit status, both
// output streams and the directory's entries compared with what a refusal should leave.
TEST(BatchUsage, UsageErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The file in.sev does not exist in the directory, yet the expected message is about the job
  // count 0: the options are judged before the operand is looked for.
  const Case cases[] = {
      {{"encrypt", "--in-place"}, "missing FILE"},
      {{"rekey"}, "missing FILE"},
      {{"encrypt", "-i", "-S", "", "in"}, "the suffix cannot be empty"},
      {{"decrypt", "-i", "-j", "0", "in.sev"}, "invalid number of jobs '0'"},
      {{"encrypt", "-r", "in", "out"}, "-r, -k, -S and -j need --in-place"},
      {{"encrypt", "-i", "in", "-"}, "'-' cannot be changed in place; name the file"},
      {{"encrypt", "-i", "--new-password-fd", "3", "in"},
       "--new-password-file and --new-password-fd are for rekey"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    TempDirectory directory;
    writeFileBytes(directory.path / "in", "plain");
    const PipeRun run = runCommand(directory.path, c.arguments);
    // Ends the whole test, not just this case, as the checks below mean little for a run cut off
    // at its deadline.
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(2)) << run.describe();
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, usageErrorText(c.message));
    // The input must keep its name, with no output beside it.
    EXPECT_EQ(entriesOf(directory.path), (Entries{"in"}));
  }
}

}  // namespace
}  // namespace sorvane::e2e
