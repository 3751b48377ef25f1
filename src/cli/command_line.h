// The command form: `sorvane encrypt|decrypt [OPTION]... INPUT OUTPUT`,
// --help and --version. The other face of the program, beside the menu: it
// never takes the console over, and reports on standard error.
#pragma once

#include <span>

namespace sorvane {

// The standard streams that were closed when the program started (and are
// now open on /dev/null): "-" for one of them is refused, not written away.
struct StandardStreams {
  bool inputClosed = false;
  bool outputClosed = false;
};

// Runs the command that `arguments` (argv without the program's name) give
// and returns its exit status. A signal that ends it ends the program here,
// through the end sequence, with 128 plus its number, once the output it
// was writing is gone.
int runCommandLine(std::span<const char* const> arguments, const StandardStreams& streams);

// The ending for an allocation that fails during a command: the message on
// standard error, then the end sequence (no output left), status 1.
[[noreturn]] void endCommandOutOfMemory();

}  // namespace sorvane
