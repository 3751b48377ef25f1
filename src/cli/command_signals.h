// Signals during a command: each one that would end the process is only
// recorded, and the run ends itself at the next step (leaving no output),
// with the status 128 plus its number. The list is the program's one list
// of ending signals; a real crash gives the terminal's echo back and then
// ends as the crash would have.
#pragma once

namespace sorvane {

// Installs the recording handlers, without SA_RESTART, so that a wait in a
// system call (the terminal's password prompt, a pipe) returns at once to be
// looked at. A write past the file size limit fails with its own error
// instead of a signal.
void installCommandSignals();

// The first signal recorded, or 0.
int arrivedSignal();

}  // namespace sorvane
