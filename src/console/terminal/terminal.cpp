// The terminal itself: raw mode, the alternate screen, its size, drawing the
// screen model, the lines written again at the end, the redirected output.
//
// Escape sequences written here (the renderer writes the cells):
//   ESC [ ? 1049 h / l   alternate screen on / off
//   ESC [ ? 25 h / l     cursor shown / hidden
//   ESC [ N SP q         the cursor shape the terminal had at start (N as it
//                        answered; 0, its own default, when it did not)
//   ESC P $ q SP q ESC \ what is your cursor shape? (asked once at start)
//   ESC [ c              what are you? (asked after it: its answer tells that
//                        no other is on its way)
//   ESC [ 0 m            default colours
//   ESC [ H, ESC [ 2 J   home, erase (the small-terminal message, redraws)
//
// The terminal is written through a descriptor of its own that never blocks:
// a terminal that stops reading (a hung connection) holds the program only in
// a wait that watches the signals too, so an ending signal still ends it, and
// the ending gives back what the terminal still takes without waiting again.
#include "console/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "codepage/cp437.h"
#include "console/terminal/terminal_state.h"
#include "io/write_all.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

// The longest text of the lines written again at the end: three bytes of
// UTF-8 for a glyph at most, and a line end.
constexpr std::size_t REPLAY_LINE_SIZE = 3 * SCREEN_COLUMNS + 2;

// Waits until the terminal takes bytes again. A signal that ends the program
// ends it here, except while the console is being taken or given back: then
// the wait is given up, as it is at once in an ending on a signal. False when
// the write is given up; `drained` tells that the signal pipe was emptied.
bool awaitTerminalWritable(bool& drained) {
  for (;;) {
    if (terminationSignal != 0) {
      if (!console.starting && !console.releasing && !console.endsHeld) {
        endOnSignal(terminationSignal);
      }
      return false;
    }
    pollfd fds[2] = {{console.writeFd, POLLOUT, 0}, {signalPipe[0], POLLIN, 0}};
    const int ready =
        ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, static_cast<int>(WRITE_RECHECK.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) {
      drainSignalPipe();
      drained = true;
    }
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      console.terminalLost = true;
      return false;
    }
    if ((fds[0].revents & POLLOUT) != 0) return true;
  }
}

// Whether a signal that ends the program has come: a write it interrupted
// is given up.
bool terminationArrived() {
  return terminationSignal != 0;
}

// Writes all bytes to redirected standard output. Returns the error that
// stopped it, 0 when all went or the write was given up on a signal: a
// reader that stopped reading must not keep a terminated program alive.
int writeStream(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (terminationSignal != 0) return 0;
    const WriteOutcome outcome = writeAll(fd, bytes, terminationArrived);
    bytes.remove_prefix(outcome.written);
    if (bytes.empty() || outcome.error == EINTR) continue;
    if (outcome.error == EAGAIN || outcome.error == EWOULDBLOCK) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, 100);
    } else {
      return outcome.error != 0 ? outcome.error : EIO;
    }
  }
  return 0;
}

// Terminal settings, retried when a signal interrupts them; false with errno
// set when they fail.
bool getTerminalMode(termios& mode) {
  while (::tcgetattr(console.modeFd, &mode) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
bool setTerminalMode(const termios& mode) {
  while (::tcsetattr(console.modeFd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The terminal wraps the message where it is narrower than the message.
// Built in the drawing's buffer (the numbers' texts are short enough to
// need no memory of their own): it may be drawn by the end sequence.
void drawSmallTerminalMessage() {
  std::string& message = console.frame;
  message.assign("\x1b[0m\x1b[H\x1b[2JSorvane needs a terminal of at least ");
  message += std::to_string(MIN_TERMINAL_COLUMNS);
  message += 'x';
  message += std::to_string(MIN_TERMINAL_LINES);
  message += "; this one is ";
  message += std::to_string(console.terminalColumns);
  message += 'x';
  message += std::to_string(console.terminalRows);
  message += ". Enlarge it, or press Ctrl-C to leave.";
  writeTerminal(message);
  console.smallMessageShown = true;
  console.shown.valid = false;
}

// Writes the text of screen line `line`, without its trailing blanks, into
// `text` (REPLAY_LINE_SIZE bytes); returns its length.
std::size_t screenLineText(int line, char* text) {
  std::size_t length = 0;
  std::size_t kept = 0;  // up to the last glyph that is not a blank
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    const std::string_view glyph = cp437Utf8(cellAt(console.screen, line, column).character);
    length += glyph.copy(text + length, std::min(glyph.size(), REPLAY_LINE_SIZE - 2 - length));
    if (glyph != " ") kept = length;
  }
  return kept;
}

// Whether `fd` is a terminal. A terminal that cannot even answer that ends
// the start.
bool isTerminal(int fd) {
  for (;;) {
    if (::isatty(fd) == 1) return true;
    if (errno == ENOTTY || errno == EINVAL || errno == EBADF) return false;
    if (errno != EINTR) raiseSystemFailure("terminal", errno);
  }
}

bool sameDevice(int a, int b) {
  struct stat first {};
  struct stat second {};
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

// The descriptor the terminal is written through. Opened here again by its
// name, it has a file description of its own, which does not block without
// changing the one shared with the shell and the other programs on the
// terminal. Where it has no name to open it by, the shared one is used and
// made non-blocking for each write only.
void openTerminalWriter() {
  if (console.displayFd < 0) return;
  console.writeFd = console.displayFd;
  if (console.ownDisplayFd) return;  // /dev/tty, opened non-blocking
  char name[256];
  if (::ttyname_r(console.displayFd, name, sizeof name) == 0) {
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && sameDevice(fd, console.displayFd)) {
      console.writeFd = fd;
      console.ownWriteFd = true;
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  console.sharedWriteFd = true;
}

// Brings the terminal up to date with the model, or shows the size message.
// Ends nothing: a terminal that went away is left in terminalLost.
void drawTerminal() {
  console.lastDrawing = Clock::now();
  if (console.displayFd < 0) {
    clearPendingBells(console.screen);
    return;
  }
  if (!terminalLargeEnough()) {
    if (!console.smallMessageShown) drawSmallTerminalMessage();
    clearPendingBells(console.screen);
    return;
  }
  // Nothing changed since the last drawing: the terminal shows it already.
  if (console.shown.valid && console.screen.revision == console.drawnRevision) return;
  std::string& out = console.frame;
  out.clear();
  renderScreen(console.screen, console.shown, out);
  console.drawnRevision = console.screen.revision;
  clearPendingBells(console.screen);
  if (!out.empty()) writeTerminal(out);
}

// At the end, answers to the start's questions that are still on their way
// are let in (and dropped) for a short while: the shell after this program
// would read them as typed. Not after a signal or a lost terminal, which end
// without waiting.
void awaitLateAnswers() {
  if (!console.questionsAsked || console.answers.attributesSeen || console.keyboardFd < 0 ||
      console.terminalLost || terminationSignal != 0)
    return;
  const Clock::time_point until = Clock::now() + ANSWER_WAIT;
  while (!console.answers.attributesSeen && terminationSignal == 0) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left <= milliseconds{0}) return;
    pollfd fds[2] = {{console.keyboardFd, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, pollTimeout(left));
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) drainSignalPipe();
    if (fds[0].revents == 0) continue;
    if ((fds[0].revents & POLLIN) == 0) return;
    std::uint8_t bytes[256];
    const ssize_t count = ::read(console.keyboardFd, bytes, sizeof bytes);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) scanAnswerByte(console.answers, bytes[i]);
    wipeBytes(bytes, static_cast<std::size_t>(count));
    takeCursorShapeAnswer();
  }
}

}  // namespace

// After a resize or a stop: the size read again, the terminal erased and
// everything drawn anew at the next drawing.
void takeNewTerminalSize() {
  readTerminalSize();
  console.shown.valid = false;
  console.smallMessageShown = false;
  writeTerminal("\x1b[0m\x1b[H\x1b[2J");
}

ConsoleState console;

namespace {

// Runs `write` on the terminal's descriptor so that it never blocks. One
// shared with the programs that started this one does not block for this
// write only. Safe in a signal handler.
template <typename Write>
auto withoutBlocking(Write write) {
  if (!console.sharedWriteFd) return write();
  const int flags = ::fcntl(console.writeFd, F_GETFL);
  const bool switched = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                        ::fcntl(console.writeFd, F_SETFL, flags | O_NONBLOCK) == 0;
  const auto written = write();
  const int error = errno;
  if (switched) ::fcntl(console.writeFd, F_SETFL, flags);
  errno = error;
  return written;
}

}  // namespace

// One write to the terminal that never blocks: EAGAIN when it takes nothing
// now. Safe in a signal handler.
ssize_t writeTerminalOnce(std::string_view bytes) {
  return withoutBlocking([&] { return ::write(console.writeFd, bytes.data(), bytes.size()); });
}

// Writes all bytes to the terminal, waiting while it takes none. False when
// they did not all go: the terminal went away (terminalLost), or the write
// was given up in an ending.
bool writeTerminal(std::string_view bytes) {
  if (console.writeFd < 0 || console.terminalLost) return false;
  bool drained = false;
  bool whole = true;
  while (!bytes.empty()) {
    const WriteOutcome outcome =
        withoutBlocking([&] { return writeAll(console.writeFd, bytes, nullptr); });
    bytes.remove_prefix(outcome.written);
    if (bytes.empty()) break;
    if (outcome.error == EAGAIN || outcome.error == EWOULDBLOCK) {
      if (!awaitTerminalWritable(drained)) {
        whole = false;
        break;
      }
    } else {
      console.terminalLost = true;
      whole = false;
      break;
    }
  }
  // A resize or a stop that woke the wait is acted on at the next look.
  if (drained && (resizePending != 0 || suspendPending != 0)) wakeMainLoop();
  return whole;
}

// Writes out what waits for redirected standard output. After a write has
// failed (a full disk, a reader gone) the rest is dropped as it comes, and
// the failure is told at the end; the run goes on as before.
void flushStream(std::string& bytes) {
  if (bytes.empty()) return;
  // Ending on a signal: what a stalled reader has not taken is dropped.
  if (terminationSignal == 0 && console.outputError == 0) {
    console.outputError = writeStream(console.outputFd, bytes);
  }
  bytes.clear();
}

void readTerminalSize() {
  winsize size{};
  int result = -1;
  if (console.displayFd >= 0) {
    do {
      result = ::ioctl(console.displayFd, TIOCGWINSZ, &size);
    } while (result != 0 && errno == EINTR);
  }
  if (result == 0 && size.ws_row > 0 && size.ws_col > 0) {
    console.sizeKnown = true;
    console.terminalRows = size.ws_row;
    console.terminalColumns = size.ws_col;
  } else {
    console.sizeKnown = false;
  }
  console.shown.terminalLines = console.sizeKnown ? console.terminalRows : SCREEN_LINES;
}

bool terminalLargeEnough() {
  return !console.sizeKnown || (console.terminalRows >= MIN_TERMINAL_LINES &&
                                console.terminalColumns >= MIN_TERMINAL_COLUMNS);
}

// Raw mode and the alternate screen; the first time also the questions of
// the cursor shape and the attributes, written before the screen is erased
// (a terminal that knows neither may show them for that moment). Returns
// the error of a terminal setting that failed, 0 when none did.
int enterTerminalMode(bool askQuestions) {
  if (console.modeFd >= 0) {
    if (!getTerminalMode(console.savedMode)) return errno;
    termios raw = console.savedMode;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: what was typed before the start stays to be read.
    if (!setTerminalMode(raw)) return errno;
    console.modeChanged = true;
  }
  if (console.writeFd >= 0) {
    std::string setUp = "\x1b[?1049h";
    if (askQuestions) {
      setUp += CURSOR_SHAPE_QUESTION;
      setUp += ATTRIBUTES_QUESTION;
      console.questionsAsked = true;
    }
    setUp += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    writeTerminal(setUp);
  }
  console.shown.valid = false;
  console.smallMessageShown = false;
  return 0;
}

// Gives the terminal its settings and screen back: as far as it takes the
// bytes, and the settings whatever became of them.
void leaveTerminalMode() {
  writeTerminal(restoreSequence());
  if (console.modeChanged) {
    setTerminalMode(console.savedMode);
    console.modeChanged = false;
  }
}

void takeOverConsole(int inputFd, int outputFd) {
  console.inputFd = inputFd;
  console.outputFd = outputFd;
  console.starting = true;
  console.inputTerminal = isTerminal(inputFd);
  chooseKeySource(console.inputTerminal);
  console.outputTerminal = isTerminal(outputFd);
  if (console.inputTerminal) console.keyboardFd = inputFd;
  if (console.outputTerminal) {
    console.displayFd = outputFd;
  } else if (console.inputTerminal) {
    // Standard output is redirected: the screen goes to the controlling terminal.
    console.displayFd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    console.ownDisplayFd = console.displayFd >= 0;
  }
  openTerminalWriter();
  console.modeFd = console.inputTerminal ? inputFd : console.displayFd;
  console.screen = TextScreen{};
  console.screen.stream.bytes.reserve(STREAM_ROOM);
  console.frame.reserve(FRAME_ROOM);
  console.decoded.reserve(DECODED_ROOM);
  console.decoder.pending.reserve(PENDING_ROOM);
  console.screen.stream.active = !console.outputTerminal;
  console.screen.stream.sink = flushStream;
  installSignalHandling();
  readTerminalSize();
  console.taken = true;
  // The questions are asked only where their answers come back as input.
  const bool ask = console.keyboardFd >= 0 && console.writeFd >= 0 &&
                   sameDevice(console.keyboardFd, console.displayFd);
  // The settings come before anything is written: a failure leaves nothing
  // to give back.
  if (const int error = enterTerminalMode(ask); error != 0) raiseSystemFailure("terminal", error);
  console.lastByte = Clock::now();
  console.tickOrigin = console.lastByte;
  console.starting = false;
}

void releaseConsole(int replayLines) {
  if (!console.taken || console.released) return;
  console.released = true;
  console.releasing = true;
  setCursorVisibility(console.screen, true, CursorShape::Line);
  flushStream(console.screen.stream.bytes);
  drawTerminal();
  if (console.displayFd >= 0) {
    // On the stack: giving the terminal back takes no memory.
    std::array<char, SCREEN_LINES * REPLAY_LINE_SIZE> replay;
    std::size_t replayed = 0;
    // The alternate screen goes away: the lines that tell why the program
    // ended are written again on the normal screen.
    if (replayLines > 0 && !console.screen.stream.active) {
      int last = console.screen.cursorLine;
      int first = std::max(1, last - replayLines + 1);
      for (int line = first; line <= last; ++line) {
        const std::size_t length = screenLineText(line, replay.data() + replayed);
        if (line == last && length == 0) break;
        replayed += length;
        replay[replayed++] = '\r';
        replay[replayed++] = '\n';
      }
    }
    awaitLateAnswers();
    leaveTerminalMode();
    writeTerminal(std::string_view(replay.data(), replayed));
    if (console.ownWriteFd) ::close(console.writeFd);
    if (console.ownDisplayFd) ::close(console.displayFd);
    console.writeFd = -1;
    console.displayFd = -1;
  } else {
    leaveTerminalMode();
  }
  if (console.inputError != 0) reportSystemFailure("standard input", console.inputError);
  if (console.outputError != 0) reportSystemFailure("standard output", console.outputError);
}

bool inputIsConsole() {
  return console.inputTerminal;
}
bool outputIsConsole() {
  return console.outputTerminal;
}
TextScreen& theScreen() {
  return console.screen;
}
bool standardStreamFailed() {
  return console.inputError != 0 || console.outputError != 0;
}

void refreshTerminal() {
  flushStream(console.screen.stream.bytes);
  drawTerminal();
  if (console.terminalLost && !console.endsHeld) endOnLostTerminal();
}

void refreshTerminalSometimes() {
  actOnSignals();
  if (Clock::now() - console.lastDrawing < FRAME_INTERVAL) return;
  refreshTerminal();
  // Keys typed at the size message are looked at now, not after the work.
  if (!terminalLargeEnough()) {
    console.duringFileWork = true;
    gatherTerminalInput();
    console.duringFileWork = false;
  }
}

bool refreshTerminalDuringWork() {
  if (endIsDue()) return false;
  console.endsHeld = true;
  refreshTerminalSometimes();
  console.endsHeld = false;
  return !endIsDue();
}

void soundBell() {
  addPendingBell(console.screen);
}

}  // namespace sorvane
