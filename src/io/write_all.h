// The one way bytes are written out whole to a descriptor, and the run's
// rule for a call that a signal interrupted. Every room above writes its
// streams through writeAll: the end sequence and the failure lines on
// standard error, the terminal and the redirected standard output, the
// command form's help and progress, the password prompt.
#pragma once

#include <cstddef>
#include <string_view>

namespace sorvane {

// Whether a call that a signal interrupted (EINTR) is given up instead of
// made again: `ends` tells whether the signal ends the run. Null, the
// default: always made again. `ends` must be safe on any thread and in a
// signal handler.
void setInterruptionCheck(bool (*ends)());
// Whether an interrupted call is to be given up now.
bool interruptionEnds();

struct WriteOutcome {
  std::size_t written = 0;  // the bytes that went
  // The errno of the write that stopped it: EINTR when `ends` gave the rest
  // up. 0 when all went, or when a write took nothing with no error.
  int error = 0;
};

// Writes `bytes` to `fd` until all went. A write that took only part is
// followed by one of the rest, and one that a signal interrupted (EINTR) is
// made again, unless `ends` (null: never) says the run is ending; a signal
// makes a blocked write return either way. Safe in a signal handler.
WriteOutcome writeAll(int fd, std::string_view bytes, bool (*ends)() = interruptionEnds);

}  // namespace sorvane
