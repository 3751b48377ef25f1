// The signals that end the program, and which of them are real crashes:
// the one list that the one installer (signals/signal_handlers.h) takes for
// every thread of the program, the read-ahead helper's included.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace sorvane {

// Signals whose default action ends the process, besides the faults below
// and the real-time signals. SIGPIPE and SIGXFSZ are ignored instead.
inline constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The fault signals: a crash when the system raised them for a fault.
inline constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP};

// Whether a signal is a real crash: a fault signal that the system raised
// for a fault (`code`, the siginfo's si_code, above 0) or the program raised
// itself (abort()), not one that another process sent. `sender` is the
// siginfo's si_pid, `self` the program's own process id.
bool isRealCrash(int signalNumber, int code, pid_t sender, pid_t self);

}  // namespace sorvane
