// The console's terminal side: raw mode, the alternate screen, drawing the
// screen model, reading keys, redirected standard streams and signals.
//
// Escape sequences written here (the renderer writes the cells):
//   ESC [ ? 1049 h / l   alternate screen on / off
//   ESC [ ? 25 h / l     cursor shown / hidden
//   ESC [ 0 SP q         the terminal's own cursor shape again
//   ESC [ 0 m            default colours
//   ESC [ H, ESC [ 2 J   home, erase (the small-terminal message, redraws)
//
// Signal handlers only record the signal and wake the main loop through a
// pipe; the loop acts on it at its next wait or block of work. A real crash
// is the exception: its handler restores the terminal with a fixed sequence
// and lets the crash go on.
//
// Every ending goes through the failure module's end sequence: a signal that
// ends the program and a terminal that went away are acted on in the main
// loop, by the calls whose names end in OrEnd, and end it with endOnSignal.
//
// Before every wait for input, what was printed reaches standard output and
// the terminal is drawn, so that a program driving this one as a dialogue
// sees each prompt; this happens only when the wait would block, so long runs
// of input cost no extra writes.
#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cipher/wipe.h"
#include "console/cp437.h"
#include "console/line_editor.h"
#include "console/screen_render.h"
#include "failure/fatal.h"

namespace sorvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait with no time limit.
constexpr milliseconds NO_LIMIT{-1};

// PC timer ticks per second.
constexpr double TIMER_TICK_RATE = 1193180.0 / 65536.0;

constexpr FailureSite SITE_INPUT_ENDED{0x0002, 0x0031};
constexpr std::chrono::milliseconds FRAME_INTERVAL{16};
constexpr std::chrono::milliseconds END_KEY_PAUSE{200};

// Room made at the takeover: a drawing of the whole screen (every cell with
// colours and blinking of its own and a three-byte glyph: 27 KiB), the keys
// of one read, and the bytes a redirected output collects before they are
// written out, with what one printing adds past that.
constexpr std::size_t FRAME_ROOM = std::size_t{64} << 10;
constexpr std::size_t READ_SIZE = 4096;
constexpr std::size_t DECODED_ROOM = 2 * READ_SIZE;
constexpr std::size_t STREAM_ROOM = STREAM_FLUSH_SIZE + 4096;
constexpr std::size_t PENDING_ROOM = 64;  // an unfinished sequence, past the decoder's limit

// The longest text of the lines written again at the end: three bytes of
// UTF-8 for a glyph at most, and a line end.
constexpr std::size_t REPLAY_LINE_SIZE = 3 * SCREEN_COLUMNS + 2;

struct ConsoleState {
  TextScreen screen;
  KeyQueue queue;
  KeyDecoder decoder;

  int inputFd = -1;             // the program's standard input
  int outputFd = -1;            // the program's standard output
  bool inputTerminal = false;   // standard input is a terminal
  bool outputTerminal = false;  // standard output is a terminal
  int keyboardFd = -1;          // where keys are read: standard input when it is a terminal
  int displayFd = -1;           // where the screen is drawn; -1: nowhere
  bool ownDisplayFd = false;    // displayFd was opened here (/dev/tty)
  int modeFd = -1;              // the terminal whose settings were changed
  termios savedMode{};
  bool modeChanged = false;
  bool taken = false;
  bool released = false;
  bool suspended = false;

  TerminalImage shown;
  bool sizeKnown = false;
  int terminalRows = SCREEN_LINES;
  int terminalColumns = SCREEN_COLUMNS;
  bool smallMessageShown = false;
  bool awaitingEndKey = false;  // in the end sequence's key wait
  Clock::time_point lastDrawing{};
  Clock::time_point lastByte{};
  Clock::time_point tickOrigin{};  // timer ticks count from here, the start

  // Made once at the takeover, with room for the most they hold, so that
  // drawing the screen and reading keys need no memory later: the end
  // sequence draws and takes a key after an allocation has failed.
  std::string frame;         // the bytes of one drawing
  std::vector<Key> decoded;  // the keys of one read, before they are queued

  // Redirected standard input.
  std::array<std::uint8_t, 4096> input{};
  std::size_t inputPosition = 0;
  std::size_t inputLength = 0;
  bool inputEnded = false;
  int previousByte = -1;             // the last byte taken from it
  bool previousTakenByPoll = false;  // ... and it was the menu's key
};

ConsoleState state;

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t suspendPending = 0;

// The fixed sequence that gives a terminal back; safe in a signal handler.
constexpr char RESTORE_SEQUENCE[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";

void wakeMainLoop() {
  if (signalPipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  }
}

void onResize(int) {
  resizePending = 1;
  wakeMainLoop();
}
void onSuspend(int) {
  suspendPending = 1;
  wakeMainLoop();
}

// Signals whose default action ends the process, besides the faults below
// and the real-time signals. SIGPIPE and SIGXFSZ are ignored instead.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGXCPU,   SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
struct sigaction previousFaultActions[std::size(FAULT_SIGNALS)];

// Restores the terminal with what is safe in a signal handler.
void restoreTerminalAtOnce() {
  if (state.displayFd >= 0) {
    [[maybe_unused]] ssize_t ignored =
        ::write(state.displayFd, RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1);
  }
  if (state.modeChanged) ::tcsetattr(state.modeFd, TCSANOW, &state.savedMode);
}

// A signal that ends the program: recorded for the main loop, which gives
// the terminal back and exits with 128 plus its number. A real crash instead
// restores the terminal here and is handed on to the handler that was there
// before (the default one, or a sanitizer's), so that it is reported as one.
// The handler may run on the read-ahead helper, which takes the faults.
void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  if (!isRealCrash(signalNumber, info->si_code, info->si_pid, ::getpid())) {
    terminationSignal = signalNumber;
    wakeMainLoop();
    return;
  }
  restoreTerminalAtOnce();
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    if (FAULT_SIGNALS[i] == signalNumber)
      ::sigaction(signalNumber, &previousFaultActions[i], nullptr);
  }
  // A fault comes again when the instruction is re-run on return; a signal
  // the program raised itself (abort()) is raised again.
  if (info->si_code <= 0) ::raise(signalNumber);
}

void installHandler(int signalNumber, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waits are interrupted and look at the flags
  ::sigaction(signalNumber, &action, nullptr);
}

void installEndingHandler(int signalNumber, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = onEndingSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: waits are interrupted and look at the flags. A fault
  // re-raised from the handler must reach the previous handler at once.
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  ::sigaction(signalNumber, &action, previous);
}

void installSignalHandling() {
  if (::pipe(signalPipe) == 0) {
    for (int fd : signalPipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  for (int signalNumber : ENDING_SIGNALS) installEndingHandler(signalNumber, nullptr);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
    installEndingHandler(signalNumber, nullptr);
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i)
    installEndingHandler(FAULT_SIGNALS[i], &previousFaultActions[i]);
  installHandler(SIGWINCH, onResize);
  installHandler(SIGTSTP, onSuspend);
  installHandler(SIGTTIN, onSuspend);
  installHandler(SIGTTOU, onSuspend);
  ::signal(SIGPIPE, SIG_IGN);
  // A write past the file size limit fails with its own error ("Disk full")
  // instead of killing the program.
  ::signal(SIGXFSZ, SIG_IGN);
}

void drainSignalPipe() {
  char bytes[64];
  while (signalPipe[0] >= 0 && ::read(signalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

// Writes all bytes to `fd`, waiting while the terminal is slow. Returns false
// when the terminal has gone away.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A reader that stopped reading must not keep a terminated program alive.
    if (terminationSignal != 0 && fd == state.outputFd && !state.outputTerminal) return false;
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

void flushStream(std::string& bytes) {
  if (bytes.empty()) return;
  if (terminationSignal != 0) {
    // Ending on a signal: what a stalled reader has not taken is dropped.
    bytes.clear();
    return;
  }
  writeAll(state.outputFd, bytes);  // a closed standard output is not noticed
  bytes.clear();
}

void readTerminalSize() {
  winsize size{};
  if (state.displayFd >= 0 && ::ioctl(state.displayFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      size.ws_col > 0) {
    state.sizeKnown = true;
    state.terminalRows = size.ws_row;
    state.terminalColumns = size.ws_col;
  } else {
    state.sizeKnown = false;
  }
  state.shown.terminalLines = state.sizeKnown ? state.terminalRows : SCREEN_LINES;
}

bool terminalLargeEnough() {
  return !state.sizeKnown || (state.terminalRows >= MIN_TERMINAL_LINES &&
                              state.terminalColumns >= MIN_TERMINAL_COLUMNS);
}

void enterTerminalMode() {
  if (state.modeFd >= 0 && ::tcgetattr(state.modeFd, &state.savedMode) == 0) {
    termios raw = state.savedMode;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: what was typed before the start stays to be read.
    if (::tcsetattr(state.modeFd, TCSANOW, &raw) == 0) state.modeChanged = true;
  }
  if (state.displayFd >= 0) {
    writeAll(state.displayFd, "\x1b[?1049h\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
  }
  state.shown.valid = false;
  state.smallMessageShown = false;
}

void leaveTerminalMode() {
  if (state.displayFd >= 0) writeAll(state.displayFd, RESTORE_SEQUENCE);
  if (state.modeChanged) {
    ::tcsetattr(state.modeFd, TCSADRAIN, &state.savedMode);
    state.modeChanged = false;
  }
}

// The terminal wraps the message where it is narrower than the message.
// Built in the drawing's buffer (the numbers' texts are short enough to
// need no memory of their own): it may be drawn by the end sequence.
void drawSmallTerminalMessage() {
  std::string& message = state.frame;
  message.assign("\x1b[0m\x1b[H\x1b[2JSorvane needs a terminal of at least ");
  message += std::to_string(MIN_TERMINAL_COLUMNS);
  message += 'x';
  message += std::to_string(MIN_TERMINAL_LINES);
  message += "; this one is ";
  message += std::to_string(state.terminalColumns);
  message += 'x';
  message += std::to_string(state.terminalRows);
  message += ". Enlarge it, or press Ctrl-C to leave.";
  writeAll(state.displayFd, message);
  state.smallMessageShown = true;
  state.shown.valid = false;
}

// Acts on the signals that arrived since the last look; one that ends the
// program ends it here.
void actOnSignalsOrEnd() {
  if (terminationSignal != 0) endOnSignal(terminationSignal);
  if (suspendPending != 0) {
    suspendPending = 0;
    leaveTerminalMode();
    ::signal(SIGTSTP, SIG_DFL);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    installHandler(SIGTSTP, onSuspend);
    enterTerminalMode();
    resizePending = 1;
  }
  if (resizePending != 0) {
    resizePending = 0;
    readTerminalSize();
    state.shown.valid = false;
    state.smallMessageShown = false;
    if (state.displayFd >= 0) writeAll(state.displayFd, "\x1b[0m\x1b[H\x1b[2J");
  }
}

// The terminal went away under the program: nothing can be shown or read,
// and it ends as on the hang-up signal.
[[noreturn]] void endOnLostTerminal() {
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
bool awaitReadableOrEnd(int fd, milliseconds wait) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
  int ready = ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, pollTimeout(wait));
  if (fds[1].revents != 0) drainSignalPipe();
  actOnSignalsOrEnd();
  return ready > 0 && fds[0].revents != 0;
}

// Clears the records of a list of keys once they are queued.
void wipeKeys(std::vector<Key>& keys) {
  wipeBytes(keys.data(), keys.capacity() * sizeof(Key));
  keys.clear();
}

// Queues keys the terminal sent. While the terminal is too small for the
// screen they are typed blind and dropped, and a break (Ctrl-C, Ctrl-Break)
// ends the program in the orderly way (in the end sequence's key wait, it is
// queued and ends the wait).
void queueKeysOrEnd(const std::vector<Key>& keys) {
  if (!terminalLargeEnough()) {
    for (const Key& key : keys) {
      if (keyRole(key) != KeyRole::Break) continue;
      if (!state.awaitingEndKey) runOrderlyEnd();
      state.queue.keys.push_back(key);
      return;
    }
    return;
  }
  for (const Key& key : keys) state.queue.keys.push_back(key);
}

// Reads what the terminal has sent, waiting at most `wait` (NO_LIMIT: no
// limit). Returns true when any byte arrived.
bool readTerminalInputOrEnd(milliseconds wait) {
  if (!awaitReadableOrEnd(state.keyboardFd, wait)) return false;
  std::uint8_t bytes[READ_SIZE];
  ssize_t count = ::read(state.keyboardFd, bytes, sizeof bytes);
  if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) endOnLostTerminal();
  if (count <= 0) return false;
  // Every key takes at least one byte: with room for all of them the list
  // never moves, which would leave copies of a password's keys behind.
  std::vector<Key>& keys = state.decoded;
  keys.reserve(static_cast<std::size_t>(count) + state.decoder.pending.size());
  for (ssize_t i = 0; i < count; ++i) feedByte(state.decoder, bytes[i], keys);
  // What was typed may be a password: no copy stays behind on the stack.
  wipeBytes(bytes, static_cast<std::size_t>(count));
  state.decoder.idle = milliseconds{0};
  state.lastByte = Clock::now();
  queueKeysOrEnd(keys);
  wipeKeys(keys);
  return true;
}

// Resolves a held-back Esc once its time has passed.
void resolveEscapeTimeout() {
  if (!decoderPending(state.decoder)) return;
  auto idle = std::chrono::duration_cast<milliseconds>(Clock::now() - state.lastByte);
  std::vector<Key>& keys = state.decoded;
  keys.reserve(state.decoder.pending.size());
  feedIdle(state.decoder, idle - state.decoder.idle, keys);
  queueKeysOrEnd(keys);
  wipeKeys(keys);
}

// How long until a held-back Esc resolves, or NO_LIMIT when none is held.
milliseconds escapeWait() {
  if (!decoderPending(state.decoder)) return NO_LIMIT;
  auto idle = std::chrono::duration_cast<milliseconds>(Clock::now() - state.lastByte);
  auto left = ESCAPE_TIMEOUT - idle;
  return left > milliseconds{0} ? left + milliseconds{1} : milliseconds{0};
}

// The shorter of two waits, NO_LIMIT being the longest.
milliseconds shorterWait(milliseconds a, milliseconds b) {
  if (a < milliseconds{0}) return b;
  if (b < milliseconds{0}) return a;
  return std::min(a, b);
}

// Takes in, without waiting, everything the terminal has sent so far.
void gatherTerminalInput() {
  if (state.keyboardFd < 0) return;
  while (readTerminalInputOrEnd(milliseconds{0})) {
  }
  resolveEscapeTimeout();
}

// Waits until a key is queued.
void waitForQueuedKey() {
  gatherTerminalInput();
  while (state.queue.keys.empty()) {
    refreshTerminalOrEnd();
    readTerminalInputOrEnd(escapeWait());
    resolveEscapeTimeout();
  }
}

// Waits at most `wait` (NO_LIMIT: no limit) until redirected standard input
// is readable. When it is not readable at once, the output is brought up to
// date first: whoever feeds the input may wait for it.
bool awaitStreamInputOrEnd(milliseconds wait) {
  if (awaitReadableOrEnd(state.inputFd, milliseconds{0})) return true;
  if (wait == milliseconds{0}) return false;
  refreshTerminalOrEnd();
  return awaitReadableOrEnd(state.inputFd, wait);
}

// The next byte of a redirected standard input, waiting for it; -1 at its end.
int nextStreamByte() {
  while (state.inputPosition == state.inputLength && !state.inputEnded) {
    if (!awaitStreamInputOrEnd(NO_LIMIT)) continue;
    ssize_t count = ::read(state.inputFd, state.input.data(), state.input.size());
    if (count > 0) {
      state.inputPosition = 0;
      state.inputLength = static_cast<std::size_t>(count);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
      state.inputEnded = true;
    }
  }
  if (state.inputPosition == state.inputLength) return -1;
  // A byte taken is cleared from the buffer: it may belong to a password.
  std::uint8_t byte = state.input[state.inputPosition];
  state.input[state.inputPosition++] = 0;
  return byte;
}

// Whether the redirected input has a byte (or its end) ready now, waiting
// at most `wait`.
bool streamReadableOrEnd(milliseconds wait) {
  if (state.inputPosition < state.inputLength || state.inputEnded) return true;
  return awaitStreamInputOrEnd(wait);
}

// Ticks of a wait of `seconds`: 18 x n plus n / 5 rounded to the nearest.
int waitTickCount(int seconds) {
  return 18 * seconds + (seconds + 2) / 5;
}

// When a wait of `seconds` ends: the limit counts whole ticks from the first
// tick after now, ticks running from the console's start.
Clock::time_point tickDeadline(int seconds) {
  double now = std::chrono::duration<double>(Clock::now() - state.tickOrigin).count();
  double lastTick = std::floor(now * TIMER_TICK_RATE);
  double end = (lastTick + waitTickCount(seconds)) / TIMER_TICK_RATE;
  return state.tickOrigin +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(end));
}

// Writes the text of screen line `line`, without its trailing blanks, into
// `text` (REPLAY_LINE_SIZE bytes); returns its length.
std::size_t screenLineText(int line, char* text) {
  std::size_t length = 0;
  std::size_t kept = 0;  // up to the last glyph that is not a blank
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    const std::string_view glyph = cp437Utf8(cellAt(state.screen, line, column).character);
    length += glyph.copy(text + length, std::min(glyph.size(), REPLAY_LINE_SIZE - 2 - length));
    if (glyph != " ") kept = length;
  }
  return kept;
}

// Takes the first queued key out, clearing its place in the queue: typed keys
// may be a password's.
Key takeFrontKey() {
  Key key = state.queue.keys.front();
  state.queue.keys.front() = Key{};
  state.queue.keys.pop_front();
  return key;
}

}  // namespace

bool isRealCrash(int signalNumber, int code, pid_t sender, pid_t self) {
  const bool fault = std::find(std::begin(FAULT_SIGNALS), std::end(FAULT_SIGNALS), signalNumber) !=
                     std::end(FAULT_SIGNALS);
  return fault && (code > 0 || sender == self);
}

void takeOverConsole(int inputFd, int outputFd) {
  state.inputFd = inputFd;
  state.outputFd = outputFd;
  state.inputTerminal = ::isatty(inputFd) == 1;
  state.outputTerminal = ::isatty(outputFd) == 1;
  if (state.inputTerminal) state.keyboardFd = inputFd;
  if (state.outputTerminal) {
    state.displayFd = outputFd;
  } else if (state.inputTerminal) {
    // Standard output is redirected: the screen goes to the controlling terminal.
    state.displayFd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
    state.ownDisplayFd = state.displayFd >= 0;
  }
  state.modeFd = state.inputTerminal ? inputFd : state.displayFd;
  state.screen = TextScreen{};
  state.screen.streamBytes.reserve(STREAM_ROOM);
  state.frame.reserve(FRAME_ROOM);
  state.decoded.reserve(DECODED_ROOM);
  state.decoder.pending.reserve(PENDING_ROOM);
  state.screen.streamOutput = !state.outputTerminal;
  state.screen.streamSink = flushStream;
  installSignalHandling();
  readTerminalSize();
  enterTerminalMode();
  state.lastByte = Clock::now();
  state.tickOrigin = state.lastByte;
  state.taken = true;
}

void releaseConsole(int replayLines) {
  if (!state.taken || state.released) return;
  state.released = true;
  setCursorVisibility(state.screen, true, CursorShape::Line);
  refreshTerminalOrEnd();
  if (state.displayFd >= 0) {
    // On the stack: giving the terminal back takes no memory.
    std::array<char, SCREEN_LINES * REPLAY_LINE_SIZE> replay;
    std::size_t replayed = 0;
    // The alternate screen goes away: the lines that tell why the program
    // ended are written again on the normal screen.
    if (replayLines > 0 && !state.screen.streamOutput) {
      int last = state.screen.cursorLine;
      int first = std::max(1, last - replayLines + 1);
      for (int line = first; line <= last; ++line) {
        const std::size_t length = screenLineText(line, replay.data() + replayed);
        if (line == last && length == 0) break;
        replayed += length;
        replay[replayed++] = '\r';
        replay[replayed++] = '\n';
      }
    }
    leaveTerminalMode();
    writeAll(state.displayFd, std::string_view(replay.data(), replayed));
    if (state.ownDisplayFd) ::close(state.displayFd);
    state.displayFd = -1;
  } else {
    leaveTerminalMode();
  }
}

bool inputIsConsole() {
  return state.inputTerminal;
}
bool outputIsConsole() {
  return state.outputTerminal;
}
TextScreen& theScreen() {
  return state.screen;
}

void refreshTerminalOrEnd() {
  flushStream(state.screen.streamBytes);
  state.lastDrawing = Clock::now();
  if (state.displayFd < 0) {
    clearPendingBells(state.screen);
    return;
  }
  if (!terminalLargeEnough()) {
    if (!state.smallMessageShown) drawSmallTerminalMessage();
    clearPendingBells(state.screen);
    return;
  }
  std::string& out = state.frame;
  out.clear();
  renderScreen(state.screen, state.shown, out);
  clearPendingBells(state.screen);
  if (!out.empty() && !writeAll(state.displayFd, out)) endOnLostTerminal();
}

void refreshTerminalSometimesOrEnd() {
  actOnSignalsOrEnd();
  if (Clock::now() - state.lastDrawing < FRAME_INTERVAL) return;
  refreshTerminalOrEnd();
  // Keys typed at the size message are looked at now, not after the work.
  if (!terminalLargeEnough()) gatherTerminalInput();
}

std::string pollKey() {
  if (!state.inputTerminal) {
    int byte = nextStreamByte();
    if (byte < 0) runOrderlyEnd();
    state.previousByte = byte;
    state.previousTakenByPoll = true;
    return std::string(1, static_cast<char>(byte));
  }
  gatherTerminalInput();
  while (!state.queue.keys.empty()) {
    Key key = takeFrontKey();
    if (key.isBreak || key.character == codeOf(KeyCode::Ignored)) continue;
    return keyText(key);
  }
  return {};
}

void awaitKeyInput() {
  refreshTerminalOrEnd();
  if (!state.inputTerminal) {
    while (!streamReadableOrEnd(NO_LIMIT)) {
    }
    return;
  }
  waitForQueuedKey();
}

void timedKeyWait(std::int32_t seconds) {
  // Keys typed before the wait do not end it. They are taken in before the
  // screen is brought up to date: a key pressed in answer to what the wait
  // shows must count.
  if (state.inputTerminal) gatherTerminalInput();
  refreshTerminalOrEnd();
  const bool limited = seconds >= 1 && seconds < 131072;
  const Clock::time_point deadline = limited ? tickDeadline(seconds) : Clock::time_point::max();
  auto remaining = [&]() -> milliseconds {
    if (!limited) return NO_LIMIT;
    return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds{0});
  };
  if (!state.inputTerminal) {
    // Any input (or its end) counts as the key; nothing is taken.
    while (!streamReadableOrEnd(remaining())) {
      if (limited && Clock::now() >= deadline) return;
    }
    return;
  }
  // Only a key queued after the start ends the wait: what the terminal sends
  // that is no key (a reply to a query, keys dropped at the size message)
  // does not.
  const std::size_t queuedBefore = state.queue.keys.size();
  for (;;) {
    readTerminalInputOrEnd(shorterWait(remaining(), escapeWait()));
    resolveEscapeTimeout();
    if (state.queue.keys.size() > queuedBefore) return;
    if (limited && Clock::now() >= deadline) return;
    refreshTerminalOrEnd();
  }
}

Key takeKey() {
  if (!state.inputTerminal) {
    for (;;) {
      int byte = nextStreamByte();
      if (byte < 0) raiseFatal("Input past end of file", SITE_INPUT_ENDED);
      bool afterReturn = state.previousByte == codeOf(KeyCode::Enter);
      bool afterMenuKey = state.previousTakenByPoll;
      state.previousByte = byte;
      state.previousTakenByPoll = false;
      Key key;
      key.fromStream = true;
      if (byte == codeOf(KeyCode::LineFeed)) {
        // Unix line ends: a line feed ends the entry unless it completes a CR LF
        // or the menu key's line.
        if (afterReturn || afterMenuKey) continue;
        key.character = codeOf(KeyCode::Enter);
      } else {
        key.character = byte == 0 ? codeOf(KeyCode::ZeroByte) : static_cast<std::uint8_t>(byte);
      }
      return key;
    }
  }
  if (state.queue.keys.empty()) waitForQueuedKey();
  return takeFrontKey();
}

bool keyWaiting() {
  if (!state.inputTerminal) return true;
  gatherTerminalInput();
  return !state.queue.keys.empty();
}

void discardQueuedKeys() {
  if (!state.inputTerminal) return;
  gatherTerminalInput();
  while (!state.queue.keys.empty()) takeFrontKey();
}

void awaitEndKey() {
  refreshTerminalOrEnd();
  if (!state.inputTerminal) return;
  state.awaitingEndKey = true;
  // A short pause; what is typed during it is thrown away.
  auto until = Clock::now() + END_KEY_PAUSE;
  while (Clock::now() < until) {
    awaitReadableOrEnd(
        -1, std::max(std::chrono::ceil<milliseconds>(until - Clock::now()), milliseconds{0}));
  }
  discardQueuedKeys();
  waitForQueuedKey();
  takeFrontKey();
}

void soundBell() {
  addPendingBell(state.screen);
}

}  // namespace sorvane
