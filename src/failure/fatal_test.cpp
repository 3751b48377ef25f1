#include "failure/fatal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "ending/end_sequence.h"
#include "support/fatal_capture.h"

namespace sorvane {
namespace {

TEST(FailureReport, HasTheFixedFormWithTheSiteInUpperCaseHex) {
  struct Case {
    std::string_view text;
    FailureSite site;
    std::string_view report;
  };
  // The six spaces before "at" are the five that pad the module name and the one that begins " at
  // address ". The sites 00EF and 0000 show that leading zeros are kept.
  const Case cases[] = {
      {"Disk full", {0x0004, 0x0031}, "\r\nDisk full in module SOV      at address 0004:0031\r\n"},
      {"Path not found",
       {0xABCD, 0x00EF},
       "\r\nPath not found in module SOV      at address ABCD:00EF\r\n"},
      {"Illegal function call",
       {0, 0},
       "\r\nIllegal function call in module SOV      at address 0000:0000\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureReportText(c.text, c.site).view(), c.report) << c.text;
  EXPECT_EQ(MODULE_NAME.size(), 8u);
}

// The end actions record their order on standard error, where the death
// tests below read it.
void say(std::string_view what) {
  // Written straight to the descriptor, since std::_Exit flushes no stream buffers.
  [[maybe_unused]] auto n = ::write(2, what.data(), what.size());
}

void installRecordingActions(bool interactive) {
  EndActions actions;
  actions.closeFiles = [] { say("[files closed]"); };
  actions.writeText = [](std::string_view bytes) {
    say("[text ");
    // Line ends become a visible backslash and letter, so a pattern needs an escaped backslash to
    // match them: CR LF is marked as \r\n in four characters.
    for (char c : bytes) say(c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string_view(&c, 1));
    say("]");
  };
  actions.discardKeys = [] { say("[keys discarded]"); };
  // The unary plus turns each lambda into a plain function pointer, giving both branches the same
  // type.
  actions.consoleInteractive = interactive ? +[] { return true; } : +[] { return false; };
  actions.awaitKey = [] { say("[key taken]"); };
  actions.releaseConsole = [](int replayLines) {
    say("[console released ");
    say(std::to_string(replayLines));
    say("]");
  };
  setEndActions(actions);
}

TEST(EndSequenceDeathTest, FatalFailureReportsClosesFilesWaitsThenGivesTheConsoleBack) {
  // The 4 is the two lines a failure report asks to have replayed plus two for the key prompt.
  EXPECT_EXIT(
      {
        installRecordingActions(true);
        raiseFatal("Disk full", FailureSite{0x0004, 0x0031});
      },
      ::testing::ExitedWithCode(EXIT_AFTER_FAILURE),
      "\\[text \\\\r\\\\nDisk full in module SOV      at address 0004:0031\\\\r\\\\n\\]"
      "\\[files closed\\]"
      "\\[text \\\\r\\\\nHit any key to return to system\\]"
      "\\[key taken\\]"
      "\\[text \\\\r\\\\n\\]"
      "\\[console released 4\\]");
}

TEST(EndSequenceDeathTest, RedirectedStreamsSkipTheKeyWait) {
  // The closing $ proves that neither prompt nor key wait follows, and without them the replay
  // count stays at 2.
  EXPECT_EXIT(
      {
        installRecordingActions(false);
        raiseFatal("Path not found", FailureSite{0x0004, 0x0034});
      },
      ::testing::ExitedWithCode(EXIT_AFTER_FAILURE),
      "0004:0034\\\\r\\\\n\\]\\[files closed\\]\\[console released 2\\]$");
}

TEST(EndSequenceDeathTest, BreakDiscardsKeysWritesBreakAndEndsWithZero) {
  // Keys are discarded before anything is written. The count is 1 for the break line plus 2 for
  // the prompt.
  EXPECT_EXIT(
      {
        installRecordingActions(true);
        breakProgram();
      },
      ::testing::ExitedWithCode(EXIT_AFTER_BREAK),
      "\\[keys discarded\\]\\[text \\*Break\\*\\]\\[files closed\\]"
      "\\[text \\\\r\\\\nHit any key to return to system\\]\\[key taken\\]"
      "\\[text \\\\r\\\\n\\]\\[console released 3\\]");
}

TEST(EndSequenceDeathTest, OrderlyEndClosesFilesAndGivesTheConsoleBackWithoutAWait) {
  EXPECT_EXIT(
      {
        installRecordingActions(true);
        runOrderlyEnd();
      },
      ::testing::ExitedWithCode(EXIT_ORDERLY), "^\\[files closed\\]\\[console released 0\\]$");
}

// Every ending wipes the live secrets before its first end action: the
// recording actions find the registered bytes zero, whichever ending runs.
char registeredSecret[16] = "Kestrel-Umbral";

void sayWhetherWiped() {
  bool wiped = true;
  // The whole array is checked, including the zero bytes after the text.
  for (char c : registeredSecret) wiped = wiped && c == 0;
  say(wiped ? "[wiped]" : "[secret still there]");
}

TEST(EndSequenceDeathTest, EveryEndingWipesTheLiveSecretsBeforeItWritesOrWaits) {
  struct Ending {
    const char* name;
    void (*end)();
    std::function<bool(int)> status;
  };
  const Ending endings[] = {
      {"fatal failure", [] { raiseFatal("Disk full", FailureSite{}); },
       ::testing::ExitedWithCode(EXIT_AFTER_FAILURE)},
      {"break", [] { breakProgram(); }, ::testing::ExitedWithCode(EXIT_AFTER_BREAK)},
      {"signal", [] { endOnSignal(SIGTERM); }, ::testing::KilledBySignal(SIGTERM)},
      {"orderly end", [] { runOrderlyEnd(); }, ::testing::ExitedWithCode(EXIT_ORDERLY)},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    EXPECT_EXIT(
        {
          testing::registerTestSecret(registeredSecret, sizeof registeredSecret);
          EndActions actions;
          actions.closeFiles = sayWhetherWiped;
          actions.writeText = [](std::string_view) { sayWhetherWiped(); };
          actions.discardKeys = sayWhetherWiped;
          actions.releaseConsole = [](int) { sayWhetherWiped(); };
          setEndActions(actions);
          ending.end();
        },
        ending.status, "^\\[wiped\\](\\[wiped\\])*$");
  }
}

// The end on a signal is the death by that signal, after the end actions,
// whatever the program's own handler for it; one whose default action would
// not end the process exits with 128 plus its number.
TEST(EndSequenceDeathTest, SignalEndingDiesByTheSignalAfterTheEndActions) {
  struct Case {
    int signalNumber;
    std::function<bool(int)> status;
  };
  const Case cases[] = {
      {SIGINT, ::testing::KilledBySignal(SIGINT)},
      {SIGHUP, ::testing::KilledBySignal(SIGHUP)},
      {SIGPIPE, ::testing::KilledBySignal(SIGPIPE)},
      {SIGRTMIN + 1, ::testing::KilledBySignal(SIGRTMIN + 1)},
      {SIGWINCH, ::testing::ExitedWithCode(EXIT_SIGNAL_BASE + SIGWINCH)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signalNumber);
    EXPECT_EXIT(
        {
          installRecordingActions(true);
          // Held back and handled by the program: neither keeps it alive.
          ::signal(c.signalNumber, [](int) {});
          sigset_t held;
          sigemptyset(&held);
          sigaddset(&held, c.signalNumber);
          ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
          endOnSignal(c.signalNumber);
        },
        c.status, "^\\[files closed\\]\\[console released 0\\]$");
  }
}

TEST(EndSequenceDeathTest, StartupFailureWritesTheTextAloneAndNoEndAction) {
  // The startup ending clears the registered actions and writes to standard output, while the
  // pattern sees standard error: a single mark there would mean an action had run.
  EXPECT_EXIT(
      {
        installRecordingActions(true);
        raiseStartupFatal("Out of memory");
      },
      ::testing::ExitedWithCode(EXIT_AFTER_FAILURE), "^$");
}

// Unwinding past this frame would tell.
struct Unwound {
  ~Unwound() { say("[unwound]"); }
};
[[gnu::noinline]] void failAllocation() {
  Unwound frame;
  throw std::bad_alloc();
}

// Meets the rule that the installed ending must not return, because raiseFatal never does.
[[noreturn]] void endForWantOfMemory() {
  say("[output written]");
  raiseFatal("Out of memory", FailureSite{0x0003, 0x0010});
}

// An allocation failure that nothing catches (here, out of a thread's
// function) ends the program through the ending given, with nothing unwound
// before it: the report, the files closed and the console given back, status 1.
TEST(EndSequenceDeathTest, AnAllocationFailureNothingCatchesEndsWithOutOfMemory) {
  // The anchored start fails on "[unwound]" or "[no reserve]" as well, since either would come
  // before the first mark.
  EXPECT_EXIT(
      {
        installRecordingActions(false);
        if (!holdEndReserve()) say("[no reserve]");
        installOutOfMemoryEnding(endForWantOfMemory);
        std::thread(failAllocation).join();
      },
      ::testing::ExitedWithCode(EXIT_AFTER_FAILURE),
      "^\\[output written\\]"
      "\\[text \\\\r\\\\nOut of memory in module SOV      at address 0003:0010\\\\r\\\\n\\]"
      "\\[files closed\\]\\[console released 2\\]$");
}

// With no memory even for the exception, the runtime ends the program with
// no exception at all: the same ending.
TEST(EndSequenceDeathTest, NoMemoryForTheExceptionEndsWithOutOfMemory) {
  // Called with no current exception, the handler finds a null exception type and takes that as
  // want of memory. No reserve is held here, so giving it back does nothing.
  EXPECT_EXIT(
      {
        installRecordingActions(false);
        installOutOfMemoryEnding(endForWantOfMemory);
        std::terminate();
      },
      ::testing::ExitedWithCode(EXIT_AFTER_FAILURE),
      "^\\[output written\\]\\[text .*Out of memory");
}

// Any other exception that nothing catches still aborts the program.
TEST(EndSequenceDeathTest, OtherUncaughtExceptionsStillAbort) {
  // A death by the out-of-memory ending would also count as a death, so the exception's name in
  // the output is what shows that the previous handler ran.
  EXPECT_DEATH(
      {
        installRecordingActions(false);
        installOutOfMemoryEnding(endForWantOfMemory);
        std::thread([] { throw std::runtime_error("other"); }).join();
      },
      "runtime_error");
}

}  // namespace
}  // namespace sorvane
