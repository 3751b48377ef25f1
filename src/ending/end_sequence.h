// The program's end sequence, shared by both faces, and the failure lines on
// standard error.
//
// Every ending comes here at last: the live secrets wiped (before anything
// is written or awaited), the open files closed, the terminal given back and
// the exit, or the death by a signal. The services register their end
// actions once at start-up, so this room depends on none of them. The menu's
// own report of a failure, its key wait and its break (failure/fatal.h) end
// through it too.
//
// Which calls may end the program: the endings declared here and in
// failure/fatal.h, which never return ([[noreturn]]), and the operations whose
// comment says what ends them. Pure logic never does, bar the fatal texts of
// its own rules (raiseFatal).
#pragma once

#include <string_view>

namespace sorvane {

// Exit statuses of every ending.
inline constexpr int EXIT_ORDERLY = 0;
inline constexpr int EXIT_AFTER_FAILURE = 1;
inline constexpr int EXIT_USAGE = 2;          // the command form's arguments refused
inline constexpr int EXIT_SIGNAL_BASE = 128;  // plus the number of a signal that cannot end it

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

// A system call that the start cannot do without failed (the terminal cannot
// be set up, no /dev/null for a closed standard stream): "sorvane: `what`:
// the reason of `error`" and a line end on standard error, then exit status 1
// with no console end actions; whatever of the terminal was taken is given
// back by the caller first. Needs no memory.
[[noreturn]] void raiseSystemFailure(std::string_view what, int error);

// The same line alone, for a failure the run goes on after.
void reportSystemFailure(std::string_view what, int error);

// What every line the program writes on standard error begins with.
inline constexpr std::string_view PROGRAM_PREFIX = "sorvane: ";

// "sorvane: `what`: `reason`" and a line end on standard error: the form of
// every failure told there, `what` shown escaped (ending/shown_name.h).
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

// --- the services' end actions ------------------------------------------------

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
const EndActions& registeredEndActions();

// --- the steps, for the endings built on them (failure/fatal.h) ----------------

// The start of an ending: the live secrets wiped, and the program marked as
// ending. False when an ending was under way already: a failure met inside
// the end sequence itself, which then ends with endInsideEnding.
bool beginEnding();

// A failure met while the program already ends: the terminal is given back
// (a second call does nothing when the failure was met there), nothing else.
[[noreturn]] void endInsideEnding(int status);

// Writes `bytes` at the cursor through the console's writeText, or on
// standard output when there is none yet.
void writeAtCursor(std::string_view bytes);

// The exit of every ending once the console is given back: a standard stream
// that failed makes a run that would end well end with a failure.
[[noreturn]] void exitAfterEnd(int status);

}  // namespace sorvane
