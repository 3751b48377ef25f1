#include "console/password/terminal_password.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "cipher/wipe.h"

namespace sorvane {
namespace {

// The terminal while its echo is off, for giveTerminalEchoBack.
int echoTakenFrom = -1;
termios settingsBefore{};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Waits until the terminal has a line to give. Signals are held back outside
// the wait and let in only within it, so one that arrives before the wait
// ends it as surely as one during it: never lost between a look and a read
// that would then block.
int awaitLine(int fd, const sigset_t& open) {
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
    const ssize_t got = ::read(fd, into, room);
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

// askTerminalLine with the signals held back, `open` the mask to wait with.
TerminalLine askHeld(std::string_view prompt, std::span<char> buffer, const sigset_t& open) {
  TerminalLine line;
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    line.errorNumber = errno;
    return line;
  }
  termios before{};
  if (::tcgetattr(fd, &before) != 0) {
    line.errorNumber = errno;
    ::close(fd);
    return line;
  }
  termios hidden = before;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
  hidden.c_lflag |= ICANON;
  settingsBefore = before;
  echoTakenFrom = fd;
  // Flushing drops what was typed before the prompt: it was typed with echo.
  if (::tcsetattr(fd, TCSAFLUSH, &hidden) != 0 || !writeAll(fd, prompt)) {
    line.errorNumber = errno;
  } else {
    readLineHeld(fd, buffer, line, open);
  }
  giveTerminalEchoBack();
  if (line.answer != TerminalAnswer::Interrupted) writeAll(fd, "\n");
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
  TerminalLine line;
  if (arrived != nullptr && arrived()) {
    line.answer = TerminalAnswer::Interrupted;
  } else {
    line = askHeld(prompt, buffer, open);
  }
  ::pthread_sigmask(SIG_SETMASK, &open, nullptr);
  return line;
}

void giveTerminalEchoBack() {
  if (echoTakenFrom < 0) return;
  ::tcsetattr(echoTakenFrom, TCSANOW, &settingsBefore);
  echoTakenFrom = -1;
}

}  // namespace sorvane
