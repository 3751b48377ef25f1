// The console: the one terminal-touching layer of the program.
//
// It holds the screen model and the key queue for the whole run, takes the
// terminal over at start-up (raw mode, alternate screen) and gives it back on
// every way the program ends, draws the model onto the terminal, and reads
// keys from the terminal or bytes from a redirected standard input.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "console/keys/key_decoder.h"
#include "console/keys/key_queue.h"
#include "console/screen/text_screen.h"

namespace sorvane {

// The console's first-in, first-out queue of typed keys.
struct KeyQueue {
  KeyList keys;
};

// Takes the console over with the program's standard input and output
// (`inputFd`, `outputFd`): finds out whether they are the terminal, enters raw
// mode without discarding typed-ahead keys, switches to the alternate screen
// and installs the signal handling. The screen model starts as 7 on 0 with the
// cursor at line 1, column 1. A terminal that cannot be set up (its settings
// cannot be read or changed) ends the start with a line on standard error
// and status 1.
//
// Every signal whose default action ends the process (SIGPIPE and SIGXFSZ
// aside, which are ignored) gives the terminal back and ends the program with
// status 128 plus its number (endOnSignal), at the next call here that may
// end the program: those that draw, read keys or wait (a wait for a terminal
// that takes no output included), whichever thread it was sent to. A real crash gives the terminal
// back and then ends as the signal's default action (or a sanitizer) has it.
void takeOverConsole(int inputFd, int outputFd);

// Whether a signal is a real crash: a fault signal (SIGSEGV, SIGBUS, SIGABRT,
// SIGFPE, SIGILL, SIGTRAP) that the system raised for a fault (`code`, the siginfo's
// si_code, above 0) or the program raised itself (abort()), not one that
// another process sent. `sender` is the siginfo's si_pid, `self` the
// program's own process id.
bool isRealCrash(int signalNumber, int code, pid_t sender, pid_t self);

// Gives the terminal back exactly as it was found (settings, cursor and its
// shape, normal screen), after a last drawing. `replayLines` of the screen's
// last lines up to the cursor line are written again on the normal screen.
// Never ends the program: after a signal, or on a terminal that went away,
// the terminal gets what it takes without waiting, and the settings are
// given back in any case. Then tells a failed standard stream on standard
// error. Safe to call twice.
void releaseConsole(int replayLines);

// Whether standard input / standard output is the terminal, found out once.
bool inputIsConsole();
bool outputIsConsole();

TextScreen& theScreen();

// Whether reading redirected standard input or writing redirected standard
// output failed. The run goes on as if the input had ended, or as if the
// output had taken everything; releaseConsole tells the failure on standard
// error, and the run ends with status 1.
bool standardStreamFailed();

// Brings the terminal up to date with the model now (and writes out the bytes
// waiting for a redirected standard output). A terminal that went away ends
// the program as on SIGHUP.
void refreshTerminal();

// The same during long work: does something at most about 60 times a second.
// Also acts on signals that arrived: one that ends the program ends it here.
void refreshTerminalSometimes();

// --- keys -----------------------------------------------------------------

// The menu's poll: never waits. "" when no key is queued; one character; or
// code 0 and a scan code. Redirected standard input: one byte, and its end
// ends the program in the orderly way.
std::string pollKey();

// Blocks until a key is queued, or redirected standard input is readable or
// has ended, drawing the screen first. The idle program uses no processor time.
void awaitKeyInput();

// Waits until a key is pressed after the call, or `seconds` (1 to 131071) have
// passed in PC timer ticks; 0, negative or larger values wait for a key only.
// Takes no key out of the queue.
void timedKeyWait(std::int32_t seconds);

// For line input: takes the next key, waiting when none is queued. From a
// redirected standard input each byte is a key (fromStream set): a zero byte
// comes as 254, a line feed after a carriage return or after the menu's key is
// skipped, any other line feed comes as 13; the input's end is the fatal
// failure "Input past end of file".
Key takeKey();

// Whether another key is already waiting (always, for a redirected input).
bool keyWaiting();

// Empties the key queue (and what the terminal has already sent).
void discardQueuedKeys();

// The key wait of the end sequence: a short pause, queued keys discarded, one
// key taken.
void awaitEndKey();

// Sounds the console bell.
void soundBell();

}  // namespace sorvane
