#include "password/terminal_password.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "io/write_all.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

// The terminal while its echo is off, for giveTerminalEchoBack.
int echoTakenFrom = -1;
termios settingsBefore{};

// The signals of job control: Ctrl-Z, and a read or a setting of the
// terminal from a process group in the background. At the prompt each gives
// the terminal back and stops the program by that signal; on SIGCONT the
// prompt is made anew.
constexpr int JOB_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};
volatile std::sig_atomic_t stopAsked = 0;

void onJobSignal(int signalNumber) {
  stopAsked = signalNumber;
}

sigset_t jobSignalSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signalNumber : JOB_SIGNALS) ::sigaddset(&set, signalNumber);
  return set;
}

// Runs `call` with the signals of job control let in, so that the system
// stops a process in the background that reads or sets the terminal (with
// them held back it would let the setting through). The others stay held.
template <typename Call>
auto withJobSignals(Call call) {
  const sigset_t job = jobSignalSet();
  ::pthread_sigmask(SIG_UNBLOCK, &job, nullptr);
  const auto result = call();
  const int error = errno;
  ::pthread_sigmask(SIG_BLOCK, &job, nullptr);
  errno = error;
  return result;
}

bool stopIsAsked() {
  return stopAsked != 0;
}

// Writes all of `bytes`, given up when a stop is asked meanwhile.
bool writeWhole(int fd, std::string_view bytes) {
  const WriteOutcome outcome = withJobSignals([&] { return writeAll(fd, bytes, stopIsAsked); });
  return outcome.written == bytes.size();
}

// Waits until the terminal has a line to give. Signals are held back outside
// the wait and let in only within it, so one that arrives before the wait
// ends it as surely as one during it: never lost between a look and a read
// that would then block.
int awaitLine(int fd, const sigset_t& open) {
  if (stopAsked != 0) return EINTR;
  pollfd terminal{fd, POLLIN, 0};
  return ::ppoll(&terminal, 1, nullptr, &open) < 0 ? errno : 0;
}

// Reads up to the line end with the signals held back: a canonical
// terminal hands a line over whole, or in parts when it is longer than a
// read asks for. A signal handled meanwhile ends the reading as Interrupted.
void readLineHeld(int fd, std::span<char> buffer, TerminalLine& line, const sigset_t& open) {
  char spill[64];
  for (;;) {
    if (const int error = awaitLine(fd, open); error != 0) {
      line.answer = error == EINTR ? TerminalAnswer::Interrupted : TerminalAnswer::Failed;
      line.errorNumber = error;
      break;
    }
    const bool full = line.length == buffer.size();
    char* into = full ? spill : buffer.data() + line.length;
    const std::size_t room = full ? sizeof spill : buffer.size() - line.length;
    const ssize_t got = withJobSignals([&] { return ::read(fd, into, room); });
    if (got < 0) {
      line.answer = errno == EINTR ? TerminalAnswer::Interrupted : TerminalAnswer::Failed;
      line.errorNumber = errno;
      break;
    }
    if (got == 0) {  // end of input typed at the start of a line
      line.answer = TerminalAnswer::Line;
      break;
    }
    const auto count = static_cast<std::size_t>(got);
    const bool ended = into[count - 1] == '\n';
    const std::size_t kept = ended ? count - 1 : count;
    if (full) {
      line.overlong = line.overlong || kept > 0;
      wipeBytes(spill, sizeof spill);
    } else {
      line.length += kept;
    }
    if (ended) {
      line.answer = TerminalAnswer::Line;
      break;
    }
  }
}

// One asking of the line on the open terminal `fd`: echo off, the prompt,
// the line, the settings back, the line ended. Cut short, with nothing of
// the terminal changed, when a signal of job control asks to stop.
TerminalLine askOnce(int fd, std::string_view prompt, std::span<char> buffer,
                     const sigset_t& open) {
  TerminalLine line;
  termios before{};
  if (::tcgetattr(fd, &before) != 0) {
    line.errorNumber = errno;
    return line;
  }
  termios hidden = before;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  hidden.c_lflag |= ICANON;
  settingsBefore = before;
  // Flushing drops what was typed before the prompt: it was typed with echo.
  // From the background the system stops the program instead (SIGTTOU).
  if (withJobSignals([&] { return ::tcsetattr(fd, TCSAFLUSH, &hidden); }) != 0) {
    line.errorNumber = errno;
    return line;
  }
  echoTakenFrom = fd;
  if (!writeWhole(fd, prompt)) {
    line.errorNumber = errno;
  } else {
    readLineHeld(fd, buffer, line, open);
  }
  giveTerminalEchoBack();
  // The line typed was not shown, nor its end: the next text starts on a
  // line of its own, after an interruption too.
  if (stopAsked == 0) writeWhole(fd, "\n");
  return line;
}

// Stops the program by `signalNumber` as its default action does, and
// returns once it is continued.
void stopBy(int signalNumber) {
  struct sigaction stopping {};
  struct sigaction handled {};
  stopping.sa_handler = SIG_DFL;
  ::sigemptyset(&stopping.sa_mask);
  ::sigaction(signalNumber, &stopping, &handled);
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signalNumber);
  ::raise(signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // stops here until SIGCONT
  ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(signalNumber, &handled, nullptr);
}

// askTerminalLine with the signals held back, `open` the mask to wait with.
TerminalLine askHeld(std::string_view prompt, std::span<char> buffer, const sigset_t& open,
                     bool (*arrived)()) {
  TerminalLine line;
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    line.errorNumber = errno;
    return line;
  }
  for (;;) {
    line = askOnce(fd, prompt, buffer, open);
    const int stopSignal = stopAsked;
    if (stopSignal == 0) break;
    stopAsked = 0;
    // What was read of the line is asked again from its start.
    wipeBytes(buffer.data(), buffer.size());
    stopBy(stopSignal);
    // A shell's kill sends an ending signal to a stopped job before
    // SIGCONT: it is let in here, so that it ends the prompt and is not
    // held back while the prompt, asked anew, stops the program again.
    const timespec none{};
    ::ppoll(nullptr, 0, &none, &open);
    if (arrived != nullptr && arrived()) {
      line = TerminalLine{};
      line.answer = TerminalAnswer::Interrupted;
      break;
    }
  }
  ::close(fd);
  return line;
}

}  // namespace

TerminalLine askTerminalLine(std::string_view prompt, std::span<char> buffer, bool (*arrived)()) {
  // Every signal but the faults, which must stay deliverable as crashes.
  sigset_t held;
  sigset_t open;
  ::sigfillset(&held);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) {
    ::sigdelset(&held, fault);
  }
  ::pthread_sigmask(SIG_BLOCK, &held, &open);
  sigset_t waiting = open;
  struct sigaction previous[std::size(JOB_SIGNALS)];
  for (std::size_t i = 0; i < std::size(JOB_SIGNALS); ++i) {
    struct sigaction action {};
    action.sa_handler = onJobSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait and the setting return
    ::sigaction(JOB_SIGNALS[i], &action, &previous[i]);
    ::sigdelset(&waiting, JOB_SIGNALS[i]);
  }
  stopAsked = 0;
  TerminalLine line;
  if (arrived != nullptr && arrived()) {
    line.answer = TerminalAnswer::Interrupted;
  } else {
    line = askHeld(prompt, buffer, waiting, arrived);
  }
  for (std::size_t i = 0; i < std::size(JOB_SIGNALS); ++i) {
    ::sigaction(JOB_SIGNALS[i], &previous[i], nullptr);
  }
  ::pthread_sigmask(SIG_SETMASK, &open, nullptr);
  return line;
}

void giveTerminalEchoBack() {
  if (echoTakenFrom < 0) return;
  // The settings go back even from the background: they are the ones that
  // were there, and a setting with SIGTTOU held back is let through.
  sigset_t quiet;
  sigset_t before;
  ::sigemptyset(&quiet);
  ::sigaddset(&quiet, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &quiet, &before);
  while (::tcsetattr(echoTakenFrom, TCSANOW, &settingsBefore) != 0 && errno == EINTR) {
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  echoTakenFrom = -1;
}

}  // namespace sorvane
