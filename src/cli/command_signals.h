// Signals during a command: each one that would end the process is only
// recorded, and the run ends itself at the next step (leaving no output), by
// that signal. Every wait of the run is cut short: the handlers interrupt
// the other threads too (the batch form's workers, each read-ahead helper:
// io/run_threads.h), and go on interrupting both
// until the end, so that no call entered just after a look holds the run.
// The list is the program's one list of ending signals; a real crash gives
// the terminal's echo back and then ends as the crash would have.
#pragma once

#include <atomic>

namespace sorvane {

// Installs the recording handlers, without SA_RESTART, so that a wait in a
// system call (the terminal's password prompt, a pipe, the open of a FIFO)
// returns at once to be looked at, and tells the file layer to give up a
// call so interrupted. A write past the file size limit fails with its own
// error instead of a signal. Must be called on the run's main thread.
void installCommandSignals();

// Holds back the signals the handlers record, for the program's last steps
// once the run has ended: one that comes later is never acted on.
void holdCommandSignals();

// The first signal recorded, or 0.
int arrivedSignal();

// A signal recorded since the last look ends the program now, through the
// end sequence (and so by the signal itself).
void endOnArrivedSignal();

// True from the first signal recorded on: the stop of a batch.
const std::atomic<bool>* commandStopFlag();

}  // namespace sorvane
