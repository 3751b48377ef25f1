// Signals and the command form: every signal that ends a process ends a run
// at once in whatever it waits for (a stalled pipe either way, the open of a
// FIFO with no other end, a password that does not come, the header), by the
// signal itself and with nothing left; a shell loop stops at the first
// Ctrl-C; Ctrl-Z and fg at the password prompt, and a run in the background,
// keep the terminal's settings as job control wants them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/process_support.h"
#include "e2e/pty_harness.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// The signals whose default action ends a process, a real-time one among
// them.
const int ENDING[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,      SIGPIPE,
                      SIGALRM, SIGUSR1, SIGUSR2, SIGRTMIN + 2, SIGRTMAX};

// A pipe whose other end the test holds and never moves: a stalled pipe.
struct StalledPipe {
  int read = -1;
  int write = -1;
  StalledPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~StalledPipe() {
    for (const int fd : {read, write}) {
      if (fd >= 0) ::close(fd);
    }
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;
};

enum class Stream { None, StalledPipe };

struct Phase {
  std::string name;
  std::vector<std::string> arguments;
  Stream input = Stream::None;
  std::string inputBytes{};  // written into the stalled input first
  Stream output = Stream::None;
  std::vector<std::string> fifos{};  // made in the directory
  std::vector<long> waitingCalls{};  // the main thread's system call once it waits
};

std::ostream& operator<<(std::ostream& out, const Phase& phase) {
  return out << phase.name;
}

// The run's main thread is blocked in one of `calls`.
bool blockedIn(pid_t pid, const std::vector<long>& calls) {
  const std::optional<std::string> text =
      readFileBytes("/proc/" + std::to_string(pid) + "/syscall");
  if (!text) return false;
  std::istringstream in(*text);
  long number = -1;
  if (!(in >> number)) return false;
  for (const long call : calls) {
    if (call == number) return true;
  }
  return false;
}

// Whether this machine lets a program run on the first processor alone.
bool oneProcessorAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_ISSET(0, &set) &&
         fs::exists("/usr/bin/taskset");
}

// Starts the run of `phase` in `directory` (in a session of its own, so with
// no terminal), waits until it is blocked where the phase says, sends it
// `signalNumber` and returns how it ended; none when it did not end within
// the deadline (it is killed then).
std::optional<ExitStatus> signalWhileBlocked(const Phase& phase, const fs::path& directory,
                                             int signalNumber, bool oneProcessor) {
  StalledPipe input;
  StalledPipe output;
  if (!phase.inputBytes.empty()) {
    EXPECT_EQ(::write(input.write, phase.inputBytes.data(), phase.inputBytes.size()),
              static_cast<ssize_t>(phase.inputBytes.size()));
  }
  std::vector<std::string> arguments = phase.arguments;
  std::string program = PROGRAM_PATH;
  if (oneProcessor) {
    arguments.insert(arguments.begin(), {"-c", "0", PROGRAM_PATH});
    program = "/usr/bin/taskset";
  }
  const std::vector<std::string> environment = programEnvironment(directory, {});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(phase.input == Stream::StalledPipe ? input.read : nothing, STDIN_FILENO);
    ::dup2(phase.output == Stream::StalledPipe ? output.write : nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    execProgram(program, directory, environment, arguments);
  }
  EXPECT_GT(pid, 0);
  const int handle = openProcessHandle(pid);
  const auto deadline = steady_clock::now() + DEFAULT_DEADLINE;
  while (!blockedIn(pid, phase.waitingCalls) && steady_clock::now() < deadline) {
    pollfd ended{handle, POLLIN, 0};
    if (::poll(&ended, 1, 1) > 0) break;
  }
  EXPECT_TRUE(blockedIn(pid, phase.waitingCalls)) << "the run never came to wait";
  ::kill(pid, signalNumber);
  // Far longer than it takes (a few milliseconds, more in a sanitizer build
  // on a loaded machine): a run that waits on ignores the signal.
  return reapWithin(pid, handle, DEFAULT_DEADLINE);
}

class CommandSignalPhases : public ::testing::TestWithParam<Phase> {};

// Each ending signal in the phase: the death by that signal, and the
// directory as it was before the run (no OUTPUT, no file beside it).
TEST_P(CommandSignalPhases, EverySignalEndsTheRunByItselfLeavingNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const Phase& phase = GetParam();
  std::vector<bool> processors = {false};
  if (oneProcessorAllowed()) processors.push_back(true);
  for (const bool oneProcessor : processors) {
    for (const int signalNumber : ENDING) {
      SCOPED_TRACE(std::string(oneProcessor ? "one processor, " : "") + "signal " +
                   std::to_string(signalNumber));
      TempDirectory directory;
      writeFileBytes(directory.path / "pw", "pw\n");
      writeFileBytes(directory.path / "big", someBytes(4 << 20, 3));
      for (const std::string& fifo : phase.fifos) {
        ASSERT_EQ(::mkfifo((directory.path / fifo).c_str(), 0600), 0);
      }
      const Entries before = entriesOf(directory.path);
      const std::optional<ExitStatus> status =
          signalWhileBlocked(phase, directory.path, signalNumber, oneProcessor);
      ASSERT_TRUE(status.has_value())
          << "still running " << DEFAULT_DEADLINE.count() << " ms after the signal";
      EXPECT_EQ(*status, ExitStatus::killedBy(signalNumber));
      EXPECT_EQ(entriesOf(directory.path), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CommandSignalPhases,
    ::testing::Values(Phase{.name = "StalledInputPipe",
                            .arguments = {"encrypt", "-p", "pw", "-", "out"},
                            .input = Stream::StalledPipe,
                            .inputBytes = "x",
                            .waitingCalls = {SYS_read, SYS_futex}},
                      Phase{.name = "StalledOutputPipe",
                            .arguments = {"encrypt", "-p", "pw", "big", "-"},
                            .output = Stream::StalledPipe,
                            .waitingCalls = {SYS_write}},
                      Phase{.name = "PasswordFromASilentDescriptor",
                            .arguments = {"encrypt", "--password-fd", "0", "big", "out"},
                            .input = Stream::StalledPipe,
                            .waitingCalls = {SYS_read}},
                      Phase{.name = "OpeningAFifoWithNoReader",
                            .arguments = {"encrypt", "-f", "-p", "pw", "big", "fifo"},
                            .fifos = {"fifo"},
                            .waitingCalls = {SYS_openat, SYS_open}},
                      Phase{.name = "AFifoInputWithNoWriter",
                            .arguments = {"encrypt", "-p", "pw", "fifo", "out"},
                            .fifos = {"fifo"},
                            .waitingCalls = {SYS_poll, SYS_ppoll}},
                      Phase{.name = "APasswordFifoWithNoWriter",
                            .arguments = {"encrypt", "-p", "fifo", "big", "out"},
                            .fifos = {"fifo"},
                            .waitingCalls = {SYS_poll, SYS_ppoll}},
                      Phase{.name = "ReadingTheHeader",
                            .arguments = {"decrypt", "-p", "pw", "-", "out"},
                            .input = Stream::StalledPipe,
                            .inputBytes = "SE",
                            .waitingCalls = {SYS_read}}),
    [](const ::testing::TestParamInfo<Phase>& param) { return param.param.name; });

// --- on a terminal, under a shell --------------------------------------------------

bool shown(const PtySession& term, std::string_view text) {
  for (int line = 1; line <= 25; ++line) {
    if (term.lineText(line).find(text) != std::string::npos) return true;
  }
  return false;
}

std::size_t timesShown(const std::string& output, std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = output.find(text); at != std::string::npos;
       at = output.find(text, at + 1)) {
    ++count;
  }
  return count;
}

bool echoOn(const PtySession& term) {
  return (term.terminalSettings().c_lflag & ECHO) != 0;
}

// A shell script on the pseudo-terminal, the program as its $0.
PtyOptions shellScript(const fs::path& directory, const std::string& script) {
  PtyOptions options;
  options.workingDirectory = directory;
  options.program = "/bin/bash";
  options.arguments = {"--norc", "--noprofile", "-c", script, PROGRAM_PATH};
  return options;
}

// A loop over files stops at the first Ctrl-C: the program dies by SIGINT,
// and the shell, seeing it, ends the loop (and itself) the same way.
TEST(CommandSignalsOnATerminal, ShellLoopStopsAtTheFirstCtrlC) {
  TempDirectory directory;
  for (const char* name : {"a", "b", "c"}) writeFileBytes(directory.path / name, name);
  PtySession term(shellScript(
      directory.path, R"(for f in a b c; do "$0" encrypt "$f" "$f.sev"; done; echo "loop done")"));
  ASSERT_TRUE(term.waitFor([&] { return shown(term, "Password: "); }, "the first prompt"));
  term.sendKeys("\x03");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(SIGINT)) << term.dump();
  EXPECT_EQ(timesShown(term.terminalOutput(), "Password: "), 1U) << term.dump();
  EXPECT_FALSE(shown(term, "loop done")) << term.dump();
  EXPECT_EQ(entriesOf(directory.path), (Entries{"a", "b", "c"}));
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
}

// Ctrl-Z at the prompt under a shell with job control: the echo back while
// the program is stopped, off again after fg with the prompt written anew,
// and the run goes on with the password typed then.
TEST(CommandSignalsOnATerminal, CtrlZAndFgAtThePrompt) {
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "plain");
  PtySession term(shellScript(directory.path, R"(set -m; "$0" encrypt in out
echo "stopped: $?"; read line; fg; echo "ended: $?")"));
  ASSERT_TRUE(term.waitFor([&] { return shown(term, "Password: "); }, "the prompt"));
  EXPECT_FALSE(echoOn(term));
  term.sendKeys("half");
  term.sendKeys("\x1a");
  ASSERT_TRUE(term.waitFor([&] { return shown(term, "stopped: 148"); }, "the program stopped"));
  EXPECT_TRUE(echoOn(term)) << describeSettings(term.terminalSettings());
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));

  term.sendKeys("\r");  // the shell's read, then fg
  ASSERT_TRUE(term.waitFor([&] { return timesShown(term.terminalOutput(), "Password: ") == 2; },
                           "the prompt written anew"));
  ASSERT_TRUE(term.waitFor([&] { return !echoOn(term); }, "the echo taken off again"));
  term.sendKeys("secret\r");
  ASSERT_TRUE(term.waitFor([&] { return shown(term, "Password (again): "); }, "the second prompt"));
  EXPECT_FALSE(echoOn(term));
  term.sendKeys("secret\r");
  ASSERT_TRUE(term.waitFor([&] { return shown(term, "ended: 0"); }, "the run's end"));
  EXPECT_FALSE(shown(term, "secret")) << term.dump();
  EXPECT_FALSE(shown(term, "half")) << term.dump();
  ASSERT_TRUE(term.waitForExit());
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
  EXPECT_EQ(entriesOf(directory.path), (Entries{"in", "out"}));
}

// The process state letter of `pid` ('T' when stopped), or 0.
char processState(pid_t pid) {
  const std::optional<std::string> stat = readFileBytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  const std::size_t close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() ? 0 : (*stat)[close + 2];
}

// A run started in the background never takes the foreground's echo: the
// system stops it when it would set the terminal, which stays as it was.
TEST(CommandSignalsOnATerminal, BackgroundRunLeavesTheTerminalAsItWas) {
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "plain");
  PtySession term(shellScript(directory.path, R"(set -m; "$0" encrypt in out &
echo "pid $! started"; read line; kill -KILL %1; echo "killed")"));
  ASSERT_TRUE(term.waitFor([&] { return shown(term, " started"); }, "the run started"));
  const std::string& output = term.terminalOutput();
  const std::size_t at = output.find("pid ");
  ASSERT_NE(at, std::string::npos);
  const pid_t run = std::stoi(output.substr(at + 4));
  // Nothing is written when it stops: its state is looked at until then.
  const auto deadline = steady_clock::now() + DEFAULT_DEADLINE;
  while (processState(run) != 'T' && steady_clock::now() < deadline) ::poll(nullptr, 0, 1);
  ASSERT_EQ(processState(run), 'T') << "the run was never stopped";
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << describeSettings(term.terminalSettings());
  EXPECT_FALSE(shown(term, "Password")) << term.dump();
  term.sendKeys("\r");
  ASSERT_TRUE(term.waitFor([&] { return shown(term, "killed"); }, "the run killed"));
  ASSERT_TRUE(term.waitForExit());
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
  EXPECT_EQ(entriesOf(directory.path), (Entries{"in"}));
}

// A run stopped at the prompt (in the background, or by Ctrl-Z) that is sent
// an ending signal and continued, as a shell's kill does to a stopped job,
// dies by that signal then, with the terminal as it was and nothing left,
// instead of asking anew and stopping again.
TEST(CommandSignalsOnATerminal, AStoppedPromptEndsByTheSignalOnceContinued) {
  struct Case {
    const char* name;
    const char* start;  // the run, up to its stop
    int signalNumber;
  };
  const Case cases[] = {
      {"background", R"("$0" encrypt in out &)", SIGTERM},
      {"background", R"("$0" encrypt in out &)", SIGHUP},
      {"Ctrl-Z", R"("$0" encrypt in out)", SIGTERM},
      {"Ctrl-Z", R"("$0" encrypt in out)", SIGINT},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(std::string(one.name) + ", signal " + std::to_string(one.signalNumber));
    TempDirectory directory;
    writeFileBytes(directory.path / "in", "plain");
    const std::string signalNumber = std::to_string(one.signalNumber);
    PtySession term(shellScript(directory.path, std::string("set -m; ") + one.start + R"(
until jobs -s | grep -q .; do sleep 0.01; done; echo "run stopped"
kill -)" + signalNumber + R"( %1; kill -CONT %1; wait %1; echo "ended: $?")"));
    if (std::string_view(one.name) == "Ctrl-Z") {
      ASSERT_TRUE(term.waitFor([&] { return shown(term, "Password: "); }, "the prompt"));
      term.sendKeys("\x1a");
    }
    ASSERT_TRUE(term.waitFor([&] { return shown(term, "run stopped"); }, "the run stopped"));
    const std::string ended = "ended: " + std::to_string(128 + one.signalNumber);
    ASSERT_TRUE(term.waitFor([&] { return shown(term, ended); }, "the run's end")) << term.dump();
    ASSERT_TRUE(term.waitForExit());
    EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
        << describeSettings(term.terminalSettings());
    EXPECT_EQ(entriesOf(directory.path), (Entries{"in"}));
  }
}

}  // namespace
}  // namespace sorvane::e2e
