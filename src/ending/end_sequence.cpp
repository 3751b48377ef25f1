#include "ending/end_sequence.h"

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

#include "ending/shown_name.h"
#include "io/write_all.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

EndActions endActions;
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

bool beginEnding() {
  wipeLiveSecrets();
  if (ending) return false;
  ending = true;
  return true;
}

void endInsideEnding(int status) {
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  std::_Exit(status);
}

void writeAtCursor(std::string_view bytes) {
  if (endActions.writeText != nullptr) {
    endActions.writeText(bytes);
    return;
  }
  writeAll(STDOUT_FILENO, bytes);
}

void exitAfterEnd(int status) {
  if (status == EXIT_ORDERLY && endActions.streamFailed != nullptr && endActions.streamFailed())
    status = EXIT_AFTER_FAILURE;
  std::_Exit(status);
}

void runOrderlyEnd() {
  endWithStatus(EXIT_ORDERLY);
}

void endWithStatus(int status) {
  if (!beginEnding()) std::_Exit(status);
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

void writeStandardError(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

void reportFailure(std::string_view what, std::string_view reason) {
  writeStandardError(PROGRAM_PREFIX);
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
const EndActions& registeredEndActions() {
  return endActions;
}

}  // namespace sorvane
