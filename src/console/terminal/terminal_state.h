// The terminal's state and the procedures its three parts share (the
// terminal itself, the signal handling, the key input): the console's own,
// included by no other room.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys/input_rules.h"
#include "console/keys/key_decoder.h"
#include "console/keys/key_queue.h"
#include "console/keys/terminal_answers.h"
#include "console/screen/screen_render.h"
#include "console/screen/text_screen.h"
#include "ending/end_sequence.h"
#include "failure/fatal.h"

namespace sorvane {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

struct ConsoleState {
  TextScreen screen;
  KeyQueue keys;  // typed and not yet taken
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
  bool endsHeld = false;        // in the file work's watch: an ending waits for its return
  bool keyboardLost = false;    // ... and the terminal's keys ended meanwhile
  int modeFd = -1;              // the terminal whose settings were changed
  termios savedMode{};
  bool modeChanged = false;
  bool taken = false;
  bool released = false;

  TerminalImage shown;
  std::uint64_t drawnRevision = 0;  // the screen's revision that `shown` holds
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
  StreamLineEnds lineEnds;  // what the line-end rule keeps of the bytes taken
  int inputError = 0;       // why reading it failed; 0: it never did

  int outputError = 0;  // why writing redirected standard output failed; 0: it never did
};

extern ConsoleState console;

// Set by the signal handlers, acted on in the main loop.
extern int signalPipe[2];
extern volatile sig_atomic_t terminationSignal;
extern volatile sig_atomic_t resizePending;
extern volatile sig_atomic_t suspendPending;

// --- the terminal (terminal.cpp) -------------------------------------------

// One write to the terminal that never blocks: EAGAIN when it takes nothing
// now. Safe in a signal handler.
ssize_t writeTerminalOnce(std::string_view bytes);
// Writes all bytes to the terminal, waiting while it takes none. False when
// they did not all go: the terminal went away (terminalLost), or the write
// was given up in an ending.
bool writeTerminal(std::string_view bytes);
// Writes out what waits for redirected standard output.
void flushStream(std::string& bytes);
void readTerminalSize();
bool terminalLargeEnough();
// Raw mode and the alternate screen; returns the error of a terminal
// setting that failed, 0 when none did.
int enterTerminalMode(bool askQuestions);
// Gives the terminal its settings and screen back.
void leaveTerminalMode();
// After a resize or a stop: the size read again, the terminal erased and
// everything drawn anew at the next drawing.
void takeNewTerminalSize();

// --- the signals (signal_handling.cpp) -------------------------------------

void installSignalHandling();
void drainSignalPipe();
void wakeMainLoop();
// The sequence that gives the terminal back, with the cursor shape it told.
std::string_view restoreSequence();
void takeCursorShapeAnswer();
// Acts on the signals that arrived since the last look; one that ends the
// program ends it here.
void actOnSignals();
// The terminal went away under the program: it ends as on the hang-up signal.
[[noreturn]] void endOnLostTerminal();
// Milliseconds for poll: -1 for no limit, else the wait rounded up.
int pollTimeout(milliseconds wait);
// Waits at most `wait` (NO_LIMIT: no limit) until `fd` is readable (a
// negative `fd`: only for the time or a signal), acting on signals that
// arrive meanwhile. Returns whether `fd` is readable.
bool awaitReadable(int fd, milliseconds wait);

// --- the key input (key_input.cpp) -----------------------------------------

// Chooses, once at the takeover, where keys come from: the terminal, or a
// redirected standard input.
void chooseKeySource(bool terminal);
// Takes in, without waiting, everything the terminal has sent so far.
void gatherTerminalInput();

}  // namespace sorvane
