// What the command form tells, and that it never spoils what it writes:
// names shown escaped, the passwords the menu cannot take refused with the
// reason, short memory told on standard error, every ending under the
// smallest stack it starts with, and a progress line that keeps off a
// shared terminal and within the terminal's width.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"
#include "e2e/pty_harness.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PASSWORD = "secret";

// --- names -------------------------------------------------------------------

// A name with bytes that would clear the screen, forge a line or set the
// title is shown with them escaped, so that the message stays one line of
// plain text; accents stay as they are.
TEST(CommandMessages, NamesAreShownWithTheirControlBytesEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1b[2J", "\\x1b[2J"},
      {"a\rsorvane: done\nb", "a\\x0dsorvane: done\\x0ab"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"bad\xff\xfe.txt", "bad\\xff\\xfe.txt"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escapeBytes(c.name));
    TempDirectory directory;
    writeFileBytes(directory.path / "pw", PASSWORD + "\n");
    const PipeRun run = runCommand(directory.path, {"encrypt", "-p", "pw", c.name, "out"});
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(escapeBytes(run.errors),
              escapeBytes("sorvane: " + c.shown + ": No such file or directory\n"));
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(entriesOf(directory.path), (Entries{"pw"}));
  }
  // Past 4096 bytes a name is cut, with an ellipsis.
  TempDirectory directory;
  const std::string longName(5000, 'n');
  writeFileBytes(directory.path / "pw", PASSWORD + "\n");
  const PipeRun run = runCommand(directory.path, {"encrypt", "-p", "pw", longName, "out"});
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1));
  EXPECT_EQ(run.errors,
            "sorvane: " + std::string(4096, 'n') + "\xe2\x80\xa6: File name too long\n");
}

TEST(CommandMessages, UsageErrorsSayWhatToDo) {
  TempDirectory directory;
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"encrypt", "--pass", "pw", "in", "out"},
       "option '--pass' is ambiguous; possibilities: '--password-file' '--password-fd'"},
      {{"encrypt", "-f-", "in", "out"}, "unknown option '-'"},
      {{"\x1b[2J"}, "unknown command '\\x1b[2J'"},
  };
  for (const Case& c : cases) {
    const PipeRun run = runCommand(directory.path, c.arguments);
    EXPECT_EQ(run.status, ExitStatus::exitedWith(2)) << run.describe();
    EXPECT_EQ(run.errors, usageErrorText(c.message));
  }
}

// --- passwords ---------------------------------------------------------------

// Every password the command form takes can be typed at the menu's password
// prompt; the others are refused before any file is made.
TEST(CommandMessages, PasswordsTheMenuCannotTakeAreRefused) {
  struct Case {
    std::string line;
    std::string reason;  // empty: taken
  };
  const Case cases[] = {
      {std::string("nul\0byte", 8), "password character NUL cannot be typed at the menu"},
      {"tab\tbed", "password character TAB cannot be typed at the menu"},
      {"back\bspace", "password character BS (Backspace) cannot be typed at the menu"},
      {"esc\x1b", "password character ESC cannot be typed at the menu"},
      {"del\x7f", "password character DEL cannot be typed at the menu"},
      {"in\rside", "password character CR cannot be typed at the menu"},
      {"\"quoted", "password begins with a double quote, which the menu cannot take"},
      {"a \"b\", c",
       "password holds a double quote and a comma, which the menu cannot take together"},
      {" \"x\"",
       "password holds a double quote and a blank at its start or end, which the menu cannot "
       "take together"},
      {" blanks, and a comma ", ""},
      {"it's \"fine\"", ""},
      {"caf\xc3\xa9\x01", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escapeBytes(c.line));
    TempDirectory directory;
    writeFileBytes(directory.path / "in", "plain");
    writeFileBytes(directory.path / "pw", c.line + "\n");
    const PipeRun run = runCommand(directory.path, {"encrypt", "-p", "pw", "in", "out"});
    if (c.reason.empty()) {
      EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
      EXPECT_EQ(entriesOf(directory.path), (Entries{"in", "out", "pw"}));
      continue;
    }
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.errors, "sorvane: pw: " + c.reason + "\n");
    EXPECT_EQ(entriesOf(directory.path), (Entries{"in", "pw"}));
  }
}

// --- small limits ------------------------------------------------------------

// No memory even for what the ending holds back: told on standard error,
// which is no data, with nothing on standard output; the menu program keeps
// its report on standard output.
TEST(CommandMessages, OutOfMemoryAtTheStartIsToldOnStandardError) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer build takes no library preloaded before it";
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "plain");
  writeFileBytes(directory.path / "pw", PASSWORD + "\n");
  PipeOptions options;
  options.extraEnvironment = {std::string("LD_PRELOAD=") + SORVANE_FAILING_MAPPINGS,
                              "SORVANE_REFUSE=reserve",
                              "SORVANE_REFUSED=" + (directory.path / "refused").string()};
  const PipeRun run = runCommand(directory.path, {"encrypt", "-p", "pw", "in", "-"}, options);
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "sorvane: Out of memory\n");
  EXPECT_EQ(readFileBytes(directory.path / "refused"), "reserve\n");

  options.workingDirectory = directory.path;
  const PipeRun menu = runWithPipes(options);
  EXPECT_EQ(menu.status, ExitStatus::exitedWith(1)) << menu.describe();
  EXPECT_EQ(menu.output, "\r\nOut of memory\r\n");
}

// Help and version to a standard output that takes nothing fail.
TEST(CommandMessages, HelpAndVersionToAClosedOrFullOutputFail) {
  struct Case {
    const char* steps;
    std::string reason;
  };
  const Case cases[] = {
      {"close:1", "Bad file descriptor"},
      {"open:1:/dev/full", "No space left on device"},
  };
  for (const Case& c : cases) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(c.steps) + " " + option);
      PipeOptions options;
      options.program = launcherPath();
      options.extraEnvironment = {launchSteps(c.steps)};
      options.arguments = {option};
      const PipeRun run = runWithPipes(options);
      EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
      EXPECT_EQ(run.errors, "sorvane: standard output: " + c.reason + "\n");
    }
  }
}

constexpr const char* PRLIMIT = "/usr/bin/prlimit";
constexpr int SMALL_STACK = 32768;

struct LimitedRun {
  ExitStatus status;
  std::string output;
  std::string errors;
};

// Whether `pid` has its own action for SIGTERM: the program, past its start.
bool catchesTerminate(pid_t pid) {
  const std::string status = readFileBytes("/proc/" + std::to_string(pid) + "/status").value_or("");
  const std::size_t at = status.find("SigCgt:\t");
  if (at == std::string::npos) return false;
  const std::uint64_t caught = std::stoull(status.substr(at + 8, 16), nullptr, 16);
  return (caught >> (SIGTERM - 1) & 1) != 0;
}

// Runs the program in `directory` under a stack limit of SMALL_STACK bytes
// (set by prlimit, which then becomes the program), `input` on a pipe to
// standard input; with `signalled`, the pipe stays open and SIGTERM comes
// once the program has its own action for it.
std::optional<LimitedRun> runUnderSmallStack(const fs::path& directory,
                                             const std::vector<std::string>& arguments,
                                             const std::string& input, bool signalled) {
  TempDirectory streams;
  const fs::path output = streams.path / "output";
  const fs::path errors = streams.path / "errors";
  int toProgram[2];
  if (::pipe2(toProgram, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> all = {"--stack=" + std::to_string(SMALL_STACK), PROGRAM_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const std::vector<std::string> environment = programEnvironment(directory, {});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(toProgram[0], 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    execProgram(PRLIMIT, directory, environment, all);
  }
  ::close(toProgram[0]);
  if (pid < 0) return std::nullopt;
  const bool sent =
      ::write(toProgram[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  if (signalled) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!catchesTerminate(pid) && std::chrono::steady_clock::now() < deadline) {
      ::usleep(1000);  // a poll of the program's state, bounded by the deadline
    }
    ::kill(pid, SIGTERM);
  }
  ::close(toProgram[1]);
  const int handle = openProcessHandle(pid);
  pollfd ended{handle, POLLIN, 0};
  if (::poll(&ended, 1, 20000) != 1) ::kill(pid, SIGKILL);
  ::close(handle);
  int waitStatus = 0;
  ::waitpid(pid, &waitStatus, 0);
  if (!sent) return std::nullopt;
  return LimitedRun{ExitStatus::fromWaitStatus(waitStatus), readFileBytes(output).value_or(""),
                    readFileBytes(errors).value_or("")};
}

// Under the smallest stack it starts with, every ending of both faces ends
// as it does with room: done, failed, or ended by a signal, and nothing is
// left behind (the stack wipe once reached past the stack and crashed).
TEST(CommandMessages, EveryEndingWorksUnderASmallStackLimit) {
  if (!fs::exists(PRLIMIT)) GTEST_SKIP() << "no " << PRLIMIT;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    bool signalled;
    std::optional<ExitStatus> status;  // none: ended by SIGTERM, as the status or by death
    Entries left;
  };
  const std::string menuJob = jobsScript({{Job::Encrypt, "in", "menu.sev", PASSWORD}});
  const Case cases[] = {
      {"EncryptDone",
       {"encrypt", "-p", "pw", "in", "out"},
       "",
       false,
       ExitStatus::exitedWith(0),
       {"in", "pw", "out"}},
      {"StreamDone",
       {"encrypt", "-p", "pw", "-", "-"},
       "some bytes",
       false,
       ExitStatus::exitedWith(0),
       {"in", "pw"}},
      {"Failed",
       {"encrypt", "-p", "pw", "missing", "out"},
       "",
       false,
       ExitStatus::exitedWith(1),
       {"in", "pw"}},
      {"Signalled", {"encrypt", "-p", "pw", "-", "out"}, "part", true, std::nullopt, {"in", "pw"}},
      {"MenuDone", {}, menuJob, false, ExitStatus::exitedWith(0), {"in", "pw", "menu.sev"}},
      {"MenuSignalled", {}, "1", true, std::nullopt, {"in", "pw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    writeFileBytes(directory.path / "in", "plain text");
    writeFileBytes(directory.path / "pw", PASSWORD + "\n");
    const std::optional<LimitedRun> run =
        runUnderSmallStack(directory.path, c.arguments, c.input, c.signalled);
    ASSERT_TRUE(run.has_value());
    if (c.status) {
      EXPECT_EQ(run->status, *c.status) << run->errors;
    } else {
      EXPECT_EQ(run->status.shellStatus(), 128 + SIGTERM) << run->errors;
    }
    EXPECT_EQ(entriesOf(directory.path), c.left);
  }
}

// --- progress ----------------------------------------------------------------

PtyOptions commandOn(const fs::path& directory, std::vector<std::string> arguments,
                     int columns = 80) {
  PtyOptions options;
  options.workingDirectory = directory;
  options.arguments = std::move(arguments);
  options.columns = columns;
  return options;
}

// Decrypted text shown on the terminal that standard error is too gets no
// progress line drawn over it; with standard output elsewhere it has one.
TEST(CommandMessages, NoProgressOnTheTerminalThatShowsTheOutput) {
  TempDirectory directory;
  const std::string text = "line one\nline two\n";
  writeFileBytes(directory.path / "sev", encrypted(text, PASSWORD));
  writeFileBytes(directory.path / "pw", PASSWORD + "\n");

  PtySession shared(commandOn(directory.path, {"decrypt", "-p", "pw", "sev", "-"}));
  ASSERT_TRUE(shared.waitForExit());
  EXPECT_EQ(shared.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(escapeBytes(shared.terminalOutput()), escapeBytes("line one\r\nline two\r\n"));

  PtyOptions piped = commandOn(directory.path, {"decrypt", "-p", "pw", "sev", "-"});
  piped.outputToPipe = true;
  PtySession apart(piped);
  ASSERT_TRUE(apart.waitForExit());
  EXPECT_EQ(apart.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(apart.pipedOutput(), text);
  EXPECT_TRUE(apart.lineText(1).starts_with("100% 18 B of 18 B")) << apart.dump();
}

// At 40 columns the line fits at every drawing: after the run the screen has
// the one progress line, shorter than the terminal, and the cursor below it.
// A tiny file shows no speed it could not measure ("-- B/s").
TEST(CommandMessages, TheProgressLineFitsANarrowTerminal) {
  TempDirectory directory;
  writeMarkedSparseFile(directory.path / "big", std::int64_t{16} << 20, 0, 4096, 'm');
  writeFileBytes(directory.path / "tiny", "tiny");
  writeFileBytes(directory.path / "pw", PASSWORD + "\n");
  for (int columns : {40, 20}) {
    SCOPED_TRACE(::testing::Message() << columns << " columns");
    PtySession term(
        commandOn(directory.path, {"encrypt", "-f", "-p", "pw", "big", "out"}, columns));
    ASSERT_TRUE(term.waitForExit(60s));
    EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0)) << term.dump();
    EXPECT_TRUE(term.lineText(1).starts_with("100% ")) << term.dump();
    for (int line = 2; line <= 25; ++line) {
      EXPECT_EQ(term.lineText(line).find_first_not_of(' '), std::string::npos) << term.dump();
    }
    EXPECT_LT(term.lineText(1).find_last_not_of(' '), static_cast<std::size_t>(columns - 1));
    EXPECT_EQ(term.cursorLine(), 2);
  }
  PtySession tiny(commandOn(directory.path, {"encrypt", "-p", "pw", "tiny", "tiny.sev"}));
  ASSERT_TRUE(tiny.waitForExit());
  EXPECT_EQ(tiny.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(tiny.terminalOutput().find("--"), std::string::npos)
      << escapeBytes(tiny.terminalOutput());
  EXPECT_TRUE(tiny.lineText(1).starts_with("100% 4 B of 4 B")) << tiny.dump();
}

}  // namespace
}  // namespace sorvane::e2e
