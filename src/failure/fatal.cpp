#include "failure/fatal.h"

#include <cxxabi.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

#include "cipher/wipe.h"
#include "failure/shown_name.h"

namespace sorvane {
namespace {

EndActions endActions;
FatalHook fatalHook = nullptr;
BreakHook breakHook = nullptr;
bool ending = false;

// More than the end sequence allocates: the report, one drawing of the whole
// screen and the lines written again on the normal screen.
constexpr std::size_t END_RESERVE_SIZE = std::size_t{256} << 10;
void* endReserve = nullptr;

void (*outOfMemoryEnd)() = nullptr;
std::terminate_handler previousTerminate = nullptr;

// Terminate is called with no exception at all when there was no memory
// even for the exception object; nothing else in the program calls it so.
// The type is asked of the runtime: rethrowing the exception to catch it
// would need memory for another exception object.
bool endingForWantOfMemory() {
  const std::type_info* current = abi::__cxa_current_exception_type();
  return current == nullptr || *current == typeid(std::bad_alloc) ||
         *current == typeid(std::bad_array_new_length);
}

// A failure met while the program already ends: the terminal is given back
// (a second call does nothing when the failure was met there), nothing else.
[[noreturn]] void endInsideEnding(int status) {
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  std::_Exit(status);
}

// A failure to allocate goes to the ending installed; any other exception
// that nothing catches to the handler there was before (the runtime's, which
// aborts).
[[noreturn]] void onTerminate() {
  if (outOfMemoryEnd != nullptr && endingForWantOfMemory()) {
    wipeLiveSecrets();
    releaseEndReserve();
    try {
      outOfMemoryEnd();
    } catch (...) {
      // The ending could not even report (it needs no memory, but a
      // service's end action may yet ask for some): the terminal is still
      // given back.
      endInsideEnding(EXIT_AFTER_FAILURE);
    }
  }
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void writeText(std::string_view bytes) {
  if (endActions.writeText != nullptr) {
    endActions.writeText(bytes);
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Appends `piece` to the report, as far as it has room.
void appendToReport(FailureReport& report, std::string_view piece) {
  const std::size_t room = report.bytes.size() - report.length;
  const std::size_t taken = std::min(room, piece.size());
  piece.copy(report.bytes.data() + report.length, taken);
  report.length += taken;
}

void appendHexWord(FailureReport& report, std::uint16_t value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  char digits[4];
  for (int i = 0; i < 4; ++i) digits[i] = DIGITS[(value >> (12 - 4 * i)) & 0xF];
  appendToReport(report, std::string_view(digits, 4));
}

// The exit of every ending once the console is given back: a standard stream
// that failed makes a run that would end well end with a failure.
[[noreturn]] void exitAfterEnd(int status) {
  if (status == EXIT_ORDERLY && endActions.streamFailed != nullptr && endActions.streamFailed())
    status = EXIT_AFTER_FAILURE;
  std::_Exit(status);
}

// The end sequence with the key wait, after a failure or a break: files first,
// then the wait, then the terminal, then the exit.
[[noreturn]] void endWithKeyWait(int status, int replayLines) {
  if (endActions.closeFiles != nullptr) endActions.closeFiles();
  bool interactive = endActions.consoleInteractive != nullptr && endActions.consoleInteractive();
  if (interactive) {
    writeText("\r\nHit any key to return to system");
    replayLines += 2;
    if (endActions.awaitKey != nullptr) endActions.awaitKey();
    writeText("\r\n");
  }
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(replayLines);
  exitAfterEnd(status);
}

// Ends the process by `signalNumber` itself, so that its parent sees the
// death by that signal (a shell's loop stops at Ctrl-C): every other signal
// held back, the default action restored, the signal raised and let in. A
// signal whose default action would not end the process exits with 128 plus
// its number instead.
[[noreturn]] void dieBySignal(int signalNumber) {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  ::raise(signalNumber);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(EXIT_SIGNAL_BASE + signalNumber);
}

}  // namespace

FailureReport failureReportText(std::string_view text, FailureSite site) {
  FailureReport report;
  appendToReport(report, "\r\n");
  // The line end after the site always fits: the text gives way.
  appendToReport(report, text.substr(0, std::min(text.size(), FAILURE_TEXT_LIMIT)));
  appendToReport(report, " in module ");
  appendToReport(report, MODULE_NAME);
  appendToReport(report, " at address ");
  appendHexWord(report, site.segment);
  appendToReport(report, ":");
  appendHexWord(report, site.offset);
  appendToReport(report, "\r\n");
  return report;
}

void raiseFatal(std::string_view text, FailureSite site) {
  if (fatalHook != nullptr) fatalHook(text, site);
  wipeLiveSecrets();
  if (ending) endInsideEnding(EXIT_AFTER_FAILURE);  // a failure inside the end sequence itself
  ending = true;
  releaseEndReserve();
  const FailureReport report = failureReportText(text, site);
  writeText(report.view());
  endWithKeyWait(EXIT_AFTER_FAILURE, 2);
}

void breakProgram() {
  if (breakHook != nullptr) breakHook();
  wipeLiveSecrets();
  if (ending) endInsideEnding(EXIT_AFTER_BREAK);
  ending = true;
  releaseEndReserve();
  if (endActions.discardKeys != nullptr) endActions.discardKeys();
  writeText("*Break*");
  endWithKeyWait(EXIT_AFTER_BREAK, 1);
}

void runOrderlyEnd() {
  endWithStatus(EXIT_ORDERLY);
}

void endWithStatus(int status) {
  wipeLiveSecrets();
  if (ending) std::_Exit(status);
  ending = true;
  if (endActions.closeFiles != nullptr) endActions.closeFiles();
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  exitAfterEnd(status);
}

void endOnSignal(int signalNumber) {
  wipeLiveSecrets();
  // An ending already under way has closed the files, or is closing them;
  // the terminal is given back in any case.
  if (!ending && endActions.closeFiles != nullptr) endActions.closeFiles();
  ending = true;
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  dieBySignal(signalNumber);
}

void raiseStartupFatal(std::string_view text) {
  EndActions none;
  endActions = none;
  for (std::string_view piece : {std::string_view("\r\n"), text, std::string_view("\r\n")}) {
    writeText(piece);
  }
  std::_Exit(EXIT_AFTER_FAILURE);
}

void writeStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void reportFailure(std::string_view what, std::string_view reason) {
  writeStandardError("sorvane: ");
  showName(
      what, [](std::string_view piece, void*) { writeStandardError(piece); }, nullptr);
  for (std::string_view piece : {std::string_view(": "), reason, std::string_view("\n")}) {
    writeStandardError(piece);
  }
}

void reportSystemFailure(std::string_view what, int error) {
  reportFailure(what, std::strerror(error));
}

void raiseSystemFailure(std::string_view what, int error) {
  reportSystemFailure(what, error);
  std::_Exit(EXIT_AFTER_FAILURE);
}

bool holdEndReserve() {
  if (endReserve != nullptr) return true;
  // Mapped, not taken from the heap: given back, it is free address space
  // for whatever the end sequence allocates, small or large.
  void* mapped =
      ::mmap(nullptr, END_RESERVE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  endReserve = mapped;
  return true;
}

void releaseEndReserve() {
  if (endReserve == nullptr) return;
  ::munmap(endReserve, END_RESERVE_SIZE);
  endReserve = nullptr;
}

void installOutOfMemoryEnding(void (*end)()) {
  outOfMemoryEnd = end;
  const std::terminate_handler previous = std::set_terminate(onTerminate);
  if (previous != onTerminate) previousTerminate = previous;
}

void setEndActions(const EndActions& actions) {
  endActions = actions;
}
void setFatalHook(FatalHook hook) {
  fatalHook = hook;
}
void setBreakHook(BreakHook hook) {
  breakHook = hook;
}

}  // namespace sorvane
