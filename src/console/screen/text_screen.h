// The 80 x 25 colour text screen the whole program prints on.
//
// A pure model: cells, cursor and colours, and the printing rules (line ends,
// wrapping at column 80, the fit rule, scrolling of lines 1 to 24 while line
// 25 stays put). It knows nothing of terminals; the renderer draws it. When
// standard output is redirected, printed text becomes bytes of the screen's
// stream (ScreenStream) instead of cells, and the console layer writes them
// out. The operations' names say which part they act on: `cells*` the cells
// and cursor alone, `stream*` the stream alone; the others print on the part
// that `stream.active` picks, or act on the cursor, colours and bells.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_LINES = 25;
inline constexpr int VIEW_TOP = 1;
inline constexpr int VIEW_BOTTOM = 24;
inline constexpr int BOTTOM_LINE = 25;
inline constexpr int TAB_WIDTH = 8;
inline constexpr std::uint8_t RULE_CHAR = 196;

// The most bytes the redirected stream holds after a printing operation
// before they are handed to its sink.
inline constexpr std::size_t STREAM_FLUSH_SIZE = 64 * 1024;

struct ScreenCell {
  std::uint8_t character = 32;  // code page 437 code
  std::uint8_t foreground = 7;  // 0 to 15
  std::uint8_t background = 0;  // 0 to 7
  bool blink = false;
  friend bool operator==(const ScreenCell&, const ScreenCell&) = default;
};

enum class CursorShape : std::uint8_t {
  Line,   // a thin line at the bottom of the cell (overwrite)
  Block,  // a taller block (insert mode)
};

// Redirected standard output: printed text goes to `bytes` (every line end as
// CR LF), and the fit rule counts `column`.
struct ScreenStream {
  bool active = false;  // standard output is redirected: printing goes here
  int column = 0;       // columns written since the stream's last line end
  std::string bytes;    // bytes not yet written to standard output
  // Called when `bytes` has grown past STREAM_FLUSH_SIZE; the console writes
  // them out and empties it.
  void (*sink)(std::string& bytes) = nullptr;
};

struct TextScreen {
  std::array<ScreenCell, SCREEN_COLUMNS * SCREEN_LINES> cells{};  // line by line from line 1
  int cursorLine = 1;                                             // 1 to 25
  int cursorColumn = 1;  // 1 to 81; 81: the line is full, the next glyph goes to the next line
  int foreground = 7;    // 0 to 31 as last set; 16 and above blink
  int background = 0;    // 0 to 15 as last set; shown modulo 8
  bool cursorShown = false;
  CursorShape cursorShape = CursorShape::Line;

  ScreenStream stream;

  // Bells to sound at the next drawing; whoever draws sets it back to 0.
  int pendingBells = 0;
  // Counts changes of cells, cursor, cursor visibility and pending bells: a
  // drawing is due whenever it differs from the one last drawn, and the
  // terminal draws nothing while it does not.
  std::uint64_t revision = 0;
};

// Sets the current colours; a part left out keeps its value. Out of range
// (foreground above 31, background above 15, both left out): "Illegal function call".
void setColour(TextScreen& screen, std::optional<int> foreground, std::optional<int> background);

// Blanks all 2000 cells in the current colours; cursor to line 1, column 1.
void clearScreen(TextScreen& screen);

// Moves the cursor (line 1 to 25, column 1 to 80); a part left out keeps its value.
void locate(TextScreen& screen, std::optional<int> line, std::optional<int> column);

// Prints `text` as one item under the fit rule, then a line end if wanted.
void printText(TextScreen& screen, std::string_view text, bool lineEnd);

// Writes or acts on one code at the cursor.
void putChar(TextScreen& screen, std::uint8_t code);

// The line end: column 1, then the next line, or a scroll on line 24 (and 25).
void endLine(TextScreen& screen);

// Lines 2 to 24 move up; line 24 becomes blank in the current colours.
void scrollView(TextScreen& screen);

// `count` copies of RULE_CHAR (0 to 32767; negative: "Illegal function call").
std::string horizontalRule(int count);

// For a redirected output: prints `text`, which holds no code below 32, on
// the stream as printText without a line end would, in one step. The fast
// form for long runs of progress texts.
void streamFittedText(TextScreen& screen, std::string_view text);

// Operations of the echo of line input, on the cells only whatever
// `stream.active` says: the echo always goes to the screen.
//
// Stores `code` as a glyph in the current colours at line 1..25, column
// 1..80; the cursor stays.
void cellsGlyphAt(TextScreen& screen, int line, int column, std::uint8_t code);
// The line end on the cells: column 1, then the next line, or a scroll on
// line 24 (and 25).
void cellsEndLine(TextScreen& screen);

// Puts the cursor at line 1..25, column 1..81, a position the caller has
// worked out itself (locate checks its arguments, then does the same).
void placeCursor(TextScreen& screen, int line, int column);

// Shows or hides the cursor and sets its shape, counting it as a change.
void setCursorVisibility(TextScreen& screen, bool shown, CursorShape shape);

// One more bell to sound at the next drawing, counted as a change; and the
// pending bells sounded (or dropped where nothing is drawn), by whoever draws.
void addPendingBell(TextScreen& screen);
void clearPendingBells(TextScreen& screen);

// The cell at line 1..25, column 1..80.
ScreenCell& cellAt(TextScreen& screen, int line, int column);
const ScreenCell& cellAt(const TextScreen& screen, int line, int column);

}  // namespace sorvane
