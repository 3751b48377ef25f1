// Arbitrary sequences of screen operations: the cursor stays on the screen,
// and line 25 changes only when the cursor stands on it, the screen is
// cleared or the echo writes there; scrolling never touches it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/screen/text_screen.h"

using namespace sorvane;

namespace {

bool bottomLineEqual(const TextScreen& a, const TextScreen& b) {
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    if (!(cellAt(a, BOTTOM_LINE, column) == cellAt(b, BOTTOM_LINE, column))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TextScreen screen;
  std::size_t i = 0;
  auto next = [&]() -> std::uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    TextScreen before = screen;
    bool mayTouchBottom = screen.cursorLine == BOTTOM_LINE;
    std::uint8_t op = next();
    switch (op % 9) {
      case 0:
      case 1: {
        std::uint8_t code = next();
        if (code == 12) mayTouchBottom = true;
        putChar(screen, code);
        break;
      }
      case 2: {
        std::size_t length = next() % 120;
        std::string text;
        for (std::size_t k = 0; k < length && i < size; ++k) text += static_cast<char>(next());
        if (text.find('\x0c') != std::string::npos) mayTouchBottom = true;
        // A control code that moves the cursor up can bring it back to line 25
        // only through locate; within one text it cannot reach line 25.
        printText(screen, text, (op & 8) != 0);
        break;
      }
      case 3:
        locate(screen, 1 + next() % SCREEN_LINES, 1 + next() % SCREEN_COLUMNS);
        break;
      case 4:
        setColour(screen, next() % 32, next() % 16);
        break;
      case 5:
        endLine(screen);
        break;
      case 6:
        clearScreen(screen);
        mayTouchBottom = true;
        break;
      case 7: {
        const int line = 1 + next() % SCREEN_LINES;
        const int column = 1 + next() % SCREEN_COLUMNS;
        if (line == BOTTOM_LINE) mayTouchBottom = true;
        cellsGlyphAt(screen, line, column, next());
        break;
      }
      case 8:
        placeCursor(screen, 1 + next() % SCREEN_LINES, 1 + next() % (SCREEN_COLUMNS + 1));
        break;
    }
    if (screen.cursorLine < 1 || screen.cursorLine > SCREEN_LINES) std::abort();
    if (screen.cursorColumn < 1 || screen.cursorColumn > SCREEN_COLUMNS + 1) std::abort();
    if (!mayTouchBottom && !bottomLineEqual(before, screen)) std::abort();
  }
  return 0;
}
