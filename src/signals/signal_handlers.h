// The one installer of the handlers for the signals that end the process,
// and the one crash hand-on, for both faces. A face gives its own recording
// of a signal (the menu wakes its main loop, the command form stops its run)
// and its own way of giving the terminal back before a real crash goes on;
// which signals are handled, how and with what flags is decided here alone.
#pragma once

#include <signal.h>

namespace sorvane {

// What a face does with the signals that end the process.
struct EndingSignalActions {
  // Records a signal whose default action ends the process, a fault that
  // another process sent among them, for the face to act on outside the
  // handler. Runs in the handler, on whichever thread took the signal; errno
  // is kept around it.
  void (*record)(int signalNumber, const siginfo_t& info) = nullptr;
  // Gives the terminal back, with what is safe in a signal handler, before a
  // real crash goes on as it would have. May be null.
  void (*restoreOnCrash)() = nullptr;
  // Whether SIGPIPE is recorded as one more ending signal (a reader that went
  // away ends the run quietly), or ignored (the write fails with EPIPE).
  bool recordBrokenPipe = false;
};

// Installs one handler for the ending signals, the real-time signals and the
// fault signals (signals/crash_signals.h), and SIGPIPE when asked, without
// SA_RESTART, so that a wait in a system call returns at once to be looked
// at. A real crash is handed on: `restoreOnCrash`, then the action that was
// there before (the default one, or a sanitizer's report), so that it ends
// as the crash would have. SIGXFSZ is ignored: a write past the file size
// limit fails with its own error instead of a signal. Those of the signals
// that the program inherited blocked are let in. Call it once, on the thread
// that is to act on the signals, before any other thread starts.
void installEndingSignals(const EndingSignalActions& actions);

// The signals `record` is given (all but the faults): for holding them back
// once a run has ended.
sigset_t recordedSignalSet();

}  // namespace sorvane
