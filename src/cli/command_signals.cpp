#include "cli/command_signals.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iterator>

#include "console/password/terminal_password.h"
#include "console/signals/crash_signals.h"
#include "engine/read_ahead.h"
#include "files/file_access.h"

namespace sorvane {
namespace {

std::atomic<int> recorded = 0;
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free record");

pid_t mainThread = 0;

// What a fault signal did before: a real crash is handed on to it (the
// default action, or a sanitizer's report) once the echo is given back.
struct sigaction previousFaultActions[std::size(FAULT_SIGNALS)];

// Once a signal is recorded, every thread of the run is interrupted again
// this often until the program ends: a thread that looked before the signal
// came and then went into a wait (a read of a stalled pipe, an open of a
// FIFO) is woken within this time, and its call, given EINTR, sees the
// record and gives up.
constexpr suseconds_t NUDGE_INTERVAL_US = 5000;

// Interrupts whichever of the run's threads is not this one.
void nudgeOtherThreads() {
  const pid_t self = ::gettid();
  const pid_t helper = readAheadHelperThread();
  for (const pid_t thread : {mainThread, helper}) {
    if (thread != 0 && thread != self) ::tgkill(::getpid(), thread, SIGALRM);
  }
}

// A nudge that one thread of the run sent another only interrupts its wait.
bool isNudge(const siginfo_t* info) {
  return info->si_code == SI_TKILL && info->si_pid == ::getpid();
}

void onEnding(int signalNumber, siginfo_t* info, void*) {
  if (isNudge(info)) return;
  const int error = errno;
  int none = 0;
  if (recorded.compare_exchange_strong(none, signalNumber)) {
    itimerval nudges{};
    nudges.it_interval.tv_usec = NUDGE_INTERVAL_US;
    nudges.it_value.tv_usec = NUDGE_INTERVAL_US;
    ::setitimer(ITIMER_REAL, &nudges, nullptr);
  }
  nudgeOtherThreads();
  errno = error;
}

// A fault signal: a real crash gives the terminal's echo back and goes on as
// it would have; one that another process sent is recorded as any other.
void onFault(int signalNumber, siginfo_t* info, void* context) {
  if (!isRealCrash(signalNumber, info->si_code, info->si_pid, ::getpid())) {
    onEnding(signalNumber, info, context);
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
  action.sa_sigaction = onEnding;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  ::sigaction(signalNumber, &action, nullptr);
}

sigset_t recordedSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signalNumber : ENDING_SIGNALS) sigaddset(&handled, signalNumber);
  sigaddset(&handled, SIGPIPE);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
    sigaddset(&handled, signalNumber);
  }
  return handled;
}

bool runInterrupted() {
  return recorded.load() != 0;
}

}  // namespace

void installCommandSignals() {
  mainThread = ::gettid();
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
  // Signals the program inherited blocked are let in: each ends the run.
  const sigset_t handled = recordedSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  setInterruptionCheck(runInterrupted);
}

void holdCommandSignals() {
  const sigset_t handled = recordedSignals();
  ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

int arrivedSignal() {
  return recorded.load();
}

}  // namespace sorvane
