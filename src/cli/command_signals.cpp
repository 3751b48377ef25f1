#include "cli/command_signals.h"

#include <signal.h>

#include <csignal>
#include <iterator>

namespace sorvane {
namespace {

volatile std::sig_atomic_t recorded = 0;

// Signals whose default action ends the process and that someone sends
// (the faults are left to their default: a crash is reported as one).
// SIGPIPE among them: a reader that went away ends the run quietly.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGUSR1,
    SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
};

void record(int signalNumber) {
  if (recorded == 0) recorded = signalNumber;
}

}  // namespace

void installCommandSignals() {
  struct sigaction action {};
  action.sa_handler = record;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signalNumber : ENDING_SIGNALS) ::sigaction(signalNumber, &action, nullptr);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    ::sigaction(signalNumber, &action, nullptr);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

int arrivedSignal() {
  return recorded;
}

}  // namespace sorvane
