// Every terminal call may fail: a short run on a pseudo-terminal, once for
// each of its ioctl calls failing with EIO and once for each of its writes
// failing so (strace's fault injection). No run hangs or ends by a signal;
// each ends with the menu's exit, a start that could not set the terminal up
// (status 1 and a line), or as on a terminal gone (129), and a failed write
// leaves the terminal's settings given back.
//
// Through pipes, both faces run a short encryption once for each call of
// their file and stream work failing so, the dynamic loader's own calls left
// out: the input intact, and the job done right or its report with status 1.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/command_runs.h"
#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// Why strace cannot inject faults here, or empty when it can.
std::string straceMissing() {
  static const std::string reason = [] {
    if (std::system("strace -o /dev/null -e inject=getpid:error=EIO true >/dev/null 2>&1") != 0) {
      return std::string("strace is not installed or may not trace here");
    }
    return std::string();
  }();
  return reason;
}

// A script at `wrapper` that runs the program (with its arguments) under
// strace, tracing `traced`, the `n`th call of `call` failing with EIO (none
// when `n` is 0), the trace at `trace`.
void writeFailingWrapper(const fs::path& wrapper, const fs::path& trace, const std::string& call,
                         int n, const std::string& traced = {}) {
  std::string script = "#!/bin/sh\nexec strace -f -qq -o " + trace.string() +
                       " -e trace=" + (traced.empty() ? call : traced);
  if (n > 0) script += " -e inject=" + call + ":error=EIO:when=" + std::to_string(n);
  script += " " + std::string(PROGRAM_PATH) + " \"$@\"\n";
  writeFileBytes(wrapper, script);
  fs::permissions(wrapper, fs::perms::owner_all);
}

// Whether the run's trace shows the failure injected: a run without it has
// made fewer calls than the one asked to fail.
bool injected(const fs::path& trace) {
  return readFileBytes(trace).value_or("").find("(INJECTED)") != std::string::npos;
}

// How many calls of `call` a trace shows before the first prctl, which the
// program makes first thing in main: those are the dynamic loader's, whose
// failure ends a program before it starts.
int callsBeforeMain(const fs::path& trace, const std::string& call) {
  std::istringstream lines(readFileBytes(trace).value_or(""));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" prctl(") != std::string::npos) break;
    if (line.find(" " + call + "(") != std::string::npos) ++count;
  }
  return count;
}

struct Injection {
  const char* name;
  const char* call;
  bool settingsBack;  // a failed call of this kind still leaves the settings given back
};

class FailingTerminalCall : public ::testing::TestWithParam<Injection> {};

TEST_P(FailingTerminalCall, NeverHangsNorCrashes) {
  if (const std::string reason = straceMissing(); !reason.empty()) GTEST_SKIP() << reason;
  const Injection& c = GetParam();
  TempDirectory scripts;
  // Until a run in which the call failed no more: every call has failed once.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(std::string(c.call) + " number " + std::to_string(n) + " failing");
    ASSERT_LT(n, 200) << "more calls than a short run makes";
    const fs::path trace = scripts.path / "trace";
    const fs::path wrapper = scripts.path / "run";
    writeFailingWrapper(wrapper, trace, c.call, n);
    PtySession term(PtyOptions{.program = wrapper.string()});
    static_cast<void>(term.waitFor(
        [&] { return !term.running() || matchesScreen(term.snapshot(), menuScreen()); },
        "the menu or the end"));
    if (term.running()) term.sendKeys("3");
    ASSERT_TRUE(term.waitForExit(10s));
    ASSERT_TRUE(term.exitStatus().has_value());
    const ExitStatus status = *term.exitStatus();
    // The terminal lost ends the program as the hang-up signal does.
    EXPECT_TRUE(status == ExitStatus::exitedWith(0) || status == ExitStatus::exitedWith(1) ||
                status == ExitStatus::killedBy(SIGHUP))
        << status.describe();
    if (status == ExitStatus::exitedWith(1)) {
      EXPECT_NE(term.terminalOutput().find("sorvane: terminal: Input/output error"),
                std::string::npos)
          << escapeBytes(term.terminalOutput());
    }
    if (c.settingsBack) {
      EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
    }
    if (!injected(trace)) break;
  }
}

// Through pipes, both faces: a short encryption and decryption with each
// call of one kind failing once, for every call the run makes. No run hangs
// or ends by a signal; the input is never touched; a run ends with status 0
// and right outputs, or with status 1 and its report (a failed write to
// standard output still does the job, and says so at the end).
struct PipedInjection {
  const char* name;
  const char* call;
  bool commandForm;
};

class FailingCallThroughPipes : public ::testing::TestWithParam<PipedInjection> {};

TEST_P(FailingCallThroughPipes, NeverHangsNorCrashesNorHarmsTheInput) {
  if (const std::string reason = straceMissing(); !reason.empty()) GTEST_SKIP() << reason;
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer's own calls would be failed as well";
  const PipedInjection& c = GetParam();
  const std::string plain = someBytes(3000, 17);
  const std::string sealed = encrypted(plain, "pw");
  TempDirectory scripts;
  const fs::path trace = scripts.path / "trace";
  const fs::path wrapper = scripts.path / "run";
  // One run in a fresh directory, the `n`th call failing (none: 0).
  const auto runFailing = [&](const TempDirectory& directory, int n, const std::string& traced) {
    writeFileBytes(directory.path / "in", plain);
    writeFileBytes(directory.path / "pw", "pw\n");
    writeFailingWrapper(wrapper, trace, c.call, n, traced);
    PipeOptions options;
    options.program = wrapper.string();
    options.workingDirectory = directory.path;
    options.deadline = 20s;
    if (c.commandForm) {
      options.arguments = {"encrypt", "-p", "pw", "in", "out.sev"};
    } else {
      options.input = jobsScript({{Job::Encrypt, "in", "out.sev", "pw"}});
    }
    return runWithPipes(options);
  };
  int loader = 0;
  {
    TempDirectory clean;
    ASSERT_EQ(runFailing(clean, 0, std::string(c.call) + ",prctl").status,
              ExitStatus::exitedWith(0));
    loader = callsBeforeMain(trace, c.call);
  }
  int failures = 0;
  for (int n = loader + 1;; ++n) {
    SCOPED_TRACE(std::string(c.call) + " number " + std::to_string(n) + " failing");
    ASSERT_LT(n, loader + 400) << "more calls than a short run makes";
    TempDirectory directory;
    const PipeRun run = runFailing(directory, n, c.call);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_FALSE(run.status.signalled) << run.describe();
    EXPECT_TRUE(run.status == ExitStatus::exitedWith(0) || run.status == ExitStatus::exitedWith(1))
        << run.describe();
    EXPECT_TRUE(readFileBytes(directory.path / "in") == plain) << "the input was changed";
    const std::optional<std::string> written = readFileBytes(directory.path / "out.sev");
    if (run.status == ExitStatus::exitedWith(0)) {
      EXPECT_TRUE(written == sealed) << "status 0 without the right output";
    } else if (c.commandForm) {
      EXPECT_TRUE(run.errors.starts_with("sorvane: ")) << run.describe();
      // A failed command leaves no OUTPUT and no stray file, or a whole one
      // when only its last steps (closing the input, telling) failed.
      const Entries left = entriesOf(directory.path);
      EXPECT_TRUE(left == (Entries{"in", "pw"}) ||
                  (left == (Entries{"in", "out.sev", "pw"}) && written == sealed))
          << run.describe();
    } else {
      EXPECT_TRUE(run.output.find(" in module SOV ") != std::string::npos ||
                  run.errors.starts_with("sorvane: "))
          << run.describe();
    }
    if (!injected(trace)) break;
    ++failures;
  }
  EXPECT_GT(failures, 0) << "the run makes no " << c.call << " of its own";
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCallThroughPipes,
                         ::testing::Values(PipedInjection{"MenuRead", "read", false},
                                           PipedInjection{"MenuWrite", "write", false},
                                           PipedInjection{"MenuPread", "pread64", false},
                                           PipedInjection{"MenuPwrite", "pwrite64", false},
                                           PipedInjection{"MenuOpen", "openat", false},
                                           PipedInjection{"MenuClose", "close", false},
                                           PipedInjection{"MenuFallocate", "fallocate", false},
                                           PipedInjection{"CommandPread", "pread64", true},
                                           PipedInjection{"CommandPwrite", "pwrite64", true},
                                           PipedInjection{"CommandOpen", "openat", true},
                                           PipedInjection{"CommandClose", "close", true},
                                           PipedInjection{"CommandLink", "linkat", true},
                                           PipedInjection{"CommandFallocate", "fallocate", true}),
                         [](const ::testing::TestParamInfo<PipedInjection>& p) {
                           return std::string(p.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Calls, FailingTerminalCall,
                         ::testing::Values(Injection{"Ioctl", "ioctl", false},
                                           Injection{"Write", "write", true}),
                         [](const ::testing::TestParamInfo<Injection>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace sorvane::e2e
