#include <new>

#include "console/console.h"
#include "failure/fatal.h"
#include "shell/shell.h"

namespace {

// An allocation that fails where nothing handles it.
constexpr sorvane::FailureSite SITE_OUT_OF_MEMORY{0x0003, 0x0010};

// Too little memory for the program's own data, before the frame is drawn:
// the terminal is given back (if it was taken) before the report.
[[noreturn]] void endStartingOutOfMemory() {
  sorvane::releaseEndReserve();
  sorvane::releaseConsole(0);
  sorvane::raiseStartupFatal("Out of memory");
}

// Later, a failure like any other. What waits for a redirected standard
// output is written out first: the report is added to it, and it may be
// what could not grow.
[[noreturn]] void endRunningOutOfMemory() {
  sorvane::refreshTerminal();
  sorvane::raiseFatal("Out of memory", SITE_OUT_OF_MEMORY);
}

}  // namespace

int main() {
  if (!sorvane::holdEndReserve()) sorvane::raiseStartupFatal("Out of memory");
  sorvane::installOutOfMemoryEnding(endStartingOutOfMemory);
  try {
    sorvane::startUp();
  } catch (const std::bad_alloc&) {
    endStartingOutOfMemory();
  }
  sorvane::installOutOfMemoryEnding(endRunningOutOfMemory);
  sorvane::runMainMenu();
}
