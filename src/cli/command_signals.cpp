#include "cli/command_signals.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "ending/end_sequence.h"
#include "io/run_threads.h"
#include "io/write_all.h"
#include "password/terminal_password.h"
#include "signals/signal_handlers.h"

namespace sorvane {
namespace {

std::atomic<int> recorded = 0;
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free record");

pid_t mainThread = 0;

// Once a signal is recorded, every thread of the run is interrupted again
// this often until the program ends: a thread that looked before the signal
// came and then went into a wait (a read of a stalled pipe, an open of a
// FIFO) is woken within this time, and its call, given EINTR, sees the
// record and gives up.
constexpr suseconds_t NUDGE_INTERVAL_US = 5000;

// Set with the record: the batch form's workers look at it between blocks.
std::atomic<bool> stopRecorded = false;
static_assert(std::atomic<bool>::is_always_lock_free, "the handlers need a lock-free flag");

void nudge(pid_t thread, void*) {
  if (thread != 0 && thread != ::gettid()) ::tgkill(::getpid(), thread, SIGALRM);
}

// Interrupts whichever of the run's threads is not this one: the main
// thread, and every worker and read-ahead helper on the run's list.
void nudgeOtherThreads() {
  nudge(mainThread, nullptr);
  forEachRunThread(nudge, nullptr);
}

// A nudge that one thread of the run sent another only interrupts its wait.
bool isNudge(const siginfo_t* info) {
  return info->si_code == SI_TKILL && info->si_pid == ::getpid();
}

// The run's recording: the first signal kept, and every thread of the run
// interrupted from now on until the end.
void recordEnding(int signalNumber, const siginfo_t& info) {
  if (isNudge(&info)) return;
  int none = 0;
  if (recorded.compare_exchange_strong(none, signalNumber)) {
    stopRecorded.store(true);
    itimerval nudges{};
    nudges.it_interval.tv_usec = NUDGE_INTERVAL_US;
    nudges.it_value.tv_usec = NUDGE_INTERVAL_US;
    ::setitimer(ITIMER_REAL, &nudges, nullptr);
  }
  nudgeOtherThreads();
}

bool runInterrupted() {
  return recorded.load() != 0;
}

}  // namespace

void installCommandSignals() {
  mainThread = ::gettid();
  // A reader that went away ends the run quietly, as a signal does; a real
  // crash gives the terminal's echo back and goes on as a crash.
  EndingSignalActions actions;
  actions.record = recordEnding;
  actions.restoreOnCrash = giveTerminalEchoBack;
  actions.recordBrokenPipe = true;
  installEndingSignals(actions);
  setInterruptionCheck(runInterrupted);
}

void holdCommandSignals() {
  const sigset_t handled = recordedSignalSet();
  ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
}

int arrivedSignal() {
  return recorded.load();
}

void endOnArrivedSignal() {
  if (const int signalNumber = arrivedSignal(); signalNumber != 0) endOnSignal(signalNumber);
}

const std::atomic<bool>* commandStopFlag() {
  return &stopRecorded;
}

}  // namespace sorvane
