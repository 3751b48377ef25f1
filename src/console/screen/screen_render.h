// Turns the difference between what the terminal shows and the screen model
// into one buffer of escape sequences: only changed cells are sent, colours
// only where they change, the cursor hidden while drawing.
//
// A terminal of 24 lines shows 24 of the model's 25: lines 2 to 25, so that
// the progress line stays on the terminal's last line, or lines 1 to 24 while
// the cursor is on line 1.
#pragma once

#include <array>
#include <string>

#include "console/screen/text_screen.h"

namespace sorvane {

// The least terminal the screen is drawn on; a smaller one gets a message.
inline constexpr int MIN_TERMINAL_LINES = SCREEN_LINES - 1;
inline constexpr int MIN_TERMINAL_COLUMNS = SCREEN_COLUMNS;

// What the terminal is known to show.
struct TerminalImage {
  bool valid = false;                // false: nothing known, draw everything
  int terminalLines = SCREEN_LINES;  // the terminal's height, set by the caller (24 or more)
  int lineOffset = 0;                // the model line shown on the terminal's first row, less 1
  std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_LINES> cells{};
  bool cursorShown = false;
  CursorShape cursorShape = CursorShape::Line;
  int cursorLine = 1;
  int cursorColumn = 1;  // 1 to 80 (column 81 is shown at 80)
};

// The model line shown on a terminal's first row, less 1: 1 on a terminal of
// MIN_TERMINAL_LINES lines unless the cursor is on line 1, else 0. Model line
// L is shown on terminal row L - offset.
int terminalLineOffset(const TextScreen& screen, int terminalLines);

// Appends to `out` the sequences that bring a terminal showing `shown` to
// `screen` (cells, cursor position, visibility and shape, pending bells) and
// updates `shown`, on a terminal of `shown.terminalLines`; a change of the
// line offset draws everything again. Appends nothing when nothing changed.
// Colours: SGR 30-37 and 90-97 for the foreground, 40-47 for the background,
// 5 for blink, never bold.
// Each of `screen.pendingBells` (up to 8) becomes a BEL; the caller sets
// `pendingBells` back to 0 once the output is written.
void renderScreen(const TextScreen& screen, TerminalImage& shown, std::string& out);

}  // namespace sorvane
