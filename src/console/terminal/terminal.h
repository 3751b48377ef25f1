// The terminal: taken over at start-up (raw mode, alternate screen) and
// given back on every way the program ends, the screen model drawn onto it,
// the redirected standard streams.
#pragma once

#include "console/screen/text_screen.h"

namespace sorvane {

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

// The same from the watch of the file work, which must not end the program
// while the work is under way (its read-ahead thread live): an ending that
// is due (a signal that ends the program, a terminal that went away) is held
// back and answered with false, and the work, once it has stopped and
// returned, calls endIfDue.
bool refreshTerminalDuringWork();

// Whether an ending is due, and the ending itself (never returns then):
// endIfDue passes over when none is.
bool endIsDue();
void endIfDue();

// Sounds the console bell.
void soundBell();

}  // namespace sorvane
