// The text screen model: printing rules on the cells, and the byte stream
// that replaces them when standard output is redirected.
//
// Two layers: the `cells...` procedures act on the cells and cursor only; the
// public printing operations pick the cells or the stream by `stream.active`.
#include "console/screen/text_screen.h"

#include <algorithm>
#include <cstddef>

#include "failure/fatal.h"

namespace sorvane {
namespace {

// Failure sites of the screen's argument checks.
constexpr std::uint16_t SCREEN_SEGMENT = 0x0001;
constexpr std::uint16_t SITE_COLOUR_FOREGROUND = 0x0101;
constexpr std::uint16_t SITE_COLOUR_BACKGROUND = 0x0102;
constexpr std::uint16_t SITE_COLOUR_NONE = 0x0103;
constexpr std::uint16_t SITE_LOCATE_LINE = 0x0111;
constexpr std::uint16_t SITE_LOCATE_COLUMN = 0x0112;
constexpr std::uint16_t SITE_RULE_COUNT = 0x0121;

// Column 81 puts off the wrap: 80 codes from column 1 leave the cursor here, and a line end that
// follows then advances one line, not two.
constexpr int FULL_LINE_COLUMN = SCREEN_COLUMNS + 1;  // the cursor column of a full line
constexpr int STREAM_WIDTH = 80;
constexpr int RULE_COUNT_LIMIT = 32767;

// Does not return, so callers may use the checked values after it without an else branch. They
// call it before changing any state.
[[noreturn]] void illegalCall(std::uint16_t offset) {
  raiseFatal("Illegal function call", FailureSite{SCREEN_SEGMENT, offset});
}

std::size_t cellIndex(int line, int column) {
  return static_cast<std::size_t>((line - 1) * SCREEN_COLUMNS + (column - 1));
}

// Codes that act instead of being written as a glyph.
bool isControlCode(std::uint8_t code) {
  // Must name the same codes as the cases of cellsPutChar, because cellsPrintText stores text free
  // of them straight into the cells. Code 8 and the codes 14 to 27 are glyphs.
  return code == 7 || (code >= 9 && code <= 13) || (code >= 28 && code <= 31);
}

void touch(TextScreen& screen) {
  ++screen.revision;
}

// The cell a glyph written now gets, and a blank made now.
ScreenCell currentBlank(const TextScreen& screen) {
  ScreenCell cell;
  cell.character = 32;
  cell.foreground = static_cast<std::uint8_t>(screen.foreground % 16);
  cell.background = static_cast<std::uint8_t>(screen.background % 8);
  // The blink bit comes from the foreground alone: 19 becomes colour 3, blinking.
  cell.blink = screen.foreground >= 16;
  return cell;
}

// --- cells -----------------------------------------------------------------

// Stores `code` at the cursor, taking the cursor to the next line first when
// the current one is full.
void cellsGlyph(TextScreen& screen, std::uint8_t code) {
  if (screen.cursorColumn >= FULL_LINE_COLUMN) cellsEndLine(screen);
  cellsGlyphAt(screen, screen.cursorLine, screen.cursorColumn, code);
  ++screen.cursorColumn;
}

// Blanks up to the next tab stop (columns 9, 17, ..., 81); at least one.
void cellsTab(TextScreen& screen) {
  do {
    // The test comes after the write so that a tab on a stop still moves. From column 81, already
    // a stop, the first blank wraps and the run ends at column 9 of the next line.
    cellsGlyph(screen, 32);
  } while ((screen.cursorColumn - 1) % TAB_WIDTH != 0);
}

bool inViewAboveBottom(int line) {
  return line >= VIEW_TOP && line < VIEW_BOTTOM;
}
bool inViewBelowTop(int line) {
  return line > VIEW_TOP && line <= VIEW_BOTTOM;
}

void cellsCursorRight(TextScreen& screen) {
  if (screen.cursorColumn < SCREEN_COLUMNS) {
    ++screen.cursorColumn;
  } else if (inViewAboveBottom(screen.cursorLine)) {
    screen.cursorColumn = 1;
    ++screen.cursorLine;
  } else {
    return;
  }
  touch(screen);
}

void cellsCursorLeft(TextScreen& screen) {
  if (screen.cursorColumn > 1) {
    --screen.cursorColumn;
  } else if (inViewBelowTop(screen.cursorLine)) {
    screen.cursorColumn = SCREEN_COLUMNS;
    --screen.cursorLine;
  } else {
    return;
  }
  touch(screen);
}

void cellsPutChar(TextScreen& screen, std::uint8_t code) {
  switch (code) {
    case 7:
      ++screen.pendingBells;
      touch(screen);
      return;
    case 9:
      cellsTab(screen);
      return;
    case 10:
    case 13:
      cellsEndLine(screen);
      return;
    case 11:
      screen.cursorLine = VIEW_TOP;
      screen.cursorColumn = 1;
      touch(screen);
      return;
    case 12:
      clearScreen(screen);
      return;
    case 28:
      cellsCursorRight(screen);
      return;
    case 29:
      cellsCursorLeft(screen);
      return;
    case 30:
      if (inViewBelowTop(screen.cursorLine)) {
        --screen.cursorLine;
        touch(screen);
      }
      return;
    case 31:
      if (inViewAboveBottom(screen.cursorLine)) {
        ++screen.cursorLine;
        touch(screen);
      }
      return;
    default:
      cellsGlyph(screen, code);
      return;
  }
}

// --- redirected stream -----------------------------------------------------

void streamFlushIfLarge(TextScreen& screen) {
  // Exactly STREAM_FLUSH_SIZE bytes still wait; one more calls the sink. Nothing is cleared here,
  // so the sink has to empty the string itself. With a null sink the bytes just accumulate.
  if (screen.stream.sink != nullptr && screen.stream.bytes.size() > STREAM_FLUSH_SIZE) {
    screen.stream.sink(screen.stream.bytes);
  }
}

void streamAppendEndLine(TextScreen& screen) {
  screen.stream.bytes += "\r\n";
  screen.stream.column = 0;
}

void streamAppendCode(TextScreen& screen, std::uint8_t code) {
  // Each of the two codes is a full line end by itself, so a text holding CR followed by LF yields
  // two CR LF pairs.
  if (code == 10 || code == 13) {
    streamAppendEndLine(screen);
    return;
  }
  screen.stream.bytes += static_cast<char>(code);
  if (code == 9) {
    // Goes to the next multiple of 8, at least one column on: 2 becomes 8, and 8 becomes 16.
    screen.stream.column = (screen.stream.column / TAB_WIDTH + 1) * TAB_WIDTH;
  } else {
    ++screen.stream.column;
  }
}

// The fit rule on the stream: a text longer than the rest of the stream's
// line begins a new one, unless that line is still empty.
void streamFit(TextScreen& screen, std::size_t length) {
  // A long text isn't wrapped on the stream, so the column can pass 80. Without the floor of 0 the
  // negative room would turn into a huge unsigned number and everything would seem to fit.
  const int room = std::max(0, STREAM_WIDTH - screen.stream.column);
  if (length > static_cast<std::size_t>(room) && screen.stream.column != 0) {
    streamAppendEndLine(screen);
  }
}

void streamPrintText(TextScreen& screen, std::string_view text, bool lineEnd) {
  streamFit(screen, text.size());
  for (char c : text) streamAppendCode(screen, static_cast<std::uint8_t>(c));
  if (lineEnd) streamAppendEndLine(screen);
  streamFlushIfLarge(screen);
}

// --- cells printing ---------------------------------------------------------

void cellsPrintText(TextScreen& screen, std::string_view text) {
  // An empty text at column 81 must neither move the cursor nor count as a change.
  if (text.empty()) return;
  // Column 75 leaves room for 6 codes, column 81 for none. Control codes count towards the length
  // too, although they may take no cell.
  auto room = static_cast<std::size_t>(FULL_LINE_COLUMN - screen.cursorColumn);
  if (text.size() > room && screen.cursorColumn != 1) {
    cellsEndLine(screen);
    room = SCREEN_COLUMNS;
  }
  bool plain = std::none_of(text.begin(), text.end(),
                            [](char c) { return isControlCode(static_cast<std::uint8_t>(c)); });
  if (plain && text.size() <= room) {
    // Fits without a wrap: no glyph here ever meets a full line, so writing
    // the cells in one go ends exactly as writing them one by one.
    ScreenCell cell = currentBlank(screen);
    // The column is at most 80 here: at 81 the room is 0, so a text that isn't empty has already
    // been moved to a new line.
    std::size_t at = cellIndex(screen.cursorLine, screen.cursorColumn);
    for (char c : text) {
      cell.character = static_cast<std::uint8_t>(c);
      screen.cells[at++] = cell;
    }
    screen.cursorColumn += static_cast<int>(text.size());
    touch(screen);
    return;
  }
  // Texts with control codes, or longer than a line, go code by code, so that cellsGlyph wraps
  // them and scrolls where needed.
  for (char c : text) cellsPutChar(screen, static_cast<std::uint8_t>(c));
}

}  // namespace

void setColour(TextScreen& screen, std::optional<int> foreground, std::optional<int> background) {
  // All three checks come before the first assignment, so a bad background leaves the foreground
  // unchanged as well.
  if (!foreground && !background) illegalCall(SITE_COLOUR_NONE);
  if (foreground && (*foreground < 0 || *foreground > 31)) illegalCall(SITE_COLOUR_FOREGROUND);
  if (background && (*background < 0 || *background > 15)) illegalCall(SITE_COLOUR_BACKGROUND);
  if (foreground) screen.foreground = *foreground;
  if (background) screen.background = *background;
}

void clearScreen(TextScreen& screen) {
  screen.cells.fill(currentBlank(screen));
  screen.cursorLine = 1;
  screen.cursorColumn = 1;
  touch(screen);
}

void locate(TextScreen& screen, std::optional<int> line, std::optional<int> column) {
  if (line && (*line < 1 || *line > SCREEN_LINES)) illegalCall(SITE_LOCATE_LINE);
  if (column && (*column < 1 || *column > SCREEN_COLUMNS)) illegalCall(SITE_LOCATE_COLUMN);
  // A column left out is passed on unchecked, so a cursor waiting at column 81 keeps that column
  // on the new line.
  placeCursor(screen, line.value_or(screen.cursorLine), column.value_or(screen.cursorColumn));
}

void printText(TextScreen& screen, std::string_view text, bool lineEnd) {
  if (screen.stream.active) {
    streamPrintText(screen, text, lineEnd);
    return;
  }
  cellsPrintText(screen, text);
  if (lineEnd) cellsEndLine(screen);
}

void putChar(TextScreen& screen, std::uint8_t code) {
  if (screen.stream.active) {
    streamAppendCode(screen, code);
    streamFlushIfLarge(screen);
    return;
  }
  cellsPutChar(screen, code);
}

void endLine(TextScreen& screen) {
  if (screen.stream.active) {
    streamAppendEndLine(screen);
    streamFlushIfLarge(screen);
    return;
  }
  cellsEndLine(screen);
}

void scrollView(TextScreen& screen) {
  auto first = screen.cells.begin();
  auto line2 = first + SCREEN_COLUMNS;
  auto line25 = first + static_cast<std::ptrdiff_t>(cellIndex(BOTTOM_LINE, 1));
  auto line24 = std::move(line2, line25, first);
  std::fill(line24, line25, currentBlank(screen));
  touch(screen);
}

std::string horizontalRule(int count) {
  if (count < 0 || count > RULE_COUNT_LIMIT) illegalCall(SITE_RULE_COUNT);
  return std::string(static_cast<std::size_t>(count), static_cast<char>(RULE_CHAR));
}

void streamFittedText(TextScreen& screen, std::string_view text) {
  streamFit(screen, text.size());
  screen.stream.bytes.append(text);
  screen.stream.column += static_cast<int>(text.size());
  streamFlushIfLarge(screen);
}

void cellsGlyphAt(TextScreen& screen, int line, int column, std::uint8_t code) {
  ScreenCell cell = currentBlank(screen);
  cell.character = code;
  cellAt(screen, line, column) = cell;
  touch(screen);
}

void cellsEndLine(TextScreen& screen) {
  screen.cursorColumn = 1;
  if (screen.cursorLine == BOTTOM_LINE) screen.cursorLine = VIEW_BOTTOM;
  if (screen.cursorLine == VIEW_BOTTOM) {
    scrollView(screen);
  } else {
    ++screen.cursorLine;
  }
  touch(screen);
}

void placeCursor(TextScreen& screen, int line, int column) {
  if (line == screen.cursorLine && column == screen.cursorColumn) return;
  screen.cursorLine = line;
  screen.cursorColumn = column;
  touch(screen);
}

void setCursorVisibility(TextScreen& screen, bool shown, CursorShape shape) {
  if (screen.cursorShown == shown && screen.cursorShape == shape) return;
  screen.cursorShown = shown;
  screen.cursorShape = shape;
  touch(screen);
}

void addPendingBell(TextScreen& screen) {
  ++screen.pendingBells;
  touch(screen);
}

void clearPendingBells(TextScreen& screen) {
  // No change is counted, since otherwise sounding the bells would itself make another drawing
  // due.
  screen.pendingBells = 0;
}

ScreenCell& cellAt(TextScreen& screen, int line, int column) {
  // Writing through this reference does not advance the revision; cellsGlyphAt counts its change
  // itself.
  return screen.cells[cellIndex(line, column)];
}

const ScreenCell& cellAt(const TextScreen& screen, int line, int column) {
  return screen.cells[cellIndex(line, column)];
}

}  // namespace sorvane
