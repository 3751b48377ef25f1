// Prompted line input: the prompt, the line editor with its echo, the entry
// rule and "Redo from start".
#include "console/prompt_line.h"

#include <algorithm>
#include <new>
#include <optional>

#include "console/console.h"
#include "console/keys/line_editor.h"
#include "console/keys/text_entry.h"
#include "failure/fatal.h"
#include "wipe/wipe.h"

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

// Puts the cursor at byte `index` of the entry, scrolling it into view.
void placeEchoCursor(TextScreen& screen, EchoPlace& echo, std::size_t index) {
  CellPosition position = bringIntoView(screen, echo, index);
  placeCursor(screen, std::max(position.line, VIEW_TOP), position.column);
}

// Rewrites the display from the first changed byte to the end of the text,
// blanks what a shorter text no longer covers, and puts the cursor back.
void redrawEntry(TextScreen& screen, EchoPlace& echo, const EditLine& line,
                 const EditEffect& effect) {
  std::size_t end = std::max(line.text.size(), effect.longestLength);
  for (std::size_t index = effect.firstChanged; index < end; ++index) {
    CellPosition position = bringIntoView(screen, echo, index);
    if (position.line < VIEW_TOP) continue;
    const char code = index < line.text.size() ? line.text[index] : ' ';
    cellsGlyphAt(screen, position.line, position.column, static_cast<std::uint8_t>(code));
  }
  placeEchoCursor(screen, echo, line.cursor);
}

void showCursor(TextScreen& screen, bool insertMode) {
  setCursorVisibility(screen, true, insertMode ? CursorShape::Block : CursorShape::Line);
}

void hideCursor(TextScreen& screen) {
  setCursorVisibility(screen, false, screen.cursorShape);
}

// Writes `codes` at the cursor one by one, without the fit rule of printText.
void putCodes(TextScreen& screen, std::string_view codes) {
  for (char code : codes) putChar(screen, static_cast<std::uint8_t>(code));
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
      // "*Break*" follows the entry as displayed.
      if (echo.shown) placeEchoCursor(screen, echo, line.text.size());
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
    putCodes(screen, prompt);
    putCodes(screen, "? ");

    // With a redirected standard output the prompt went to the stream; the
    // echo still goes to the screen when the keys come from the keyboard.
    bool stream = screen.stream.active;
    bool screenFollows = !stream || inputIsConsole();
    EchoPlace place;
    place.shown = !hidden && screenFollows;
    if (place.shown && screen.cursorColumn > SCREEN_COLUMNS) cellsEndLine(screen);
    place.line = screen.cursorLine;
    place.column = std::min(screen.cursorColumn, SCREEN_COLUMNS);

    EditLine line;
    line.text.reserve(LINE_LIMIT + TYPE_AHEAD_GROUP);
    line.pending.reserve(TYPE_AHEAD_GROUP);
    if (hidden) {
      // Wiped and unregistered by wipeEditLine, on every way out.
      registerSecret(line.text.data(), line.text.capacity());
      registerSecret(line.pending.data(), line.pending.capacity());
    }
    editLine(line, place);
    hideCursor(screen);

    // The line end is taken from the line the cursor stands on. A redirected
    // output gets the finished line first, as typed (it holds none of the
    // codes the stream turns into a line end), never a password; the screen
    // still gets its line end when the echo went there.
    if (stream && !hidden) putCodes(screen, line.text);
    endLine(screen);
    if (stream && screenFollows) cellsEndLine(screen);

    std::optional<std::string> entry = parseTextEntry(line.text);
    if (hidden && entry) registerSecret(entry->data(), entry->capacity());
    if (hidden) wipeEditLine(line);
    if (entry) {
      try {
        // Room for the longest entry, so that the text is never moved by a
        // reallocation that would leave a copy of a password behind; on the
        // heap, so that it stays where it was registered when it is handed
        // back.
        std::string text;
        text.reserve(LINE_LIMIT);
        if (hidden) registerSecret(text.data(), text.capacity());
        text.assign(*entry);
        if (hidden) wipeSecret(entry->data(), entry->capacity());
        return text;
      } catch (const std::bad_alloc&) {
        if (hidden) wipeSecret(entry->data(), entry->capacity());
        endLine(screen);
        printText(screen, "Out of string space", true);
      }
    }
    endLine(screen);
    printText(screen, "Redo from start", true);
  }
}

}  // namespace sorvane
