// The real program under a limit of its address space, from a few MB beyond
// what loading it takes up to what a whole job needs: every run either does
// its job or ends with the "Out of memory" report and exit status 1, never
// with an abort or a signal, and what it wrote of the output is what the job
// writes, as far as it got.
//
// A sanitizer build reserves terabytes of address space and cannot run under
// such a limit: the tests skip themselves there.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/run_phases.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

const std::string PASSWORD = "limits";

// Standard output ends with the report, from whichever site it was raised,
// or is the report of a start that found too little memory: the text alone.
::testing::AssertionResult endsWithOutOfMemory(const std::string& output) {
  if (output == "\r\nOut of memory\r\n") return ::testing::AssertionSuccess();
  return endsWithReport(output, "Out of memory");
}

TEST(MemoryLimits, EveryRunEndsWithItsJobDoneOrWithTheOutOfMemoryReport) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer build cannot run under an address space limit";
  struct Body {
    const char* what;
    std::size_t size;
  };
  // Within one read-ahead block, and over several.
  const Body bodies[] = {{"1000 bytes", 1000}, {"2.5 MiB", (std::size_t{5} << 20) / 2}};
  const int megabytes[] = {6, 8, 12, 16, 20, 32};
  int done = 0;
  int outOfMemory = 0;
  for (const Body& body : bodies) {
    const std::string plain = someBytes(body.size, 5);
    const std::string sealed = encrypted(plain, PASSWORD);
    for (int limit : megabytes) {
      SCOPED_TRACE(::testing::Message() << body.what << " under " << limit << " MB");
      TempDirectory directory;
      writeFileBytes(directory.path / "in.bin", plain);
      PipeOptions options;
      options.input = jobsScript({{Job::Encrypt, "in.bin", "out.sev", PASSWORD}});
      options.workingDirectory = directory.path;
      options.program = launcherPath();
      options.extraEnvironment = {launchSteps("space:" + std::to_string(limit << 20))};
      options.deadline = 60s;
      const PipeRun run = runWithPipes(options);
      ASSERT_FALSE(run.timedOut) << run.describe();
      if (run.status == ExitStatus::exitedWith(127) &&
          run.errors.find("error while loading shared libraries") != std::string::npos) {
        continue;  // too little even to load the program: it never ran
      }
      ASSERT_NE(run.status, ExitStatus::exitedWith(LAUNCH_FAILED)) << "cannot limit the memory";
      EXPECT_EQ(run.errors, "");
      const std::string written = readFileBytes(directory.path / "out.sev").value_or("");
      if (run.status == ExitStatus::exitedWith(0)) {
        ++done;
        EXPECT_NE(run.output.find(DONE_NOTICE), std::string::npos);
        EXPECT_TRUE(written == sealed)
            << "the output has " << written.size() << " bytes of " << sealed.size();
      } else {
        ++outOfMemory;
        EXPECT_EQ(run.status, ExitStatus::exitedWith(1));
        EXPECT_TRUE(endsWithOutOfMemory(run.output));
        EXPECT_TRUE(sealed.starts_with(written))
            << "the output's " << written.size() << " bytes are not the job's first ones";
      }
    }
  }
  // The table reaches both endings.
  EXPECT_GT(done, 0);
  EXPECT_GT(outOfMemory, 0);
}

// The read-ahead's own mappings refused, by a library preloaded into the
// program: the helper's stack, its guard page, the large buffers, or all of
// them. Each takes the fallback of memory that cannot be had (the blocks
// read on demand, or in the program's small buffer): the job is done, the
// output right, and the program never dies of it.
TEST(MemoryLimits, RefusedMappingsOfTheReadAheadLeaveTheJobDone) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer build takes no library preloaded before it";
  const std::string plain = someBytes((std::size_t{7} << 19) + 321, 31);
  const std::string sealed = encrypted(plain, PASSWORD);
  for (const std::string_view refused : {"stack", "guard", "large", "stack,guard,large"}) {
    SCOPED_TRACE(refused);
    TempDirectory directory;
    writeFileBytes(directory.path / "in", plain);
    const fs::path notes = directory.path / "refused";
    PipeOptions options;
    options.input = jobsScript(
        {{Job::Encrypt, "in", "out.sev", PASSWORD}, {Job::Decrypt, "out.sev", "back", PASSWORD}});
    options.workingDirectory = directory.path;
    options.extraEnvironment = {std::string("LD_PRELOAD=") + SORVANE_FAILING_MAPPINGS,
                                "SORVANE_REFUSE=" + std::string(refused),
                                "SORVANE_REFUSED=" + notes.string()};
    const PipeRun run = runWithPipes(options);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(readFileBytes(directory.path / "out.sev") == sealed);
    EXPECT_TRUE(readFileBytes(directory.path / "back") == plain);
    // Something was refused: the test reached the fallback.
    EXPECT_FALSE(readFileBytes(notes).value_or("").empty()) << "nothing was refused";
  }
}

}  // namespace
}  // namespace sorvane::e2e
