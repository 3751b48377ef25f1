// Signals from other processes and the terminal going away, in every phase of
// a run: at the menu, at a prompt, during a hidden entry and during the file
// work of a large file. Whatever ends the program, any signal whose default
// action ends a process included, gives the terminal back as it found it; a
// stop gives it back for the time of the stop and takes it again, redrawn, on
// continue.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/launch_steps.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// The state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped, ...).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

struct EndingSignal {
  std::string name;
  int number;
};

struct SignalCase {
  EndingSignal signal;
  Phase phase;
};

class SignalEnds : public ::testing::TestWithParam<SignalCase> {};

// The terminal comes back as it was (its settings exactly, the cursor shown,
// the normal screen), the program dies by the signal itself once the
// terminal is given back (a shell reports 128 plus its number), and an
// output being written holds a true prefix of its bytes.
TEST_P(SignalEnds, GivesTheTerminalBackAndDiesByTheSignal) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const SignalCase& c = GetParam();
  PtySession term;
  prepareFiles(term.directory(), c.phase);
  const std::set<std::string> before = entries(term.directory());
  ASSERT_TRUE(reachPhase(term, c.phase));

  term.sendSignal(c.signal.number);
  ASSERT_TRUE(term.waitForExit());
  ASSERT_TRUE(term.exitStatus().has_value());
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(c.signal.number))
      << term.exitStatus()->describe();
  EXPECT_TRUE(terminalGivenBack(term));

  if (c.phase == Phase::FileWork) {
    EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
  } else if (c.phase == Phase::Notice) {
    EXPECT_EQ(readFileBytes(term.directory() / SMALL_OUTPUT), encrypted(SMALL_CONTENT, PASSWORD));
  } else {
    EXPECT_EQ(entries(term.directory()), before) << "files were created or removed";
  }
}

// The first four in every phase; every other signal whose default action
// ends a process at the menu, at a prompt and during the file work. The fault
// signals are sent here, not raised by a fault: they end the program as the
// others do (one sent during the file work may reach the read-ahead helper).
std::vector<SignalCase> signalCases() {
  const EndingSignal everyPhase[] = {
      {"Term", SIGTERM}, {"Hangup", SIGHUP}, {"Interrupt", SIGINT}, {"Quit", SIGQUIT}};
  std::vector<EndingSignal> threePhases = {
      {"User1", SIGUSR1},          {"User2", SIGUSR2},
      {"Alarm", SIGALRM},          {"CpuTimeLimit", SIGXCPU},
      {"VirtualAlarm", SIGVTALRM}, {"Profiling", SIGPROF},
      {"PowerFailure", SIGPWR},    {"BadSystemCall", SIGSYS},
      {"Trap", SIGTRAP},           {"StackFault", SIGSTKFLT},
      {"InputOutput", SIGIO},      {"Abort", SIGABRT},
      {"Segmentation", SIGSEGV},   {"Bus", SIGBUS},
      {"FloatingPoint", SIGFPE},   {"IllegalInstruction", SIGILL},
  };
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
    threePhases.push_back({"RealTime" + std::to_string(number - SIGRTMIN), number});
  }
  std::vector<SignalCase> cases;
  for (const Phase phase : ALL_PHASES) {
    for (const EndingSignal& signal : everyPhase) cases.push_back({signal, phase});
  }
  for (const Phase phase : {Phase::Menu, Phase::Prompt, Phase::FileWork}) {
    for (const EndingSignal& signal : threePhases) cases.push_back({signal, phase});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnds, ::testing::ValuesIn(signalCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                           return p.param.signal.name + phaseName(p.param.phase);
                         });

// A signal sent to the read-ahead helper alone (tgkill), not to the process:
// it ends the program as one sent to the process does.
class SignalToTheHelper : public ::testing::TestWithParam<EndingSignal> {};

// The threads of `pid` other than its first.
std::vector<pid_t> otherThreads(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const pid_t thread = std::atoi(entry.path().filename().c_str());
    if (thread != pid) threads.push_back(thread);
  }
  return threads;
}

TEST_P(SignalToTheHelper, EndsTheProgramAsOneSentToTheProcess) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  SKIP_UNLESS_A_HELPER_READS_AHEAD();
  PtySession term;
  prepareFiles(term.directory(), Phase::FileWork);
  ASSERT_TRUE(reachPhase(term, Phase::FileWork));
  std::vector<pid_t> helpers;
  ASSERT_TRUE(term.waitFor([&] { return !(helpers = otherThreads(term.pid())).empty(); },
                           "the read-ahead helper"));

  ASSERT_EQ(syscall(SYS_tgkill, term.pid(), helpers.front(), GetParam().number), 0)
      << std::strerror(errno);
  ASSERT_TRUE(term.waitForExit());
  ASSERT_TRUE(term.exitStatus().has_value());
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(GetParam().number))
      << term.exitStatus()->describe();
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalToTheHelper,
    ::testing::Values(EndingSignal{"Term", SIGTERM}, EndingSignal{"Hangup", SIGHUP},
                      EndingSignal{"Interrupt", SIGINT}, EndingSignal{"User1", SIGUSR1}),
    [](const ::testing::TestParamInfo<EndingSignal>& p) { return p.param.name; });

// A real crash: a breakpoint instruction met in the program gives the
// terminal back and then ends the program by the trap itself, as the other
// faults do; before, the handler took it for a signal sent and the program
// ran on past the breakpoint.
TEST(RealCrash, ABreakpointInstructionGivesTheTerminalBackAndEndsByTheTrap) {
  if (SANITIZER_BUILD) {
    GTEST_SKIP() << "a sanitizer build's runtime must come before every preloaded library";
  }
  PtySession term(
      PtyOptions{.extraEnvironment = {std::string("LD_PRELOAD=") + SORVANE_TRAP_ON_OPEN}});
  writeFileBytes(term.directory() / "breakpoint", "plain");
  ASSERT_TRUE(openTheEncryption(term));
  term.sendKeys("breakpoint\rout.sev\rpw\r");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(SIGTRAP));
  EXPECT_TRUE(terminalGivenBack(term));
}

// An output cut short by a signal takes no more room on its medium than its
// bytes: the room set aside for the rest of the body is given back.
TEST(SignalDuringTheFileWork, LeavesTheOutputNoRoomPastItsBytes) {
  PtySession term;
  prepareFiles(term.directory(), Phase::FileWork);
  ASSERT_TRUE(reachPhase(term, Phase::FileWork));
  term.sendSignal(SIGTERM);
  ASSERT_TRUE(term.waitForExit());
  struct stat info {};
  ASSERT_EQ(::stat((term.directory() / LARGE_OUTPUT).c_str(), &info), 0);
  const std::int64_t allocated = static_cast<std::int64_t>(info.st_blocks) * 512;
  EXPECT_LE(allocated, static_cast<std::int64_t>(info.st_size) + (std::int64_t{1} << 20))
      << info.st_size << " bytes";
  EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
}

// ---------------------------------------------------------------------------
// The terminal going away: the program ends by itself instead of spinning on
// a terminal that answers nothing or waiting for ever.

class TerminalGoesAway : public ::testing::TestWithParam<Phase> {};

TEST_P(TerminalGoesAway, TheProgramEnds) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  prepareFiles(term.directory(), GetParam());
  ASSERT_TRUE(reachPhase(term, GetParam()));

  term.closeTerminal();
  EXPECT_TRUE(term.waitForExit());
  EXPECT_NE(term.exitStatus(), ExitStatus::killedBy(SIGKILL));
  if (GetParam() == Phase::FileWork) {
    // Whatever was written is still right.
    EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, TerminalGoesAway, ::testing::ValuesIn(ALL_PHASES),
                         [](const ::testing::TestParamInfo<Phase>& p) {
                           return std::string(phaseName(p.param));
                         });

// ---------------------------------------------------------------------------
// Stop and continue from another process.
//
// The harness makes the program a session leader, so its process group has
// no parent in its session: for such an orphaned group the system drops a
// stop by SIGTSTP. A shell instead runs a job in a group of its own below
// itself. This test binary plays that shell when started with
// JOB_CONTROL_VARIABLE set to the program's path: it puts the program in a
// new foreground process group, waits for it through stops and continues,
// and ends with the program's status.

constexpr const char* JOB_CONTROL_VARIABLE = "SORVANE_E2E_JOB_CONTROL_PARENT";

[[noreturn]] void runAsJobControlParent(const char* program) {
  ::signal(SIGTTOU, SIG_IGN);  // giving the terminal away from the foreground
  const std::string path = program;
  unsetenv(JOB_CONTROL_VARIABLE);
  const pid_t child = fork();
  if (child < 0) _exit(126);
  if (child == 0) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());
    ::signal(SIGTTOU, SIG_DFL);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    execv(path.c_str(), argv);
    _exit(127);
  }
  setpgid(child, child);
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WUNTRACED | WCONTINUED) != child) {
      if (errno == EINTR) continue;
      _exit(125);
    }
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
      // Its death passed on as it came.
      ::signal(WTERMSIG(status), SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, WTERMSIG(status));
      ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
      ::raise(WTERMSIG(status));
      _exit(128 + WTERMSIG(status));
    }
  }
}

[[maybe_unused]] const bool JOB_CONTROL_PARENT = [] {
  if (const char* program = std::getenv(JOB_CONTROL_VARIABLE)) runAsJobControlParent(program);
  return false;
}();

// The program's pid below the job-control parent `parent`, -1 while none.
pid_t childOf(pid_t parent) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  long pid = -1;
  children >> pid;
  return static_cast<pid_t>(pid);
}

// A session whose program runs below the job-control parent.
PtyOptions underJobControl() {
  PtyOptions options;
  options.program = fs::read_symlink("/proc/self/exe").string();
  options.extraEnvironment = {std::string(JOB_CONTROL_VARIABLE) + "=" + PROGRAM_PATH};
  return options;
}

// Stops `program`, the one below the job-control parent, and waits until it
// is stopped with the terminal given back.
::testing::AssertionResult stopsGivingTheTerminalBack(PtySession& term, pid_t program) {
  kill(program, SIGTSTP);
  ::testing::AssertionResult stopped =
      term.waitFor([&] { return processState(program) == 'T' && terminalGivenBack(term); },
                   "the program stopped, with the terminal given back");
  if (!stopped) {
    stopped << "\n"
            << terminalGivenBack(term).message() << " (state " << processState(program) << ")";
  }
  return stopped;
}

// Types `keys`, the rest of an encryption of in.txt (holding `plain`) into
// out.sev with `password`; checks the output at the closing notice, leaves the
// notice and ends the program with key 3.
void finishTheEncryptionAndLeave(PtySession& term, std::string_view keys, std::string_view plain,
                                 std::string_view password) {
  term.sendKeys(keys);
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted(plain, password));
  term.sendKeys("x3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

TEST(StopAndContinue, TheTerminalIsGivenBackWhileStoppedAndRedrawnAfter) {
  PtySession term(underJobControl());
  writeFileBytes(term.directory() / "in.txt", "stop me");
  ASSERT_TRUE(openTheEncryption(term));
  const pid_t program = childOf(term.pid());
  ASSERT_GT(program, 0);
  term.sendKeys("in.txt\rou");
  // (waitUntilIdle watches the parent, not the program: wait on the echo.)
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.lineText(5).starts_with("   Output File:? ou ") && term.cursorColumn() == 20 &&
               term.cursorVisible();
      },
      "the output name's first letters echoed"));
  const ScreenSnapshot before = term.snapshot();

  ASSERT_TRUE(stopsGivingTheTerminalBack(term, program));

  kill(program, SIGCONT);
  ASSERT_TRUE(term.waitFor(
      [&] {
        const ScreenSnapshot now = term.snapshot();
        return now.altScreen && now.cells == before.cells && now.cursorLine == before.cursorLine &&
               now.cursorColumn == before.cursorColumn && now.cursorVisible;
      },
      "the screen redrawn as it stood before the stop"))
      << "before the stop:\n"
      << before.dump();

  // The entry goes on where it stood.
  ASSERT_NO_FATAL_FAILURE(finishTheEncryptionAndLeave(term, "t.sev\rpw\r", "stop me", "pw"));
  EXPECT_TRUE(terminalGivenBack(term));
}

TEST(StopAndContinue, AStopDuringTheFileWorkHoldsItAndContinueResumesIt) {
  PtySession term(underJobControl());
  prepareFiles(term.directory(), Phase::FileWork);
  ASSERT_TRUE(reachPhase(term, Phase::FileWork));
  const pid_t program = childOf(term.pid());
  ASSERT_GT(program, 0);

  ASSERT_TRUE(stopsGivingTheTerminalBack(term, program));
  const std::int64_t shownAtTheStop = progressShown(term);
  const auto writtenAtTheStop = fs::file_size(term.directory() / LARGE_OUTPUT);

  kill(program, SIGCONT);
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.altScreenActive() && term.lineText(7).starts_with("   Encrypting...") &&
               progressShown(term) > shownAtTheStop;
      },
      "the job redrawn and going on"));
  EXPECT_TRUE(term.waitFor(
      [&] { return fs::file_size(term.directory() / LARGE_OUTPUT) > writtenAtTheStop; },
      "the output growing again"));

  kill(program, SIGTERM);
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(SIGTERM));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
}

// Where the system drops the stop, the program takes the terminal straight
// back and goes on: the screen as it was, the entry still open.
TEST(StopAndContinue, AStopTheSystemDropsLeavesTheProgramWorking) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  writeFileBytes(term.directory() / "in.txt", "stay");
  ASSERT_TRUE(openTheEncryption(term));
  term.sendKeys("in.txt\rou");
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();

  // Done once the program has left the alternate screen and entered it again.
  const std::size_t mark = term.terminalOutput().size();
  term.sendSignal(SIGTSTP);
  ASSERT_TRUE(term.waitFor(
      [&] {
        const std::string_view since = std::string_view(term.terminalOutput()).substr(mark);
        const std::size_t left = since.find("\x1b[?1049l");
        return left != std::string_view::npos &&
               since.find("\x1b[?1049h", left) != std::string_view::npos;
      },
      "the terminal given back and taken again"));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_NE(processState(term.pid()), 'T');
  EXPECT_TRUE(term.snapshot() == before) << "before:\n"
                                         << before.dump() << "after:\n"
                                         << term.dump();
  EXPECT_FALSE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << "the terminal was left in its initial settings";

  finishTheEncryptionAndLeave(term, "t.sev\rpw\r", "stay", "pw");
}

// Ctrl-Z typed is a key like another: byte 26 enters the text, shown as the
// glyph of the character set, and the program never stops.
TEST(StopAndContinue, CtrlZTypedAtAPromptIsEnteredAsByte26) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  writeFileBytes(term.directory() / "in.txt", "zed");
  ASSERT_TRUE(openTheEncryption(term));
  term.sendKeys("a\x1a");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_NE(processState(term.pid()), 'T');
  EXPECT_EQ(term.cell(4, 42).character, U'a') << term.dump();
  EXPECT_EQ(term.cell(4, 43).character, U'\u2192') << term.dump();

  // In a password it is one of its bytes.
  finishTheEncryptionAndLeave(term, "\x15in.txt\rout.sev\rp\x1aw\r", "zed", "p\x1aw");
}

}  // namespace
}  // namespace sorvane::e2e
