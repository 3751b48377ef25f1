#include "failure/fatal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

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
bool endingForWantOfMemory() {
  const std::exception_ptr current = std::current_exception();
  if (current == nullptr) return true;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A failure to allocate goes to the ending installed; any other exception
// that nothing catches to the handler there was before (the runtime's, which
// aborts).
[[noreturn]] void onTerminate() {
  if (outOfMemoryEnd != nullptr && endingForWantOfMemory()) {
    releaseEndReserve();
    outOfMemoryEnd();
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

void hexWord(std::string& out, std::uint16_t value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(value >> shift) & 0xF];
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
  std::_Exit(status);
}

}  // namespace

std::string failureReport(std::string_view text, FailureSite site) {
  std::string report = "\r\n";
  report += text;
  report += " in module ";
  report += MODULE_NAME;
  report += " at address ";
  hexWord(report, site.segment);
  report += ':';
  hexWord(report, site.offset);
  report += "\r\n";
  return report;
}

void raiseFatal(std::string_view text, FailureSite site) {
  if (fatalHook != nullptr) fatalHook(text, site);
  if (ending) std::_Exit(EXIT_AFTER_FAILURE);  // a failure inside the end sequence itself
  ending = true;
  releaseEndReserve();
  writeText(failureReport(text, site));
  endWithKeyWait(EXIT_AFTER_FAILURE, 2);
}

void breakProgram() {
  if (breakHook != nullptr) breakHook();
  if (ending) std::_Exit(EXIT_AFTER_BREAK);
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
  if (ending) std::_Exit(status);
  ending = true;
  if (endActions.closeFiles != nullptr) endActions.closeFiles();
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  std::_Exit(status);
}

void endOnSignal(int signalNumber) {
  // An ending already under way has closed the files, or is closing them;
  // the terminal is given back in any case.
  if (!ending && endActions.closeFiles != nullptr) endActions.closeFiles();
  ending = true;
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  std::_Exit(EXIT_SIGNAL_BASE + signalNumber);
}

void raiseStartupFatal(std::string_view text) {
  EndActions none;
  endActions = none;
  for (std::string_view piece : {std::string_view("\r\n"), text, std::string_view("\r\n")}) {
    writeText(piece);
  }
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
