// The console: the one terminal-touching layer of the program, and its
// entrance for the rest of it (the jobs' line input has its own,
// prompt_line.h).
//
// It holds the screen model and the key queue for the whole run, takes the
// terminal over at start-up (raw mode, alternate screen) and gives it back on
// every way the program ends, draws the model onto the terminal, and reads
// keys from the terminal or bytes from a redirected standard input. Its
// rooms: the screen model (screen/), the keys and line input (keys/), code
// page 437 (codepage/), the list of crash signals (signals/) and the
// terminal (terminal/).
#pragma once

#include "console/terminal/key_input.h"
#include "console/terminal/terminal.h"
