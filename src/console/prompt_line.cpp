// Prompted line input: the prompt, the line editor with its echo, the entry
// rule and "Redo from start".
#include "console/prompt_line.h"

#include <string.h>

#include <algorithm>
#include <new>
#include <optional>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/text_entry.h"
#include "failure/fatal.h"

namespace sorvane {
namespace {

// Where the entry stands on the screen: byte k of the text is shown at the
// k-th cell from `line`, `column`, wrapping at column 80. `line` moves up as
// the view scrolls under the entry and may leave the screen at the top.
struct EchoPlace {
  bool shown = false;  // the entry is echoed on the screen
  int line = 1;
  int column = 1;
};

struct CellPosition {
  int line;
  int column;
};

CellPosition positionOf(const EchoPlace& echo, std::size_t index) {
  std::size_t offset = static_cast<std::size_t>(echo.column - 1) + index;
  return {echo.line + static_cast<int>(offset / SCREEN_COLUMNS),
          static_cast<int>(offset % SCREEN_COLUMNS) + 1};
}

// Scrolls the view until `index` lies on a line of the view; returns its position.
CellPosition bringIntoView(TextScreen& screen, EchoPlace& echo, std::size_t index) {
  CellPosition position = positionOf(echo, index);
  while (position.line > VIEW_BOTTOM) {
    scrollView(screen);
    --echo.line;
    --position.line;
  }
  return position;
}

// Rewrites the display from the first changed byte to the end of the text,
// blanks what a shorter text no longer covers, and puts the cursor back.
void redrawEntry(TextScreen& screen, EchoPlace& echo, const EditLine& line,
                 const EditEffect& effect) {
  std::size_t end = std::max(line.text.size(), effect.longestLength);
  for (std::size_t index = effect.firstChanged; index < end; ++index) {
    CellPosition position = bringIntoView(screen, echo, index);
    if (position.line < VIEW_TOP) continue;
    ScreenCell cell = currentBlank(screen);
    if (index < line.text.size()) cell.character = static_cast<std::uint8_t>(line.text[index]);
    cellAt(screen, position.line, position.column) = cell;
  }
  CellPosition cursor = bringIntoView(screen, echo, line.cursor);
  screen.cursorLine = std::max(cursor.line, VIEW_TOP);
  screen.cursorColumn = cursor.column;
  ++screen.revision;
}

void showCursor(TextScreen& screen, bool insertMode) {
  setCursorVisibility(screen, true, insertMode ? CursorShape::Block : CursorShape::Line);
}

void hideCursor(TextScreen& screen) {
  setCursorVisibility(screen, false, screen.cursorShape);
}

// Runs the editor until Enter; returns the finished line in `line`.
void editLine(EditLine& line, EchoPlace& echo) {
  TextScreen& screen = theScreen();
  for (;;) {
    if (!keyWaiting()) showCursor(screen, line.insertMode);
    Key key = takeKey();
    if (screen.cursorShown) hideCursor(screen);
    EditEffect effect;
    effect.longestLength = line.text.size();
    KeyRole role = feedKey(line, key, keyWaiting(), effect);
    for (int bell = 0; bell < effect.bells; ++bell) soundBell();
    if (echo.shown && (effect.firstChanged != static_cast<std::size_t>(-1) ||
                       role == KeyRole::Editing || role == KeyRole::Typed)) {
      redrawEntry(screen, echo, line, effect);
    }
    if (role == KeyRole::Enter) return;
    if (role == KeyRole::Break) {
      if (echo.shown) {
        // "*Break*" follows the entry as displayed.
        CellPosition end = bringIntoView(screen, echo, line.text.size());
        screen.cursorLine = std::max(end.line, VIEW_TOP);
        screen.cursorColumn = end.column;
      }
      wipeEditLine(line);
      breakProgram();
    }
  }
}

}  // namespace

std::string promptLine(std::string_view prompt, EntryEcho echo) {
  TextScreen& screen = theScreen();
  bool hidden = echo == EntryEcho::EchoHidden;
  for (;;) {
    for (char code : prompt) putChar(screen, static_cast<std::uint8_t>(code));
    putChar(screen, '?');
    putChar(screen, ' ');

    // With a redirected standard output the prompt went to the stream; the
    // echo still goes to the screen when the keys come from the keyboard.
    bool stream = screen.streamOutput;
    bool screenFollows = !stream || inputIsConsole();
    EchoPlace place;
    place.shown = !hidden && screenFollows;
    if (place.shown && screen.cursorColumn > SCREEN_COLUMNS) screenEndLine(screen);
    place.line = screen.cursorLine;
    place.column = std::min(screen.cursorColumn, SCREEN_COLUMNS);

    EditLine line;
    line.text.reserve(LINE_LIMIT + TYPE_AHEAD_GROUP);
    line.pending.reserve(TYPE_AHEAD_GROUP);
    editLine(line, place);
    hideCursor(screen);

    // The line end is taken from the line the cursor stands on.
    if (stream) {
      // The finished line goes to standard output, never a password.
      if (!hidden) screen.streamBytes += line.text;
      screen.streamBytes += "\r\n";
      screen.streamColumn = 0;
      if (screenFollows) screenEndLine(screen);
    } else {
      endLine(screen);
    }

    std::optional<std::string> entry = parseTextEntry(line.text);
    if (hidden) wipeEditLine(line);
    if (entry) {
      try {
        // Room for the longest entry, so that the text is never moved by a
        // reallocation that would leave a copy of a password behind.
        std::string text;
        text.reserve(LINE_LIMIT);
        text.assign(*entry);
        if (hidden) ::explicit_bzero(entry->data(), entry->capacity());
        return text;
      } catch (const std::bad_alloc&) {
        if (hidden) ::explicit_bzero(entry->data(), entry->capacity());
        endLine(screen);
        printText(screen, "Out of string space", true);
      }
    }
    endLine(screen);
    printText(screen, "Redo from start", true);
  }
}

}  // namespace sorvane
