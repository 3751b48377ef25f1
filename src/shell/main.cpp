#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include <span>

#include "cli/command_line.h"
#include "console/console.h"
#include "ending/end_sequence.h"
#include "failure/fatal.h"
#include "shell/shell.h"

namespace {

// An allocation that fails where nothing handles it.
constexpr sorvane::FailureSite SITE_OUT_OF_MEMORY{0x0003, 0x0010};

// A standard stream that is closed at start is opened on /dev/null before
// anything else: the next descriptor the program opens for itself would
// otherwise take its number and be taken for it (the console's own signal
// pipe read as standard input, which never ends; the terminal written as
// standard output). A closed standard input is then an empty one, and a
// closed output takes what is written and drops it. Without /dev/null to
// open the program cannot run safely, and ends with status 1. Tells which
// were closed.
sorvane::StandardStreams openClosedStandardStreams() {
  sorvane::StandardStreams closed;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) closed.inputClosed = true;
    if (fd == STDOUT_FILENO) closed.outputClosed = true;
    // The lowest free number: every lower one is open.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) sorvane::raiseSystemFailure("/dev/null", errno);
    if (opened != fd) break;
  }
  return closed;
}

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

// Any argument makes the program the command form, which never takes the
// console over.
[[noreturn]] void runCommandForm(int argc, char* argv[], const sorvane::StandardStreams& closed) {
  sorvane::installOutOfMemoryEnding(sorvane::endCommandOutOfMemory);
  const std::span<const char* const> arguments(static_cast<const char* const*>(argv + 1),
                                               static_cast<std::size_t>(argc - 1));
  sorvane::endWithStatus(sorvane::runCommandLine(arguments, closed));
}

}  // namespace

int main(int argc, char* argv[]) {
  const sorvane::StandardStreams closed = openClosedStandardStreams();
  // During a job the memory holds the password: no core file is written of
  // it, and no other process of the same user may read it.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The command form tells of it on standard error: its standard output may
  // be the data.
  if (!sorvane::holdEndReserve()) {
    if (argc > 1) sorvane::endCommandOutOfMemory();
    sorvane::raiseStartupFatal("Out of memory");
  }
  if (argc > 1) runCommandForm(argc, argv, closed);
  sorvane::installOutOfMemoryEnding(endStartingOutOfMemory);
  try {
    sorvane::startUp();
  } catch (const std::bad_alloc&) {
    endStartingOutOfMemory();
  }
  sorvane::installOutOfMemoryEnding(endRunningOutOfMemory);
  sorvane::runMainMenu();
}
