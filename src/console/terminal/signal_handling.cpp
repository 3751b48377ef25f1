// The signal handling: the handlers, the pipe that wakes the main loop, the
// waits that watch it, and the endings they lead to.
//
// Signal handlers only record the signal and wake the main loop through a
// pipe; the loop acts on it at its next wait or block of work. A real crash
// is the exception: the one crash hand-on (signals/signal_handlers.h)
// restores the terminal with a fixed sequence and lets the crash go on.
//
// Every ending goes through the end sequence (ending/end_sequence.h): a signal that
// ends the program and a terminal that went away are acted on in the main
// loop, by the calls that draw, read or wait, and end it with endOnSignal.
#include "console/terminal/terminal.h"
#include "console/terminal/terminal_state.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "signals/signal_handlers.h"

namespace sorvane {
namespace {

pid_t mainThread = 0;  // the thread that acts on signals

// The fixed sequence that gives a terminal back; safe in a signal handler.
constexpr char RESTORE_SEQUENCE[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
// The same with the cursor shape the terminal answered, made before
// answeredRestoreLength is set, so a signal handler sees it whole or not at all.
char answeredRestore[sizeof RESTORE_SEQUENCE + 2];
volatile sig_atomic_t answeredRestoreLength = 0;

void onResize(int) {
  resizePending = 1;
  wakeMainLoop();
}
void onSuspend(int) {
  suspendPending = 1;
  wakeMainLoop();
}

// Restores the terminal with what is safe in a signal handler, as far as
// the terminal takes it at once.
void restoreTerminalAtOnce() {
  const int error = errno;
  if (console.writeFd >= 0) {
    [[maybe_unused]] ssize_t ignored = writeTerminalOnce(restoreSequence());
  }
  if (console.modeChanged) ::tcsetattr(console.modeFd, TCSANOW, &console.savedMode);
  errno = error;
}

// A signal that ends the program: recorded for the main loop, which gives
// the terminal back and exits with 128 plus its number. One sent to another
// thread alone (the read-ahead helper) is handed on to the main thread,
// which is woken from whatever it waits in.
void recordEndingSignal(int signalNumber, const siginfo_t&) {
  if (mainThread != 0 && ::gettid() != mainThread) {
    ::tgkill(::getpid(), mainThread, signalNumber);
  } else {
    terminationSignal = signalNumber;
    wakeMainLoop();
  }
}

void installHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waits are interrupted and look at the flags
  ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t suspendPending = 0;

std::string_view restoreSequence() {
  if (answeredRestoreLength > 0)
    return {answeredRestore, static_cast<std::size_t>(answeredRestoreLength)};
  return {RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1};
}

// Once the terminal has told its cursor shape, the ending gives that back.
void takeCursorShapeAnswer() {
  const int shape = console.answers.cursorShape;
  if (shape < 0 || answeredRestoreLength > 0) return;
  std::size_t length = 0;
  for (char c : std::string_view("\x1b[0m\x1b[")) answeredRestore[length++] = c;
  if (shape >= 10) answeredRestore[length++] = static_cast<char>('0' + shape / 10);
  answeredRestore[length++] = static_cast<char>('0' + shape % 10);
  for (char c : std::string_view(" q\x1b[?25h\x1b[?1049l")) answeredRestore[length++] = c;
  answeredRestoreLength = static_cast<sig_atomic_t>(length);
}

void wakeMainLoop() {
  if (signalPipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  }
}

void installSignalHandling() {
  if (::pipe(signalPipe) == 0) {
    for (int fd : signalPipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // A real crash restores the terminal in the handler, with the fixed
  // sequence, and goes on as a crash.
  EndingSignalActions actions;
  actions.record = recordEndingSignal;
  actions.restoreOnCrash = restoreTerminalAtOnce;
  installEndingSignals(actions);
  installHandler(SIGWINCH, onResize);
  installHandler(SIGTSTP, onSuspend);
  installHandler(SIGTTIN, onSuspend);
  installHandler(SIGTTOU, onSuspend);
  // The signals of job control that the starting program inherited blocked
  // are let in.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signalNumber : {SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&handled, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  mainThread = ::gettid();
}

void drainSignalPipe() {
  char bytes[64];
  while (signalPipe[0] >= 0 && ::read(signalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

// Acts on the signals that arrived since the last look; one that ends the
// program ends it here, unless the file work holds endings back.
void actOnSignals() {
  if (terminationSignal != 0 && !console.endsHeld) endOnSignal(terminationSignal);
  if (suspendPending != 0) {
    suspendPending = 0;
    leaveTerminalMode();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    installHandler(SIGTSTP, onSuspend);
    enterTerminalMode(false);  // a setting that fails now leaves the terminal as it is
    resizePending = 1;
  }
  if (resizePending != 0) {
    resizePending = 0;
    takeNewTerminalSize();
  }
  if (!console.endsHeld) endIfDue();
}

bool endIsDue() {
  return terminationSignal != 0 || console.keyboardLost ||
         (console.terminalLost && !console.starting && !console.releasing);
}

void endIfDue() {
  if (terminationSignal != 0) endOnSignal(terminationSignal);
  if (console.keyboardLost || (console.terminalLost && !console.starting && !console.releasing)) {
    endOnLostTerminal();
  }
}

// The terminal went away under the program: nothing can be shown or read,
// and it ends as on the hang-up signal.
void endOnLostTerminal() {
  endOnSignal(SIGHUP);
}

// Milliseconds for poll: -1 for no limit, else the wait rounded up.
int pollTimeout(milliseconds wait) {
  if (wait < milliseconds{0}) return -1;
  return static_cast<int>(std::min<milliseconds::rep>(wait.count(), 1 << 30));
}

// Waits at most `wait` (NO_LIMIT: no limit) until `fd` is readable (a
// negative `fd`: only for the time or a signal), acting on signals that
// arrive meanwhile. Returns whether `fd` is readable.
bool awaitReadable(int fd, milliseconds wait) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
  int ready = ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, pollTimeout(wait));
  if (fds[1].revents != 0) drainSignalPipe();
  actOnSignals();
  return ready > 0 && fds[0].revents != 0;
}

}  // namespace sorvane
