// Turns the difference between what the terminal shows and the screen model
// into one buffer of escape sequences: only changed cells are sent, colours
// only where they change, the cursor hidden while drawing.
#pragma once

#include <array>
#include <string>

#include "console/text_screen.h"

namespace sorvane {

// What the terminal is known to show.
struct TerminalImage {
  bool valid = false;  // false: nothing known, draw everything
  std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_LINES> cells{};
  bool cursorShown = false;
  CursorShape cursorShape = CursorShape::Line;
  int cursorLine = 1;
  int cursorColumn = 1;  // 1 to 80 (column 81 is shown at 80)
};

// Appends to `out` the sequences that bring a terminal showing `shown` to
// `screen` (cells, cursor position, visibility and shape, pending bells) and
// updates `shown`. Appends nothing when nothing changed. Colours: SGR 30-37 and
// 90-97 for the foreground, 40-47 for the background, 5 for blink, never bold.
// Each of `screen.pendingBells` (up to 8) becomes a BEL; the caller sets
// `pendingBells` back to 0 once the output is written.
void renderScreen(const TextScreen& screen, TerminalImage& shown, std::string& out);

}  // namespace sorvane
