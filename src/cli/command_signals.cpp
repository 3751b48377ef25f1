#include "cli/command_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "console/password/terminal_password.h"
#include "console/signals/crash_signals.h"

namespace sorvane {
namespace {

volatile std::sig_atomic_t recorded = 0;

// What a fault signal did before: a real crash is handed on to it (the
// default action, or a sanitizer's report) once the echo is given back.
struct sigaction previousFaultActions[std::size(FAULT_SIGNALS)];

void record(int signalNumber) {
  if (recorded == 0) recorded = signalNumber;
}

// A fault signal: a real crash gives the terminal's echo back and goes on as
// it would have; one that another process sent is recorded as any other.
void onFault(int signalNumber, siginfo_t* info, void*) {
  if (!isRealCrash(signalNumber, info->si_code, info->si_pid, ::getpid())) {
    record(signalNumber);
    return;
  }
  giveTerminalEchoBack();
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    if (FAULT_SIGNALS[i] == signalNumber) {
      ::sigaction(signalNumber, &previousFaultActions[i], nullptr);
    }
  }
  // A fault comes again when its instruction is run again on return; one the
  // program raised itself (abort()) and a trap are raised again.
  if (info->si_code <= 0 || signalNumber == SIGTRAP) ::raise(signalNumber);
}

void installRecording(int signalNumber) {
  struct sigaction action {};
  action.sa_handler = record;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void installCommandSignals() {
  for (const int signalNumber : ENDING_SIGNALS) installRecording(signalNumber);
  // A reader that went away ends the run quietly, as a signal does.
  installRecording(SIGPIPE);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    installRecording(signalNumber);
  }
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    struct sigaction action {};
    action.sa_sigaction = onFault;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    ::sigaction(FAULT_SIGNALS[i], &action, &previousFaultActions[i]);
  }
  ::signal(SIGXFSZ, SIG_IGN);
}

int arrivedSignal() {
  return recorded;
}

}  // namespace sorvane
