#include "signals/signal_handlers.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "signals/crash_signals.h"

namespace sorvane {
namespace {

EndingSignalActions installed;

// What each fault signal did before: a real crash is handed on to it.
struct sigaction previousFaultActions[std::size(FAULT_SIGNALS)];

// A real crash: the terminal given back, the action that was there before
// put back, and the crash let go on. A fault comes again when its
// instruction is run again on return; a signal the program raised itself
// (abort()) is raised again, and so is a trap, whose instruction is behind it.
void handOnCrash(int signalNumber, const siginfo_t& info) {
  if (installed.restoreOnCrash != nullptr) installed.restoreOnCrash();
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    if (FAULT_SIGNALS[i] == signalNumber) {
      ::sigaction(signalNumber, &previousFaultActions[i], nullptr);
    }
  }
  if (info.si_code <= 0 || signalNumber == SIGTRAP) ::raise(signalNumber);
}

void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  if (isRealCrash(signalNumber, info->si_code, info->si_pid, ::getpid())) {
    handOnCrash(signalNumber, *info);
    return;
  }
  const int error = errno;
  installed.record(signalNumber, *info);
  errno = error;
}

// No SA_RESTART: waits are interrupted and look at what was recorded. A
// fault raised again from the handler must reach the previous action at once.
void installHandler(int signalNumber, bool fault, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = onEndingSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | (fault ? SA_NODEFER : 0);
  ::sigaction(signalNumber, &action, previous);
}

}  // namespace

sigset_t recordedSignalSet() {
  sigset_t recorded;
  ::sigemptyset(&recorded);
  for (const int signalNumber : ENDING_SIGNALS) ::sigaddset(&recorded, signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    ::sigaddset(&recorded, signalNumber);
  }
  if (installed.recordBrokenPipe) ::sigaddset(&recorded, SIGPIPE);
  return recorded;
}

void installEndingSignals(const EndingSignalActions& actions) {
  installed = actions;
  for (const int signalNumber : ENDING_SIGNALS) installHandler(signalNumber, false, nullptr);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    installHandler(signalNumber, false, nullptr);
  }
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    installHandler(FAULT_SIGNALS[i], true, &previousFaultActions[i]);
  }
  if (actions.recordBrokenPipe) {
    installHandler(SIGPIPE, false, nullptr);
  } else {
    ::signal(SIGPIPE, SIG_IGN);
  }
  ::signal(SIGXFSZ, SIG_IGN);
  sigset_t handled = recordedSignalSet();
  for (const int signalNumber : FAULT_SIGNALS) ::sigaddset(&handled, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
}

}  // namespace sorvane
