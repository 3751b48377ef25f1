#include "console/terminal_password.h"

#include <fcntl.h>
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

// Reads up to the line end: a canonical terminal hands a line over whole,
// or in parts when it is longer than a read asks for.
void readLine(int fd, std::span<char> buffer, TerminalLine& line) {
  char spill[64];
  for (;;) {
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

}  // namespace

TerminalLine askTerminalLine(std::string_view prompt, std::span<char> buffer) {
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
    readLine(fd, buffer, line);
  }
  giveTerminalEchoBack();
  if (line.answer != TerminalAnswer::Interrupted) writeAll(fd, "\n");
  ::close(fd);
  return line;
}

void giveTerminalEchoBack() {
  if (echoTakenFrom < 0) return;
  ::tcsetattr(echoTakenFrom, TCSANOW, &settingsBefore);
  echoTakenFrom = -1;
}

}  // namespace sorvane
