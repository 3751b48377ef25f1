// Drawing the screen model on a VT-style terminal.
//
// The few sequences used:
//   ESC [ row ; column H    cursor position (the screen sits at the top left)
//   ESC [ ... m             colours: 0 reset, 30-37 / 90-97 foreground,
//                           40-47 background, 5 / 25 blink on / off
//   ESC [ ? 25 l / h        hide / show the cursor
//   ESC [ 3 SP q / 1 SP q   blinking underline / blinking block cursor, the
//                           nearest to the PC's blinking line and block
//   BEL                     the bell
// A frame never relies on autowrap: after column 80 the next glyph is always
// placed with a cursor position, so the last cell of line 25 never scrolls the
// terminal. Every frame that draws cells starts from SGR 0 and ends with it,
// so text written to the terminal by others between frames is in the default
// colours and what they may have set does not leak into the frame.
#include "console/screen/screen_render.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include "codepage/cp437.h"

namespace sorvane {
namespace {

// ANSI colour index for PC colours 0 to 7: the PC order is black, blue, green,
// cyan, red, magenta, brown, light grey; ANSI's is black, red, green, yellow,
// blue, magenta, cyan, white.
constexpr std::array<int, 8> ANSI_COLOUR = {0, 4, 2, 6, 1, 5, 3, 7};

// More bells than this in one drawing sound as this many.
constexpr int BELL_LIMIT = 8;

int foregroundParameter(int colour) {
  return colour < 8 ? 30 + ANSI_COLOUR[static_cast<std::size_t>(colour)]
                    : 90 + ANSI_COLOUR[static_cast<std::size_t>(colour - 8)];
}

int backgroundParameter(int colour) {
  return 40 + ANSI_COLOUR[static_cast<std::size_t>(colour & 7)];
}

void appendNumber(std::string& out, int value) {
  char digits[12];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void appendPosition(std::string& out, int line, int column) {
  out += "\x1b[";
  appendNumber(out, line);
  out += ';';
  appendNumber(out, column);
  out += 'H';
}

void appendShape(std::string& out, CursorShape shape) {
  out += shape == CursorShape::Block ? "\x1b[1 q" : "\x1b[3 q";
}

// The terminal's current drawing attributes within one frame.
struct Pen {
  bool known = false;  // false: unknown, the next change is a full SGR from 0
  int foreground = 0;
  int background = 0;
  bool blink = false;
};

// Brings the pen to the attributes of `cell`, sending only what changes.
void appendPen(std::string& out, Pen& pen, const ScreenCell& cell) {
  bool foregroundChanged = !pen.known || pen.foreground != cell.foreground;
  bool backgroundChanged = !pen.known || pen.background != cell.background;
  bool blinkChanged = pen.known && pen.blink != cell.blink;
  if (!foregroundChanged && !backgroundChanged && !blinkChanged) return;
  out += "\x1b[";
  bool first = true;
  auto parameter = [&](int value) {
    if (!first) out += ';';
    appendNumber(out, value);
    first = false;
  };
  if (!pen.known) parameter(0);
  if (foregroundChanged) parameter(foregroundParameter(cell.foreground));
  if (backgroundChanged) parameter(backgroundParameter(cell.background));
  if (blinkChanged || (!pen.known && cell.blink)) parameter(cell.blink ? 5 : 25);
  out += 'm';
  pen = Pen{true, cell.foreground, cell.background, cell.blink};
}

}  // namespace

int terminalLineOffset(const TextScreen& screen, int terminalLines) {
  return terminalLines < SCREEN_LINES && screen.cursorLine != 1 ? 1 : 0;
}

// Cursor bookkeeping in `shown`: cursorLine / cursorColumn are where the cursor
// was last placed while visible, cursorShape the last shape sent.
void renderScreen(const TextScreen& screen, TerminalImage& shown, std::string& out) {
  const int offset = terminalLineOffset(screen, shown.terminalLines);
  const int firstLine = 1 + offset;
  const int lastLine = std::min(SCREEN_LINES, shown.terminalLines + offset);
  const bool full = !shown.valid || offset != shown.lineOffset;
  // Whether the terminal shows its cursor now; for an unknown terminal the
  // drawing below always hides it first.
  bool cursorVisible = !full && shown.cursorShown;
  bool drawn = false;
  Pen pen;
  int nextLine = 0;  // where the terminal puts the next glyph; 0: not known
  int nextColumn = 0;

  const auto firstIndex = static_cast<std::size_t>((firstLine - 1) * SCREEN_COLUMNS);
  const auto endIndex = static_cast<std::size_t>(lastLine * SCREEN_COLUMNS);
  for (std::size_t index = firstIndex; index < endIndex; ++index) {
    const ScreenCell& cell = screen.cells[index];
    if (!full && cell == shown.cells[index]) continue;
    if (!drawn) {
      if (full || cursorVisible) out += "\x1b[?25l";
      cursorVisible = false;
      drawn = true;
    }
    int line = static_cast<int>(index) / SCREEN_COLUMNS + 1;
    int column = static_cast<int>(index) % SCREEN_COLUMNS + 1;
    if (line != nextLine || column != nextColumn) appendPosition(out, line - offset, column);
    appendPen(out, pen, cell);
    out += cp437Utf8(cell.character);
    nextLine = line;
    nextColumn = column + 1;  // 81 matches no cell: the next line starts with a position
  }
  if (pen.known) out += "\x1b[0m";
  // Lines the terminal does not show are taken as shown: a change of the
  // offset draws them.
  shown.cells = screen.cells;
  shown.lineOffset = offset;

  if (full) {
    appendShape(out, screen.cursorShape);
    shown.cursorShape = screen.cursorShape;
  }
  if (screen.cursorShown) {
    int column = std::min(screen.cursorColumn, SCREEN_COLUMNS);
    if (screen.cursorShape != shown.cursorShape) {
      appendShape(out, screen.cursorShape);
      shown.cursorShape = screen.cursorShape;
    }
    // After drawing, or while hidden, the terminal's cursor is somewhere else.
    if (!cursorVisible || screen.cursorLine != shown.cursorLine || column != shown.cursorColumn) {
      appendPosition(out, screen.cursorLine - offset, column);
    }
    if (!cursorVisible) out += "\x1b[?25h";
    shown.cursorLine = screen.cursorLine;
    shown.cursorColumn = column;
  } else if (cursorVisible) {
    out += "\x1b[?25l";
  }
  shown.cursorShown = screen.cursorShown;
  shown.valid = true;

  out.append(static_cast<std::size_t>(std::clamp(screen.pendingBells, 0, BELL_LIMIT)), '\a');
}

}  // namespace sorvane
