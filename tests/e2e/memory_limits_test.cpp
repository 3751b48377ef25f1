// The real program short of memory: under a limit of its address space, from
// a few MB beyond what loading it takes up to what a whole job needs; and
// with a preloaded library that fails one allocation of a short job, or
// every one from there on, for each of its allocations in turn. Every run
// either does its job or ends with the "Out of memory" report and exit
// status 1, never with an abort or a signal, and what it wrote of the output
// is what the job writes, as far as it got.
//
// A sanitizer build reserves terabytes of address space and cannot run under
// such a limit, and its runtime must be the first library loaded, before any
// preloaded one: the tests skip themselves there.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"
#include "e2e/pty_harness.h"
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
  SKIP_UNLESS_A_HELPER_READS_AHEAD();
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

// --- allocations failed one by one -------------------------------------------------

constexpr std::string_view SANITIZER_PRELOAD =
    "the sanitizer's runtime must be loaded before any other library, so no library can be "
    "preloaded into a sanitizer build";

// What the preloaded library is told: the allocation it fails first, and
// whether every later one fails too.
enum class Failing { OneAllocation, FromThereOn };

std::vector<std::string> failingEnvironment(long first, Failing failing,
                                            const fs::path& reportPath) {
  return {std::string("LD_PRELOAD=") + ALLOCATION_FAILURE_LIBRARY,
          "ALLOCATION_FAILURE_AT=" + std::to_string(first),
          std::string("ALLOCATION_FAILURE_MODE=") +
              (failing == Failing::FromThereOn ? "onward" : "one"),
          "ALLOCATION_FAILURE_REPORT=" + reportPath.string()};
}

// A run ended as it may short of memory: the job done with its whole output,
// or status 1 with the "Out of memory" report and a true prefix of the
// output. An entry whose text found no memory is asked again ("Out of string
// space", then "Redo from start"): the script's answers then come one prompt
// late and make another job of it, which may end in any of the ways a
// script can (status 0 or 1), but never on a signal.
::testing::AssertionResult endedAsShortOfMemory(const PipeRun& run, const std::string& written,
                                                const std::string& sealed) {
  if (run.output.find("Out of string space") != std::string::npos &&
      (run.status == ExitStatus::exitedWith(0) || run.status == ExitStatus::exitedWith(1))) {
    return ::testing::AssertionSuccess();
  }
  if (run.status == ExitStatus::exitedWith(0)) {
    if (run.output.find(DONE_NOTICE) == std::string::npos) {
      return ::testing::AssertionFailure() << "status 0 without the Done notice";
    }
    if (written != sealed) {
      return ::testing::AssertionFailure() << "the job was done, but the output has "
                                           << written.size() << " bytes of " << sealed.size();
    }
    return ::testing::AssertionSuccess();
  }
  if (run.status != ExitStatus::exitedWith(1)) {
    return ::testing::AssertionFailure() << run.describe();
  }
  if (!sealed.starts_with(written)) {
    return ::testing::AssertionFailure()
           << "the output's " << written.size() << " bytes are not the job's first ones";
  }
  return endsWithOutOfMemory(run.output);
}

// Encrypts a small file through pipes with allocation N failed, for every N
// the job reaches, in both ways of failing.
TEST(AllocationFailures, EveryRunThroughPipesEndsWithTheJobDoneOrTheReport) {
  if (SANITIZER_BUILD) GTEST_SKIP() << SANITIZER_PRELOAD;
  const std::string plain = someBytes(3000, 9);
  const std::string sealed = encrypted(plain, PASSWORD);
  for (Failing failing : {Failing::OneAllocation, Failing::FromThereOn}) {
    int runs = 0;
    int done = 0;
    for (long first = 0;; ++first) {
      SCOPED_TRACE(::testing::Message()
                   << (failing == Failing::OneAllocation ? "only allocation " : "allocations from ")
                   << first << " failed");
      ASSERT_LT(first, 5000) << "the job never ran out of allocations to fail";
      TempDirectory directory;
      writeFileBytes(directory.path / "in.bin", plain);
      const fs::path reached = directory.path / "reached";
      PipeOptions options;
      options.input = jobsScript({{Job::Encrypt, "in.bin", "out.sev", PASSWORD}});
      options.workingDirectory = directory.path;
      options.extraEnvironment = failingEnvironment(first, failing, reached);
      options.deadline = 30s;
      const PipeRun run = runWithPipes(options);
      ASSERT_FALSE(run.timedOut) << run.describe();
      if (!fs::exists(reached)) {
        // The whole run made fewer allocations: every one has had its turn.
        EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
        break;
      }
      ++runs;
      const std::string written = readFileBytes(directory.path / "out.sev").value_or("");
      EXPECT_TRUE(endedAsShortOfMemory(run, written, sealed));
      EXPECT_EQ(run.errors, "");
      if (run.status == ExitStatus::exitedWith(0)) ++done;
    }
    // A short job allocates some tens of times, and the failures reach both
    // endings when only one allocation fails.
    EXPECT_GT(runs, 10);
    if (failing == Failing::OneAllocation) {
      EXPECT_GT(done, 0);
    }
  }
}

// On a terminal: every allocation failed from one of four points spread
// over the 29 that a short job makes there, the first after the loader
// included. The report (or, before the frame, the text alone) is given,
// the key wait takes its key, and the terminal is given back, with status 1.
TEST(AllocationFailures, OnATerminalTheEndTakesItsKeyAndGivesTheTerminalBack) {
  if (SANITIZER_BUILD) GTEST_SKIP() << SANITIZER_PRELOAD;
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  for (long first : {0L, 9L, 18L, 27L}) {
    SCOPED_TRACE(::testing::Message() << "allocations from " << first << " failed");
    TempDirectory directory;
    writeFileBytes(directory.path / "in.bin", someBytes(3000, 9));
    PtySession term({.workingDirectory = directory.path,
                     .extraEnvironment = failingEnvironment(first, Failing::FromThereOn,
                                                            directory.path / "reached")});
    const auto shows = [&](std::string_view text) {
      return term.snapshot().dump().find(text) != std::string::npos;
    };
    ASSERT_TRUE(term.waitFor(
        [&] { return !term.running() || shows("   Selection:") || shows(KEY_WAIT_LINE); },
        "the menu, the key wait or the end"));
    if (term.running() && !shows(KEY_WAIT_LINE)) {
      term.sendKeys(jobKeys({Job::Encrypt, "in.bin", "out.sev", PASSWORD}));
      ASSERT_TRUE(term.waitFor([&] { return !term.running() || shows(KEY_WAIT_LINE); },
                               "the key wait or the end", 10s));
    }
    if (term.running()) {
      ASSERT_TRUE(term.waitUntilIdle());
      term.sendKeys("k");
    }
    ASSERT_TRUE(term.waitForExit());
    EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(1));
    EXPECT_TRUE(terminalGivenBack(term));
    EXPECT_NE(term.terminalOutput().find("Out of memory"), std::string::npos);
    EXPECT_TRUE(fs::exists(directory.path / "reached"));
  }
}

}  // namespace
}  // namespace sorvane::e2e
