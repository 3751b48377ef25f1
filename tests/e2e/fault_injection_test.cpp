// Every terminal call may fail: a short run on a pseudo-terminal, once for
// each of its ioctl calls failing with EIO and once for each of its writes
// failing so (strace's fault injection). No run hangs or ends by a signal;
// each ends with the menu's exit, a start that could not set the terminal up
// (status 1 and a line), or as on a terminal gone (129), and a failed write
// leaves the terminal's settings given back.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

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
    writeFileBytes(wrapper, "#!/bin/sh\nexec strace -f -qq -o " + trace.string() +
                                " -e trace=" + c.call + " -e inject=" + c.call +
                                ":error=EIO:when=" + std::to_string(n) + " " + PROGRAM_PATH + "\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    PtySession term(PtyOptions{.program = wrapper.string()});
    static_cast<void>(term.waitFor(
        [&] { return !term.running() || matchesScreen(term.snapshot(), menuScreen()); },
        "the menu or the end"));
    if (term.running()) term.sendKeys("3");
    ASSERT_TRUE(term.waitForExit(10s));
    ASSERT_TRUE(term.exitStatus().has_value());
    const ExitStatus status = *term.exitStatus();
    EXPECT_FALSE(status.signalled) << status.describe();
    EXPECT_TRUE(status.value == 0 || status.value == 1 || status.value == 128 + SIGHUP)
        << status.describe();
    if (status.value == 1) {
      EXPECT_NE(term.terminalOutput().find("sorvane: terminal: Input/output error"),
                std::string::npos)
          << escapeBytes(term.terminalOutput());
    }
    if (c.settingsBack) {
      EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
    }
    const std::string traced = readFileBytes(trace).value_or("");
    if (traced.find("(INJECTED)") == std::string::npos) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingTerminalCall,
                         ::testing::Values(Injection{"Ioctl", "ioctl", false},
                                           Injection{"Write", "write", true}),
                         [](const ::testing::TestParamInfo<Injection>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace sorvane::e2e
