// The console's terminal side: raw mode, the alternate screen, drawing the
// screen model, reading keys, redirected standard streams and signals.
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
// Signal handlers only record the signal and wake the main loop through a
// pipe; the loop acts on it at its next wait or block of work. A real crash
// is the exception: its handler restores the terminal with a fixed sequence
// and lets the crash go on.
//
// The terminal is written through a descriptor of its own that never blocks:
// a terminal that stops reading (a hung connection) holds the program only in
// a wait that watches the signals too, so an ending signal still ends it, and
// the ending gives back what the terminal still takes without waiting again.
//
// Every ending goes through the failure module's end sequence: a signal that
// ends the program and a terminal that went away are acted on in the main
// loop, by the calls that draw, read or wait, and end it with endOnSignal.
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
#include <sys/stat.h>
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
#include "console/codepage/cp437.h"
#include "console/keys/line_editor.h"
#include "console/keys/terminal_answers.h"
#include "console/screen/screen_render.h"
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
// How long the end waits for answers to the start's questions that are not
// in yet (the program ended within a round trip of its start): an answer
// arriving after it would be read by the shell as typed.
constexpr std::chrono::milliseconds ANSWER_WAIT{200};
// A wait for the terminal to take bytes looks again this often, in case its
// wake-up was missed.
constexpr std::chrono::milliseconds WRITE_RECHECK{100};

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
  int writeFd = -1;             // the display opened here again, not blocking
  bool ownWriteFd = false;      // writeFd is not displayFd
  bool sharedWriteFd = false;   // ... or displayFd itself, made non-blocking per write
  bool starting = false;        // in takeOverConsole: a signal is acted on later
  bool releasing = false;       // in releaseConsole: nothing ends the program
  bool terminalLost = false;    // a write to the terminal failed: nothing more goes to it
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
  bool duringFileWork = false;  // keys are gathered from within the file work
  bool breakHeld = false;       // Ctrl-C at the size message during file work
  bool questionsAsked = false;  // the cursor shape and attributes questions went out
  TerminalAnswers answers;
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
  int inputError = 0;                // why reading it failed; 0: it never did

  int outputError = 0;  // why writing redirected standard output failed; 0: it never did
};

ConsoleState state;

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t terminationSignal = 0;
volatile sig_atomic_t resizePending = 0;
volatile sig_atomic_t suspendPending = 0;
pid_t mainThread = 0;  // the thread that acts on signals

// The fixed sequence that gives a terminal back; safe in a signal handler.
constexpr char RESTORE_SEQUENCE[] = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";
// The same with the cursor shape the terminal answered, made before
// answeredRestoreLength is set, so a signal handler sees it whole or not at all.
char answeredRestore[sizeof RESTORE_SEQUENCE + 2];
volatile sig_atomic_t answeredRestoreLength = 0;

std::string_view restoreSequence() {
  if (answeredRestoreLength > 0)
    return {answeredRestore, static_cast<std::size_t>(answeredRestoreLength)};
  return {RESTORE_SEQUENCE, sizeof RESTORE_SEQUENCE - 1};
}

// Once the terminal has told its cursor shape, the ending gives that back.
void takeCursorShapeAnswer() {
  const int shape = state.answers.cursorShape;
  if (shape < 0 || answeredRestoreLength > 0) return;
  std::size_t length = 0;
  for (char c : std::string_view("\x1b[0m\x1b[")) answeredRestore[length++] = c;
  if (shape >= 10) answeredRestore[length++] = static_cast<char>('0' + shape / 10);
  answeredRestore[length++] = static_cast<char>('0' + shape % 10);
  for (char c : std::string_view(" q\x1b[?25h\x1b[?1049l")) answeredRestore[length++] = c;
  answeredRestoreLength = static_cast<sig_atomic_t>(length);
}

// One write to the terminal that never blocks: EAGAIN when it takes nothing
// now. Safe in a signal handler.
ssize_t writeTerminalOnce(std::string_view bytes) {
  if (!state.sharedWriteFd) return ::write(state.writeFd, bytes.data(), bytes.size());
  // The descriptor is shared with the programs that started this one: it
  // does not block for this write only.
  const int flags = ::fcntl(state.writeFd, F_GETFL);
  const bool switched = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
                        ::fcntl(state.writeFd, F_SETFL, flags | O_NONBLOCK) == 0;
  const ssize_t written = ::write(state.writeFd, bytes.data(), bytes.size());
  const int error = errno;
  if (switched) ::fcntl(state.writeFd, F_SETFL, flags);
  errno = error;
  return written;
}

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
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS,  SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP};
struct sigaction previousFaultActions[std::size(FAULT_SIGNALS)];

// Restores the terminal with what is safe in a signal handler, as far as
// the terminal takes it at once.
void restoreTerminalAtOnce() {
  const int error = errno;
  if (state.writeFd >= 0) {
    [[maybe_unused]] ssize_t ignored = writeTerminalOnce(restoreSequence());
  }
  if (state.modeChanged) ::tcsetattr(state.modeFd, TCSANOW, &state.savedMode);
  errno = error;
}

// A signal that ends the program: recorded for the main loop, which gives
// the terminal back and exits with 128 plus its number. A real crash instead
// restores the terminal here and is handed on to the handler that was there
// before (the default one, or a sanitizer's), so that it is reported as one.
// The handler may run on the read-ahead helper, which takes the faults.
void onEndingSignal(int signalNumber, siginfo_t* info, void*) {
  if (!isRealCrash(signalNumber, info->si_code, info->si_pid, ::getpid())) {
    const int error = errno;
    // One sent to another thread alone (the read-ahead helper) is handed on
    // to the main thread, which is woken from whatever it waits in.
    if (mainThread != 0 && ::gettid() != mainThread) {
      ::tgkill(::getpid(), mainThread, signalNumber);
    } else {
      terminationSignal = signalNumber;
      wakeMainLoop();
    }
    errno = error;
    return;
  }
  restoreTerminalAtOnce();
  for (std::size_t i = 0; i < std::size(FAULT_SIGNALS); ++i) {
    if (FAULT_SIGNALS[i] == signalNumber)
      ::sigaction(signalNumber, &previousFaultActions[i], nullptr);
  }
  // A fault comes again when the instruction is re-run on return; a signal
  // the program raised itself (abort()) is raised again, and so is a trap,
  // whose instruction is behind it.
  if (info->si_code <= 0 || signalNumber == SIGTRAP) ::raise(signalNumber);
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
  // Handled signals that the starting program inherited blocked are let in.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signalNumber : ENDING_SIGNALS) sigaddset(&handled, signalNumber);
  for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
    sigaddset(&handled, signalNumber);
  for (int signalNumber : FAULT_SIGNALS) sigaddset(&handled, signalNumber);
  for (int signalNumber : {SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) sigaddset(&handled, signalNumber);
  ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  mainThread = ::gettid();
}

void drainSignalPipe() {
  char bytes[64];
  while (signalPipe[0] >= 0 && ::read(signalPipe[0], bytes, sizeof bytes) > 0) {
  }
}

[[noreturn]] void endOnLostTerminal();

// Waits until the terminal takes bytes again. A signal that ends the program
// ends it here, except while the console is being taken or given back: then
// the wait is given up, as it is at once in an ending on a signal. False when
// the write is given up; `drained` tells that the signal pipe was emptied.
bool awaitTerminalWritable(bool& drained) {
  for (;;) {
    if (terminationSignal != 0) {
      if (!state.starting && !state.releasing) endOnSignal(terminationSignal);
      return false;
    }
    pollfd fds[2] = {{state.writeFd, POLLOUT, 0}, {signalPipe[0], POLLIN, 0}};
    const int ready =
        ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, static_cast<int>(WRITE_RECHECK.count()));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) {
      drainSignalPipe();
      drained = true;
    }
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      state.terminalLost = true;
      return false;
    }
    if ((fds[0].revents & POLLOUT) != 0) return true;
  }
}

// Writes all bytes to the terminal, waiting while it takes none. False when
// they did not all go: the terminal went away (terminalLost), or the write
// was given up in an ending.
bool writeTerminal(std::string_view bytes) {
  if (state.writeFd < 0 || state.terminalLost) return false;
  bool drained = false;
  bool whole = true;
  while (!bytes.empty()) {
    const ssize_t written = writeTerminalOnce(bytes);
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!awaitTerminalWritable(drained)) {
        whole = false;
        break;
      }
    } else {
      state.terminalLost = true;
      whole = false;
      break;
    }
  }
  // A resize or a stop that woke the wait is acted on at the next look.
  if (drained && (resizePending != 0 || suspendPending != 0)) wakeMainLoop();
  return whole;
}

// Writes all bytes to redirected standard output. Returns the error that
// stopped it, 0 when all went or the write was given up on a signal: a
// reader that stopped reading must not keep a terminated program alive.
int writeStream(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (terminationSignal != 0) return 0;
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiting{fd, POLLOUT, 0};
      ::poll(&waiting, 1, 100);
    } else {
      return written < 0 ? errno : EIO;
    }
  }
  return 0;
}

// Writes out what waits for redirected standard output. After a write has
// failed (a full disk, a reader gone) the rest is dropped as it comes, and
// the failure is told at the end; the run goes on as before.
void flushStream(std::string& bytes) {
  if (bytes.empty()) return;
  // Ending on a signal: what a stalled reader has not taken is dropped.
  if (terminationSignal == 0 && state.outputError == 0) {
    state.outputError = writeStream(state.outputFd, bytes);
  }
  bytes.clear();
}

// Terminal settings, retried when a signal interrupts them; false with errno
// set when they fail.
bool getTerminalMode(termios& mode) {
  while (::tcgetattr(state.modeFd, &mode) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}
bool setTerminalMode(const termios& mode) {
  while (::tcsetattr(state.modeFd, TCSANOW, &mode) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

void readTerminalSize() {
  winsize size{};
  int result = -1;
  if (state.displayFd >= 0) {
    do {
      result = ::ioctl(state.displayFd, TIOCGWINSZ, &size);
    } while (result != 0 && errno == EINTR);
  }
  if (result == 0 && size.ws_row > 0 && size.ws_col > 0) {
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

// Raw mode and the alternate screen; the first time also the questions of
// the cursor shape and the attributes, written before the screen is erased
// (a terminal that knows neither may show them for that moment). Returns
// the error of a terminal setting that failed, 0 when none did.
int enterTerminalMode(bool askQuestions) {
  if (state.modeFd >= 0) {
    if (!getTerminalMode(state.savedMode)) return errno;
    termios raw = state.savedMode;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW: what was typed before the start stays to be read.
    if (!setTerminalMode(raw)) return errno;
    state.modeChanged = true;
  }
  if (state.writeFd >= 0) {
    std::string setUp = "\x1b[?1049h";
    if (askQuestions) {
      setUp += CURSOR_SHAPE_QUESTION;
      setUp += ATTRIBUTES_QUESTION;
      state.questionsAsked = true;
    }
    setUp += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    writeTerminal(setUp);
  }
  state.shown.valid = false;
  state.smallMessageShown = false;
  return 0;
}

// Gives the terminal its settings and screen back: as far as it takes the
// bytes, and the settings whatever became of them.
void leaveTerminalMode() {
  writeTerminal(restoreSequence());
  if (state.modeChanged) {
    setTerminalMode(state.savedMode);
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
  writeTerminal(message);
  state.smallMessageShown = true;
  state.shown.valid = false;
}

// Acts on the signals that arrived since the last look; one that ends the
// program ends it here.
void actOnSignals() {
  if (terminationSignal != 0) endOnSignal(terminationSignal);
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
    readTerminalSize();
    state.shown.valid = false;
    state.smallMessageShown = false;
    writeTerminal("\x1b[0m\x1b[H\x1b[2J");
  }
  if (state.terminalLost && !state.starting && !state.releasing) endOnLostTerminal();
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

// Clears the records of a list of keys once they are queued.
void wipeKeys(std::vector<Key>& keys) {
  wipeBytes(keys.data(), keys.capacity() * sizeof(Key));
  keys.clear();
}

// Queues keys the terminal sent. While the terminal is too small for the
// screen they are typed blind and dropped, and a break (Ctrl-C, Ctrl-Break)
// ends the program in the orderly way; in the end sequence's key wait, it is
// queued and ends the wait; during the file work it is held until the work
// is complete (see actOnHeldBreak), so that no output is left cut short.
void queueKeys(const std::vector<Key>& keys) {
  if (!terminalLargeEnough()) {
    for (const Key& key : keys) {
      if (keyRole(key) != KeyRole::Break) continue;
      if (state.awaitingEndKey) {
        state.queue.keys.push_back(key);
      } else if (state.duringFileWork) {
        state.breakHeld = true;
      } else {
        runOrderlyEnd();
      }
      return;
    }
    return;
  }
  for (const Key& key : keys) state.queue.keys.push_back(key);
}

// Reads what the terminal has sent, waiting at most `wait` (NO_LIMIT: no
// limit). Returns true when any byte arrived.
bool readTerminalInput(milliseconds wait) {
  if (!awaitReadable(state.keyboardFd, wait)) return false;
  std::uint8_t bytes[READ_SIZE];
  ssize_t count = ::read(state.keyboardFd, bytes, sizeof bytes);
  if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) endOnLostTerminal();
  if (count <= 0) return false;
  if (state.questionsAsked && !state.answers.attributesSeen) {
    for (ssize_t i = 0; i < count; ++i) scanAnswerByte(state.answers, bytes[i]);
    takeCursorShapeAnswer();
  }
  // Every key takes at least one byte: with room for all of them the list
  // never moves, which would leave copies of a password's keys behind.
  std::vector<Key>& keys = state.decoded;
  keys.reserve(static_cast<std::size_t>(count) + state.decoder.pending.size());
  for (ssize_t i = 0; i < count; ++i) feedByte(state.decoder, bytes[i], keys);
  // What was typed may be a password: no copy stays behind on the stack.
  wipeBytes(bytes, static_cast<std::size_t>(count));
  state.decoder.idle = milliseconds{0};
  state.lastByte = Clock::now();
  queueKeys(keys);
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
  queueKeys(keys);
  wipeKeys(keys);
}

// How long until a held-back Esc resolves, or NO_LIMIT when none is held.
milliseconds escapeWait() {
  if (!decoderPending(state.decoder)) return NO_LIMIT;
  auto idle = std::chrono::duration_cast<milliseconds>(Clock::now() - state.lastByte);
  auto left = decoderTimeout(state.decoder) - idle;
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
  while (readTerminalInput(milliseconds{0})) {
  }
  resolveEscapeTimeout();
}

// Waits until a key is queued.
void waitForQueuedKey() {
  gatherTerminalInput();
  while (state.queue.keys.empty()) {
    refreshTerminal();
    readTerminalInput(escapeWait());
    resolveEscapeTimeout();
  }
}

// Waits at most `wait` (NO_LIMIT: no limit) until redirected standard input
// is readable. When it is not readable at once, the output is brought up to
// date first: whoever feeds the input may wait for it.
bool awaitStreamInput(milliseconds wait) {
  if (awaitReadable(state.inputFd, milliseconds{0})) return true;
  if (wait == milliseconds{0}) return false;
  refreshTerminal();
  return awaitReadable(state.inputFd, wait);
}

// The next byte of a redirected standard input, waiting for it; -1 at its end.
int nextStreamByte() {
  while (state.inputPosition == state.inputLength && !state.inputEnded) {
    if (!awaitStreamInput(NO_LIMIT)) continue;
    ssize_t count = ::read(state.inputFd, state.input.data(), state.input.size());
    if (count > 0) {
      state.inputPosition = 0;
      state.inputLength = static_cast<std::size_t>(count);
    } else if (count == 0) {
      state.inputEnded = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      // A read error ends the input as its end does; it is told at the end.
      state.inputError = errno;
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
bool streamReadable(milliseconds wait) {
  if (state.inputPosition < state.inputLength || state.inputEnded) return true;
  return awaitStreamInput(wait);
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
  if (state.displayFd < 0) return;
  state.writeFd = state.displayFd;
  if (state.ownDisplayFd) return;  // /dev/tty, opened non-blocking
  char name[256];
  if (::ttyname_r(state.displayFd, name, sizeof name) == 0) {
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && sameDevice(fd, state.displayFd)) {
      state.writeFd = fd;
      state.ownWriteFd = true;
      return;
    }
    if (fd >= 0) ::close(fd);
  }
  state.sharedWriteFd = true;
}

// Brings the terminal up to date with the model, or shows the size message.
// Ends nothing: a terminal that went away is left in terminalLost.
void drawTerminal() {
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
  if (!out.empty()) writeTerminal(out);
}

// At the end, answers to the start's questions that are still on their way
// are let in (and dropped) for a short while: the shell after this program
// would read them as typed. Not after a signal or a lost terminal, which end
// without waiting.
void awaitLateAnswers() {
  if (!state.questionsAsked || state.answers.attributesSeen || state.keyboardFd < 0 ||
      state.terminalLost || terminationSignal != 0)
    return;
  const Clock::time_point until = Clock::now() + ANSWER_WAIT;
  while (!state.answers.attributesSeen && terminationSignal == 0) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left <= milliseconds{0}) return;
    pollfd fds[2] = {{state.keyboardFd, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    const int ready = ::poll(fds, signalPipe[0] >= 0 ? 2 : 1, pollTimeout(left));
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) drainSignalPipe();
    if (fds[0].revents == 0) continue;
    if ((fds[0].revents & POLLIN) == 0) return;
    std::uint8_t bytes[256];
    const ssize_t count = ::read(state.keyboardFd, bytes, sizeof bytes);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    for (ssize_t i = 0; i < count; ++i) scanAnswerByte(state.answers, bytes[i]);
    wipeBytes(bytes, static_cast<std::size_t>(count));
    takeCursorShapeAnswer();
  }
}

// A Ctrl-C held through the file work ends the program at the first look
// for keys after the work, the files closed, as a break at a prompt does.
void actOnHeldBreak() {
  if (state.breakHeld) breakProgram();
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
  state.starting = true;
  state.inputTerminal = isTerminal(inputFd);
  state.outputTerminal = isTerminal(outputFd);
  if (state.inputTerminal) state.keyboardFd = inputFd;
  if (state.outputTerminal) {
    state.displayFd = outputFd;
  } else if (state.inputTerminal) {
    // Standard output is redirected: the screen goes to the controlling terminal.
    state.displayFd = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    state.ownDisplayFd = state.displayFd >= 0;
  }
  openTerminalWriter();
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
  state.taken = true;
  // The questions are asked only where their answers come back as input.
  const bool ask =
      state.keyboardFd >= 0 && state.writeFd >= 0 && sameDevice(state.keyboardFd, state.displayFd);
  // The settings come before anything is written: a failure leaves nothing
  // to give back.
  if (const int error = enterTerminalMode(ask); error != 0) raiseSystemFailure("terminal", error);
  state.lastByte = Clock::now();
  state.tickOrigin = state.lastByte;
  state.starting = false;
}

void releaseConsole(int replayLines) {
  if (!state.taken || state.released) return;
  state.released = true;
  state.releasing = true;
  setCursorVisibility(state.screen, true, CursorShape::Line);
  flushStream(state.screen.streamBytes);
  drawTerminal();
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
    awaitLateAnswers();
    leaveTerminalMode();
    writeTerminal(std::string_view(replay.data(), replayed));
    if (state.ownWriteFd) ::close(state.writeFd);
    if (state.ownDisplayFd) ::close(state.displayFd);
    state.writeFd = -1;
    state.displayFd = -1;
  } else {
    leaveTerminalMode();
  }
  if (state.inputError != 0) reportSystemFailure("standard input", state.inputError);
  if (state.outputError != 0) reportSystemFailure("standard output", state.outputError);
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
bool standardStreamFailed() {
  return state.inputError != 0 || state.outputError != 0;
}

void refreshTerminal() {
  flushStream(state.screen.streamBytes);
  drawTerminal();
  if (state.terminalLost) endOnLostTerminal();
}

void refreshTerminalSometimes() {
  actOnSignals();
  if (Clock::now() - state.lastDrawing < FRAME_INTERVAL) return;
  refreshTerminal();
  // Keys typed at the size message are looked at now, not after the work.
  if (!terminalLargeEnough()) {
    state.duringFileWork = true;
    gatherTerminalInput();
    state.duringFileWork = false;
  }
}

std::string pollKey() {
  actOnHeldBreak();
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
  actOnHeldBreak();
  refreshTerminal();
  if (!state.inputTerminal) {
    while (!streamReadable(NO_LIMIT)) {
    }
    return;
  }
  waitForQueuedKey();
}

void timedKeyWait(std::int32_t seconds) {
  // Keys typed before the wait do not end it. They are taken in before the
  // screen is brought up to date: a key pressed in answer to what the wait
  // shows must count.
  actOnHeldBreak();
  if (state.inputTerminal) gatherTerminalInput();
  refreshTerminal();
  const bool limited = seconds >= 1 && seconds < 131072;
  const Clock::time_point deadline = limited ? tickDeadline(seconds) : Clock::time_point::max();
  auto remaining = [&]() -> milliseconds {
    if (!limited) return NO_LIMIT;
    return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds{0});
  };
  if (!state.inputTerminal) {
    // Any input (or its end) counts as the key; nothing is taken.
    while (!streamReadable(remaining())) {
      if (limited && Clock::now() >= deadline) return;
    }
    return;
  }
  // Only a key queued after the start ends the wait: what the terminal sends
  // that is no key (a reply to a query, keys dropped at the size message)
  // does not.
  const std::size_t queuedBefore = state.queue.keys.size();
  for (;;) {
    readTerminalInput(shorterWait(remaining(), escapeWait()));
    resolveEscapeTimeout();
    if (state.queue.keys.size() > queuedBefore) return;
    if (limited && Clock::now() >= deadline) return;
    refreshTerminal();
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
  actOnHeldBreak();
  if (state.queue.keys.empty()) waitForQueuedKey();
  return takeFrontKey();
}

bool keyWaiting() {
  if (!state.inputTerminal) return true;
  actOnHeldBreak();
  gatherTerminalInput();
  return !state.queue.keys.empty();
}

void discardQueuedKeys() {
  if (!state.inputTerminal) return;
  gatherTerminalInput();
  while (!state.queue.keys.empty()) takeFrontKey();
}

void awaitEndKey() {
  refreshTerminal();
  if (!state.inputTerminal) return;
  // The Ctrl-C held through the file work is the key, while the message that
  // asked for it still shows.
  if (state.breakHeld && !terminalLargeEnough()) return;
  state.awaitingEndKey = true;
  // A short pause; what is typed during it is thrown away.
  auto until = Clock::now() + END_KEY_PAUSE;
  while (Clock::now() < until) {
    awaitReadable(-1,
                  std::max(std::chrono::ceil<milliseconds>(until - Clock::now()), milliseconds{0}));
  }
  discardQueuedKeys();
  waitForQueuedKey();
  takeFrontKey();
}

void soundBell() {
  addPendingBell(state.screen);
}

}  // namespace sorvane
