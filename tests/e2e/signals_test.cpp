// Signals from other processes and the terminal going away, in every phase of
// a run: at the menu, at a prompt, during a hidden entry and during the file
// work of a large file. Whatever ends the program gives the terminal back as
// it found it; a stop gives it back for the time of the stop and takes it
// again, redrawn, on continue.
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view ENCRYPT_INPUT_PROMPT = "   Input File (leave blank to go back):? ";
constexpr std::string_view DONE_NOTICE = "   Done. Press a key to return...";

std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped, ...).
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// The terminal as the program found it: settings, cursor, normal screen.
::testing::AssertionResult terminalGivenBack(const PtySession& term) {
  const termios now = term.terminalSettings();
  if (!sameSettings(now, term.initialSettings())) {
    return ::testing::AssertionFailure()
           << "terminal settings not restored\nnow:    " << describeSettings(now)
           << "\nbefore: " << describeSettings(term.initialSettings());
  }
  if (term.altScreenActive())
    return ::testing::AssertionFailure() << "still on the alternate screen";
  if (!term.cursorVisible()) return ::testing::AssertionFailure() << "the cursor is left hidden";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// A large sparse input whose file work lasts long enough to be interrupted:
// zeros with one mark per MiB.

constexpr std::int64_t LARGE_SIZE = std::int64_t{4} << 30;
constexpr std::int64_t MARK_DISTANCE = std::int64_t{1} << 20;
constexpr std::int64_t MARK_OFFSET = 777;
constexpr char MARK = 'M';

void makeLargeInput(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, LARGE_SIZE), 0);
  for (std::int64_t at = MARK_OFFSET; at < LARGE_SIZE; at += MARK_DISTANCE) {
    ASSERT_EQ(pwrite(fd, &MARK, 1, at), 1);
  }
  close(fd);
}

char largeInputByte(std::int64_t at) {
  return at % MARK_DISTANCE == MARK_OFFSET ? MARK : '\0';
}

// The encrypted large input has `path`'s bytes as a true prefix: the header,
// then body bytes as far as they go, each the right one.
::testing::AssertionResult holdsAPrefixOfTheLargeOutput(const fs::path& path,
                                                        std::string_view password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no output file";
  std::string header(6, '\0');
  in.read(header.data(), 6);
  if (in.gcount() != 6 || header != ENCRYPTED_HEADER) {
    return ::testing::AssertionFailure() << "the output lacks its header";
  }
  std::vector<char> block(static_cast<std::size_t>(MARK_DISTANCE));
  std::int64_t position = 0;
  for (;;) {
    in.read(block.data(), MARK_DISTANCE);
    const std::int64_t got = in.gcount();
    for (std::int64_t i = 0; i < got; ++i) {
      const std::int64_t at = position + i;
      const char expected =
          static_cast<char>(largeInputByte(at) ^ keyByte(password, static_cast<std::uint64_t>(at)));
      if (block[static_cast<std::size_t>(i)] != expected) {
        return ::testing::AssertionFailure() << "body byte " << at << " is wrong";
      }
    }
    position += got;
    if (got < MARK_DISTANCE) break;
  }
  if (position >= LARGE_SIZE) {
    return ::testing::AssertionFailure() << "the whole input was written: nothing was interrupted";
  }
  return ::testing::AssertionSuccess();
}

// The number the progress line on line 25 shows, 0 while there is none.
std::int64_t progressShown(const PtySession& term) {
  long long done = 0;
  long long total = 0;
  const std::string line = term.lineText(25);
  if (std::sscanf(line.c_str(), "   Encrypting byte %lld of %lld", &done, &total) != 2) return 0;
  return done;
}

// ---------------------------------------------------------------------------
// The ways into each phase.

enum class Phase { Menu, Prompt, HiddenEntry, FileWork, Notice, FatalWait };

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Menu:
      return "AtTheMenu";
    case Phase::Prompt:
      return "AtAPrompt";
    case Phase::HiddenEntry:
      return "DuringAHiddenEntry";
    case Phase::FileWork:
      return "DuringTheFileWork";
    case Phase::Notice:
      return "AtTheClosingNotice";
    case Phase::FatalWait:
      return "AtTheKeyWaitAfterAFailure";
  }
  return "";
}

constexpr std::string_view PASSWORD = "secret";

// Brings a fresh program to `phase`, with some keys of an entry typed where
// there is one. The input of a file work is the large sparse file.
::testing::AssertionResult reachPhase(PtySession& term, Phase phase) {
  if (auto shown = waitForMenu(term); !shown) return shown;
  if (phase == Phase::Menu) return term.waitUntilIdle();
  term.sendKeys("1");
  if (auto shown = term.waitForText(4, ENCRYPT_INPUT_PROMPT); !shown) return shown;
  if (phase == Phase::Prompt) {
    term.sendKeys("partial");
    return term.waitUntilIdle();
  }
  term.sendKeys(phase == Phase::Notice      ? "small.txt\rsmall.sev\r"
                : phase == Phase::FatalWait ? "small.txt\r/dev/full\r"
                                            : "large.bin\rlarge.sev\r");
  if (auto shown = term.waitForText(6, "   Password:? "); !shown) return shown;
  if (phase == Phase::HiddenEntry) {
    term.sendKeys("sec");
    return term.waitUntilIdle();
  }
  term.sendKeys(std::string(PASSWORD) + "\r");
  if (phase == Phase::Notice) {
    if (auto shown = term.waitForText(9, DONE_NOTICE); !shown) return shown;
    return term.waitUntilIdle();
  }
  if (phase == Phase::FatalWait) {
    if (auto shown = term.waitForTextAnywhere("Hit any key to return to system"); !shown) {
      return shown;
    }
    return term.waitUntilIdle();
  }
  return term.waitFor([&] { return progressShown(term) > (std::int64_t{2} << 20); },
                      "the progress line past 2 MiB", 10s);
}

void prepareFiles(const fs::path& directory, Phase phase) {
  if (phase == Phase::FileWork || phase == Phase::HiddenEntry)
    makeLargeInput(directory / "large.bin");
  if (phase == Phase::Notice || phase == Phase::FatalWait) {
    writeFileBytes(directory / "small.txt", "small input");
  }
}

struct EndingSignal {
  const char* name;
  int number;
};

struct SignalCase {
  EndingSignal signal;
  Phase phase;
};

class SignalEnds : public ::testing::TestWithParam<SignalCase> {};

// The terminal comes back as it was, the status is 128 plus the signal's
// number, and an output being written holds a true prefix of its bytes.
TEST_P(SignalEnds, GivesTheTerminalBackAndEndsWith128PlusItsNumber) {
  const SignalCase& c = GetParam();
  PtySession term;
  prepareFiles(term.directory(), c.phase);
  const std::set<std::string> before = entries(term.directory());
  ASSERT_TRUE(reachPhase(term, c.phase));

  term.sendSignal(c.signal.number);
  ASSERT_TRUE(term.waitForExit());
  ASSERT_TRUE(term.exitStatus().has_value());
  EXPECT_EQ(term.exitStatus()->shellStatus(), 128 + c.signal.number)
      << term.exitStatus()->describe();
  EXPECT_TRUE(terminalGivenBack(term));

  if (c.phase == Phase::FileWork) {
    EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / "large.sev", PASSWORD));
  } else if (c.phase == Phase::Notice) {
    EXPECT_EQ(readFileBytes(term.directory() / "small.sev"), encrypted("small input", PASSWORD));
  } else {
    EXPECT_EQ(entries(term.directory()), before) << "files were created or removed";
  }
}

std::vector<SignalCase> signalCases() {
  const EndingSignal signals[] = {
      {"Term", SIGTERM}, {"Hangup", SIGHUP}, {"Interrupt", SIGINT}, {"Quit", SIGQUIT}};
  std::vector<SignalCase> cases;
  for (const Phase phase : {Phase::Menu, Phase::Prompt, Phase::HiddenEntry, Phase::FileWork,
                            Phase::Notice, Phase::FatalWait}) {
    for (const EndingSignal& signal : signals) cases.push_back({signal, phase});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnds, ::testing::ValuesIn(signalCases()),
                         [](const ::testing::TestParamInfo<SignalCase>& p) {
                           return std::string(p.param.signal.name) + phaseName(p.param.phase);
                         });

// ---------------------------------------------------------------------------
// The terminal going away: the program ends within a second instead of
// spinning on a terminal that answers nothing.

class TerminalGoesAway : public ::testing::TestWithParam<Phase> {};

TEST_P(TerminalGoesAway, TheProgramEndsWithinASecond) {
  PtySession term;
  prepareFiles(term.directory(), GetParam());
  ASSERT_TRUE(reachPhase(term, GetParam()));

  term.closeTerminal();
  EXPECT_TRUE(term.waitForExit(1s));
  if (GetParam() == Phase::FileWork) {
    // Whatever was written is still right.
    EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / "large.sev", PASSWORD));
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, TerminalGoesAway,
                         ::testing::Values(Phase::Menu, Phase::Prompt, Phase::HiddenEntry,
                                           Phase::FileWork, Phase::Notice, Phase::FatalWait),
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
    if (WIFSIGNALED(status)) _exit(128 + WTERMSIG(status));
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

TEST(StopAndContinue, TheTerminalIsGivenBackWhileStoppedAndRedrawnAfter) {
  PtySession term(underJobControl());
  writeFileBytes(term.directory() / "in.txt", "stop me");
  ASSERT_TRUE(waitForMenu(term));
  const pid_t program = childOf(term.pid());
  ASSERT_GT(program, 0);
  term.sendKeys("1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("in.txt\rou");
  // (waitUntilIdle watches the parent, not the program: wait on the echo.)
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.lineText(5).starts_with("   Output File:? ou ") && term.cursorColumn() == 20 &&
               term.cursorVisible();
      },
      "the output name's first letters echoed"));
  const ScreenSnapshot before = term.snapshot();

  kill(program, SIGTSTP);
  ASSERT_TRUE(term.waitFor([&] { return processState(program) == 'T' && terminalGivenBack(term); },
                           "the program stopped, with the terminal given back"))
      << terminalGivenBack(term).message() << " (state " << processState(program) << ")";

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
  term.sendKeys("t.sev\rpw\r");
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted("stop me", "pw"));
  term.sendKeys("x3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
}

TEST(StopAndContinue, AStopDuringTheFileWorkHoldsItAndContinueResumesIt) {
  PtySession term(underJobControl());
  makeLargeInput(term.directory() / "large.bin");
  ASSERT_TRUE(waitForMenu(term));
  const pid_t program = childOf(term.pid());
  ASSERT_GT(program, 0);
  term.sendKeys("1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("large.bin\rlarge.sev\r" + std::string(PASSWORD) + "\r");
  ASSERT_TRUE(term.waitFor([&] { return progressShown(term) > (std::int64_t{2} << 20); },
                           "the progress line past 2 MiB", 10s));

  kill(program, SIGTSTP);
  ASSERT_TRUE(term.waitFor([&] { return processState(program) == 'T' && terminalGivenBack(term); },
                           "the program stopped, with the terminal given back"))
      << terminalGivenBack(term).message() << " (state " << processState(program) << ")";
  const std::int64_t shownAtTheStop = progressShown(term);
  const auto writtenAtTheStop = fs::file_size(term.directory() / "large.sev");

  kill(program, SIGCONT);
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.altScreenActive() && term.lineText(7).starts_with("   Encrypting...") &&
               progressShown(term) > shownAtTheStop;
      },
      "the job redrawn and going on"));
  EXPECT_TRUE(
      term.waitFor([&] { return fs::file_size(term.directory() / "large.sev") > writtenAtTheStop; },
                   "the output growing again"));

  kill(program, SIGTERM);
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(128 + SIGTERM));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / "large.sev", PASSWORD));
}

// Where the system drops the stop, the program takes the terminal straight
// back and goes on: the screen as it was, the entry still open.
TEST(StopAndContinue, AStopTheSystemDropsLeavesTheProgramWorking) {
  PtySession term;
  writeFileBytes(term.directory() / "in.txt", "stay");
  ASSERT_TRUE(waitForMenu(term));
  term.sendKeys("1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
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

  term.sendKeys("t.sev\rpw\r");
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted("stay", "pw"));
  term.sendKeys("x3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// Ctrl-Z typed is a key like another: byte 26 enters the text, shown as the
// glyph of the character set, and the program never stops.
TEST(StopAndContinue, CtrlZTypedAtAPromptIsEnteredAsByte26) {
  PtySession term;
  writeFileBytes(term.directory() / "in.txt", "zed");
  ASSERT_TRUE(waitForMenu(term));
  term.sendKeys("1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("a\x1a");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_NE(processState(term.pid()), 'T');
  EXPECT_EQ(term.cell(4, 42).character, U'a') << term.dump();
  EXPECT_EQ(term.cell(4, 43).character, U'\u2192') << term.dump();

  // In a password it is one of its bytes.
  term.sendKeys("\x15in.txt\rout.sev\rp\x1aw\r");
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted("zed", "p\x1aw"));
  term.sendKeys("x3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

}  // namespace
}  // namespace sorvane::e2e
