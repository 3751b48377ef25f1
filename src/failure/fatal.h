// Fatal failures, the break ending and the program's end sequence.
//
// Every failure the program does not handle itself ends it here: the live
// secrets wiped (before anything is written or awaited), a one-line report
// at the cursor, the open files closed, a final key wait when both standard
// streams are the terminal, the terminal given back, and the exit.
// The services register their end actions once at start-up, so this module
// depends on none of them.
//
// Which calls may end the program: every operation of the console, of the
// file service and of the jobs may, through the endings declared here, on a
// failure it does not handle itself (a signal that ends the program, a
// terminal that went away, a break, a system error, the end of a redirected
// input); pure logic (the screen model, key decoding, the line editor, the
// cipher, the name check) never does, bar the fatal texts of its own rules
// (raiseFatal). No name marks it: each such declaration's comment says what
// ends it, and the endings that never return are [[noreturn]].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvane {

// Where the failing operation was called from: only shown in the report.
struct FailureSite {
  std::uint16_t segment = 0;  // the program part (one per subsystem)
  std::uint16_t offset = 0;   // the place within it
};

inline constexpr std::string_view MODULE_NAME = "SOV     ";  // 8 characters

// Exit statuses, of both faces. A fatal failure is reported to the calling
// shell as one.
inline constexpr int EXIT_ORDERLY = 0;
inline constexpr int EXIT_AFTER_BREAK = 0;
inline constexpr int EXIT_AFTER_FAILURE = 1;
inline constexpr int EXIT_USAGE = 2;          // the command form's arguments refused
inline constexpr int EXIT_SIGNAL_BASE = 128;  // plus the number of a signal that cannot end it

// The longest failure text a report holds; every text of the program is
// far shorter.
inline constexpr std::size_t FAILURE_TEXT_LIMIT = 200;

// The report's bytes in a buffer of their own, for the end sequence, which
// allocates nothing: it may be ending because nothing could be allocated.
struct FailureReport {
  std::array<char, FAILURE_TEXT_LIMIT + 64> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return {bytes.data(), length}; }
};

// The report's bytes: CR LF, the text, " in module SOV      at address ",
// the site as XXXX:XXXX in upper-case hexadecimal, CR LF.
FailureReport failureReportText(std::string_view text, FailureSite site);

// Ends the program with the report of `text`. Never returns.
[[noreturn]] void raiseFatal(std::string_view text, FailureSite site);

// Ends the program after a break typed at a prompt: the queued keys are
// discarded and "*Break*" is written at the cursor. Never returns.
[[noreturn]] void breakProgram();

// The orderly end: files closed, terminal given back, exit status 0.
[[noreturn]] void runOrderlyEnd();

// The end of the command form, which tells of its failures itself: files
// closed, terminal given back, no report and no key wait, exit `status`.
[[noreturn]] void endWithStatus(int status);

// The end after a signal whose default action ends the process, or after the
// terminal went away (as SIGHUP): files closed, terminal given back, no report
// and no key wait, then the death by `signalNumber` itself, its default
// action restored and the signal raised (a shell reports 128 plus its
// number). Also from inside another ending, which it cuts short.
[[noreturn]] void endOnSignal(int signalNumber);

// A failure before the frame is drawn: CR LF, the text, CR LF on standard
// output, then exit with no key wait and no console end actions. Needs no
// memory.
[[noreturn]] void raiseStartupFatal(std::string_view text);

// A system call that the start cannot do without failed (the terminal cannot
// be set up, no /dev/null for a closed standard stream): "sorvane: `what`:
// the reason of `error`" and a line end on standard error, then exit status 1
// with no console end actions; whatever of the terminal was taken is given
// back by the caller first. Needs no memory.
[[noreturn]] void raiseSystemFailure(std::string_view what, int error);

// The same line alone, for a failure the run goes on after.
void reportSystemFailure(std::string_view what, int error);

// "sorvane: `what`: `reason`" and a line end on standard error: the form of
// every failure told there, `what` shown escaped (failure/shown_name.h).
// Needs no memory.
void reportFailure(std::string_view what, std::string_view reason);

// All of `bytes` on standard error, as far as it takes them. Needs no memory.
void writeStandardError(std::string_view bytes);

// --- out of memory -------------------------------------------------------------

// Holds back memory for the end sequence, which gives it back before anything
// else: after an allocation has failed, the report, the key wait and the
// console's end actions still find the little memory they need. False when
// even that cannot be had.
bool holdEndReserve();
void releaseEndReserve();

// From now on, an allocation that fails where no caller handles it (a
// std::bad_alloc that nothing catches, or too little memory even to throw
// one) ends the program through `end` instead of aborting it; `end` must not
// return. The handler runs where the allocation failed, before any frame is
// unwound, so every file still open is there to be closed. The end reserve
// is given back before `end` runs. Installed again, the new `end` takes over.
void installOutOfMemoryEnding(void (*end)());

// The actions the services register at start-up. Any may be left null.
struct EndActions {
  void (*closeFiles)() = nullptr;                       // the file service's closeAllFiles
  void (*writeText)(std::string_view bytes) = nullptr;  // printed at the cursor, CR LF as line ends
  void (*discardKeys)() = nullptr;                      // empties the key queue
  bool (*consoleInteractive)() = nullptr;               // both standard streams are the terminal
  void (*awaitKey)() = nullptr;                         // pause, discard, take one key
  // Gives the terminal back; `replayLines` is how many of the screen's last
  // lines (those up to the cursor line) to write again on the normal screen.
  void (*releaseConsole)(int replayLines) = nullptr;
  // Whether reading standard input or writing standard output failed during
  // the run: an ending that would give status 0 gives 1 instead.
  bool (*streamFailed)() = nullptr;
};
void setEndActions(const EndActions& actions);

// Tests replace the whole ending with a hook that must not return (it throws).
using FatalHook = void (*)(std::string_view text, FailureSite site);
void setFatalHook(FatalHook hook);
using BreakHook = void (*)();
void setBreakHook(BreakHook hook);

}  // namespace sorvane
