/*
 * Checks the renderer by feeding its escape sequences to a small terminal model and comparing the
 * result with the screen model cell by cell. A typical test changes a TextScreen, renders it
 * against a TerminalImage and feeds the output to a VtTerminal. These three must stay in step:
 * rendering marks the image as shown, so a frame that is not fed leaves the terminal behind for
 * later comparisons. The terminal also counts glyphs, positions and colour changes, which shows
 * that a frame sent no more than it had to. The last tests cover a terminal of 24 lines, where one
 * model line is left out.
 */
#include "console/screen/screen_render.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "codepage/cp437.h"

namespace sorvane {
namespace {

// A small terminal of 80 x 25 (or 24) cells that understands exactly what a
// VT-style terminal would do with the renderer's output, and notes everything
// else as an error: unknown sequences, raw control bytes, printing past the
// last cell (which would scroll a real terminal), bold.
struct VtTerminal {
  // The default colours 39 and 49 appear in neither table of expected colours, so a cell the
  // renderer never drew fails the comparison even when the model has a blank there.
  struct Cell {
    std::string glyph = " ";  // the UTF-8 bytes printed there
    int foreground = 39;      // SGR parameter in force when printed
    int background = 49;
    bool blink = false;
    bool bold = false;
  };
  // 80 x 25 cells, row by row. A terminal of 24 lines uses the first 1920 and leaves the rest
  // untouched.
  std::array<Cell, 2000> cells{};
  int lines = 25;
  int line = 1;
  int column = 1;
  // Set after a glyph in column 80: the cursor stays there, and only the next glyph wraps. This is
  // why filling the last cell of the last line does not scroll by itself.
  bool pendingWrap = false;
  int foreground = 39;
  int background = 49;
  bool blink = false;
  bool bold = false;
  bool cursorVisible = true;
  int cursorStyle = 0;  // last DECSCUSR parameter
  int bells = 0;
  // Neither this nor `errors` is cleared by a later feed, so a fault in an early frame still fails
  // a check made after several more.
  bool scrolled = false;
  std::vector<std::string> errors;
  // Counts of the last feed.
  int positions = 0;
  int glyphs = 0;
  int sgrs = 0;

  Cell& at(int l, int c) { return cells[static_cast<std::size_t>((l - 1) * 80 + (c - 1))]; }

  // Takes a whole frame at once. Bytes go to escape, the bell count, the errors or print; the
  // cells, cursor and attributes carry over from one feed to the next, as on a real terminal.
  void feed(const std::string& bytes) {
    // The counts start again with each feed, so a test reads the cost of its latest frame alone.
    positions = glyphs = sgrs = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
      auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1b) {
        i = escape(bytes, i);
      } else if (byte == 7) {
        ++bells;
        ++i;
      } else if (byte < 32 || byte == 127) {
        errors.push_back("raw control byte " + std::to_string(byte));
        ++i;
      } else {
        // The length of a UTF-8 character comes from its first byte: 0x41 stands alone, while 0xE2
        // starts three bytes. The whole character fills one cell and counts as one glyph.
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        print(bytes.substr(i, length));
        i += length;
      }
    }
  }

  // Carries out a wrap left over from column 80 before it prints. On the last line the wrap would
  // scroll, so it is noted in `scrolled` and the glyph lands on the same line; the cells are not
  // moved, since the flag already fails the check.
  void print(const std::string& glyph) {
    ++glyphs;
    if (pendingWrap) {
      pendingWrap = false;
      column = 1;
      if (line == lines) {
        scrolled = true;
      } else {
        ++line;
      }
    }
    at(line, column) = Cell{glyph, foreground, background, blink, bold};
    if (column == 80) {
      pendingWrap = true;
    } else {
      ++column;
    }
  }

  // Reads one sequence that starts at the ESC at `i` and returns the index of the first byte after
  // it, where feed goes on.
  std::size_t escape(const std::string& bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      errors.push_back("escape without [");
      // Steps over the ESC alone, so the bytes after it are read as ordinary output.
      return i + 1;
    }
    i += 2;
    bool privateMode = false;
    if (i < bytes.size() && bytes[i] == '?') {
      privateMode = true;
      ++i;
    }
    std::vector<int> params;
    std::string number;
    std::string intermediate;
    // Digits build a number, a semicolon closes it, a space is kept as the intermediate, and
    // anything else ends the sequence. "ESC [ 12 ; 40 H" arrives in final as 'H' with 12 and 40.
    while (i < bytes.size()) {
      char c = bytes[i++];
      if (c >= '0' && c <= '9') {
        number += c;
      } else if (c == ';') {
        params.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else if (c == ' ') {
        intermediate += c;
      } else {
        // The last number has no semicolon after it and is added here. After a trailing semicolon
        // an empty one counts as 0, but a sequence with no parameters at all keeps an empty list.
        if (!number.empty() || !params.empty()) {
          params.push_back(number.empty() ? 0 : std::stoi(number));
        }
        final(c, privateMode, intermediate, params);
        return i;
      }
    }
    errors.push_back("unfinished sequence");
    return i;
  }

  // Carries out a complete sequence. Only the forms the renderer may use are accepted, with their
  // exact parameters, so a private mode other than 25 or a cursor shape without its space becomes
  // an error.
  void final(char c, bool privateMode, const std::string& intermediate,
             const std::vector<int>& params) {
    if (privateMode && c == 'l' && params == std::vector<int>{25}) {
      cursorVisible = false;
    } else if (privateMode && c == 'h' && params == std::vector<int>{25}) {
      cursorVisible = true;
    } else if (!privateMode && intermediate == " " && c == 'q' && params.size() == 1) {
      cursorStyle = params[0];
    } else if (!privateMode && intermediate.empty() && c == 'H') {
      ++positions;
      // A parameter that is absent or 0 means 1, so a bare "ESC [ H" goes to the top left.
      line = params.size() > 0 && params[0] > 0 ? params[0] : 1;
      column = params.size() > 1 && params[1] > 0 ? params[1] : 1;
      // A cursor position cancels the pending wrap. The renderer depends on this when it goes from
      // column 80 to the next line.
      pendingWrap = false;
      if (line > lines || column > 80) errors.push_back("position off the screen");
    } else if (!privateMode && intermediate.empty() && c == 'm') {
      ++sgrs;
      // An SGR without parameters is a reset, the same as SGR 0.
      sgr(params.empty() ? std::vector<int>{0} : params);
    } else {
      errors.push_back(std::string("unknown sequence ending in ") + c);
    }
  }

  // Parameters apply from left to right, so in "0;31;44" the reset comes first and the colours
  // survive it. Bold is followed here rather than reported, because tests switch it on themselves;
  // expectShows rejects it in the cells.
  void sgr(const std::vector<int>& params) {
    for (int p : params) {
      if (p == 0) {
        foreground = 39;
        background = 49;
        blink = bold = false;
      } else if (p == 1) {
        bold = true;
      } else if (p == 22) {
        bold = false;
      } else if (p == 5) {
        blink = true;
      } else if (p == 25) {
        blink = false;
      } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) {
        foreground = p;
      } else if ((p >= 40 && p <= 47) || p == 49) {
        background = p;
      } else {
        errors.push_back("unknown SGR " + std::to_string(p));
      }
    }
  }
};

// SGR numbers for the PC colours, written out in full rather than computed as the renderer does,
// so that a wrong entry in its table shows up. Colour 1, blue, is 34, and colour 11, light cyan,
// is 96.
constexpr int FOREGROUND_SGR[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
constexpr int BACKGROUND_SGR[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// Checks that the terminal shows the screen model exactly: model line L on
// row L - `offset`.
void expectShows(VtTerminal& terminal, const TextScreen& screen, int offset = 0) {
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(terminal.errors.empty()) << terminal.errors.front();
  EXPECT_FALSE(terminal.scrolled);
  for (int line = 1 + offset; line <= std::min(25, terminal.lines + offset); ++line) {
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell& cell = cellAt(screen, line, column);
      const VtTerminal::Cell& shown = terminal.at(line - offset, column);
      // The first wrong cell ends this function, which keeps one fault from giving up to 2000
      // messages. The calling test goes on regardless.
      ASSERT_EQ(shown.glyph, std::string(cp437Utf8(cell.character)))
          << "at " << line << "," << column;
      ASSERT_EQ(shown.foreground, FOREGROUND_SGR[cell.foreground]) << line << "," << column;
      ASSERT_EQ(shown.background, BACKGROUND_SGR[cell.background]) << line << "," << column;
      ASSERT_EQ(shown.blink, cell.blink) << line << "," << column;
      ASSERT_FALSE(shown.bold);
    }
  }
  EXPECT_EQ(terminal.cursorVisible, screen.cursorShown);
  // Where a hidden cursor stands does not matter, and neither does its shape: the renderer sends
  // both when the cursor is shown again.
  if (screen.cursorShown) {
    EXPECT_EQ(terminal.line, screen.cursorLine - offset);
    EXPECT_EQ(terminal.column, std::min(screen.cursorColumn, 80));
    EXPECT_EQ(terminal.cursorStyle, screen.cursorShape == CursorShape::Line ? 3 : 1);
  }
}

TextScreen blueScreen() {
  TextScreen screen;
  setColour(screen, 7, 1);
  clearScreen(screen);
  return screen;
}

// Draws one frame into a fresh string. It updates `shown` but leaves `pendingBells` alone, so a
// test that rings bells has to set that back itself.
std::string render(const TextScreen& screen, TerminalImage& shown) {
  std::string out;
  renderScreen(screen, shown, out);
  return out;
}

TEST(RenderScreen, FirstDrawingShowsEverythingAndRepeatAppendsNothing) {
  TextScreen screen = blueScreen();
  setColour(screen, 11, 1);
  printText(screen, "title", true);
  setColour(screen, 20, 2);
  printText(screen, horizontalRule(80), false);
  locate(screen, 25, 1);
  printText(screen, std::string(80, '\xDB'), false);
  setCursorVisibility(screen, true, CursorShape::Line);

  VtTerminal terminal;
  // Bold is the telling part: the renderer has no parameter to switch it off, so only the SGR 0 at
  // the start of the frame can clear it.
  terminal.feed("\x1b[1;5;93;41m");  // whatever the terminal was left with
  TerminalImage shown;
  std::string first = render(screen, shown);
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // frame begins with the sequence.
  EXPECT_EQ(first.rfind("\x1b[?25l", 0), 0u) << "the cursor is hidden before drawing";
  terminal.feed(first);
  expectShows(terminal, screen);
  EXPECT_TRUE(shown.valid);

  EXPECT_EQ(render(screen, shown), "");
}

TEST(RenderScreen, SendsOnlyChangedCells) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> changed;  // line, column
    // One position is needed per unbroken run on a line. Columns 10 and 12 take two, because after
    // column 10 the terminal expects column 11. Columns 80 and 1 of the next line also take two,
    // because the renderer never lets the terminal wrap.
    int positions;
    int glyphs;
  };
  const std::vector<Case> cases = {
      {"one cell", {{5, 10}}, 1, 1},
      {"a run on one line", {{5, 10}, {5, 11}, {5, 12}}, 1, 3},
      {"two runs", {{5, 10}, {5, 12}}, 2, 2},
      {"end of a line and start of the next", {{3, 80}, {4, 1}}, 2, 2},
      {"the last cell", {{25, 80}}, 1, 1},
      {"the last two cells", {{25, 79}, {25, 80}}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen = blueScreen();
    TerminalImage shown;
    VtTerminal terminal;
    terminal.feed(render(screen, shown));
    for (auto [line, column] : c.changed) cellAt(screen, line, column).character = 'Q';
    std::string out = render(screen, shown);
    terminal.feed(out);
    EXPECT_EQ(terminal.positions, c.positions);
    EXPECT_EQ(terminal.glyphs, c.glyphs);
    // The cursor is hidden in both frames, so no hide or show is needed around the drawing, and
    // the cursor adds no position to the count.
    EXPECT_EQ(out.find("\x1b[?25"), std::string::npos) << "a hidden cursor is left alone";
    expectShows(terminal, screen);
  }
}

TEST(RenderScreen, ColourNumbersMapToTerminalColours) {
  for (int foreground = 0; foreground < 16; ++foreground) {
    for (int background = 0; background < 8; ++background) {
      for (bool blink : {false, true}) {
        SCOPED_TRACE(::testing::Message()
                     << foreground << " on " << background << " blink " << blink);
        TextScreen screen = blueScreen();
        cellAt(screen, 1, 2) = ScreenCell{'c', static_cast<std::uint8_t>(foreground),
                                          static_cast<std::uint8_t>(background), blink};
        TerminalImage shown;
        VtTerminal terminal;
        terminal.feed(render(screen, shown));
        EXPECT_EQ(terminal.at(1, 2).foreground, FOREGROUND_SGR[foreground]);
        EXPECT_EQ(terminal.at(1, 2).background, BACKGROUND_SGR[background]);
        EXPECT_EQ(terminal.at(1, 2).blink, blink);
        // The neighbour keeps the screen's own 7 on 1, so the pen must return to 37 on 44 and drop
        // the blink straight after the test cell.
        EXPECT_EQ(terminal.at(1, 3).blink, false);
        EXPECT_EQ(terminal.at(1, 3).foreground, 37);
        EXPECT_EQ(terminal.at(1, 3).background, 44);
      }
    }
  }
}

TEST(RenderScreen, ColoursAreSentOnlyWhereTheyChange) {
  TextScreen screen = blueScreen();
  TerminalImage shown;
  VtTerminal terminal;
  terminal.feed(render(screen, shown));
  EXPECT_EQ(terminal.sgrs, 2) << "one to set the colours, one to reset at the end";

  setColour(screen, 4, std::nullopt);
  locate(screen, 10, 1);
  printText(screen, "red", false);
  setColour(screen, 7, std::nullopt);
  printText(screen, "grey", false);
  terminal.feed(render(screen, shown));
  // One SGR for the red run, one for the grey run and the reset at the end. The two runs touch,
  // but their colours differ.
  EXPECT_EQ(terminal.sgrs, 3);
  expectShows(terminal, screen);
}

TEST(RenderScreen, AttributesSetBetweenFramesDoNotLeakIn) {
  TextScreen screen = blueScreen();
  TerminalImage shown;
  VtTerminal terminal;
  terminal.feed(render(screen, shown));
  // Stands for text written by others between two frames. Just one cell changes afterwards, so a
  // frame that trusted the colours of the last one would draw it bold and blinking.
  terminal.feed("\x1b[1;5;31;42m");
  cellAt(screen, 7, 7).character = 'x';
  terminal.feed(render(screen, shown));
  expectShows(terminal, screen);
  EXPECT_EQ(terminal.foreground, 39) << "the frame leaves the default colours";
  EXPECT_FALSE(terminal.blink);
}

TEST(RenderScreen, GlyphsAreCodePage437AsUtf8) {
  struct Case {
    std::uint8_t code;
    const char* utf8;
  };
  // Codes 1 and 0 would be control bytes if sent as they are; they must arrive as a glyph and a
  // blank instead.
  const Case cases[] = {
      {196, "\xE2\x94\x80"}, {65, "A"}, {1, "\xE2\x98\xBA"}, {0, " "}, {219, "\xE2\x96\x88"},
  };
  for (const Case& c : cases) {
    TextScreen screen = blueScreen();
    cellAt(screen, 2, 2).character = c.code;
    TerminalImage shown;
    VtTerminal terminal;
    terminal.feed(render(screen, shown));
    EXPECT_EQ(terminal.at(2, 2).glyph, c.utf8) << "code " << int(c.code);
  }
}

TEST(RenderScreen, CursorPositionVisibilityAndShape) {
  struct Case {
    const char* name;
    int line;
    int column;
    bool cursorShown;
    CursorShape shape;
    int shownColumn;
  };
  const Case cases[] = {
      {"line cursor", 10, 5, true, CursorShape::Line, 5},
      {"block cursor", 10, 5, true, CursorShape::Block, 5},
      {"full line shows at 80", 24, 81, true, CursorShape::Line, 80},
      {"bottom line", 25, 80, true, CursorShape::Block, 80},
      {"hidden", 3, 3, false, CursorShape::Line, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen = blueScreen();
    // The fields are set directly to reach column 81, where the cursor stands after a full line.
    // The model keeps 81 while the terminal shows 80.
    screen.cursorLine = c.line;
    screen.cursorColumn = c.column;
    setCursorVisibility(screen, c.cursorShown, c.shape);
    TerminalImage shown;
    VtTerminal terminal;
    terminal.feed(render(screen, shown));
    expectShows(terminal, screen);
    if (c.cursorShown) {
      EXPECT_EQ(terminal.column, c.shownColumn);
    }

    // Changes of the cursor alone.
    screen.cursorLine = 12;
    screen.cursorColumn = 40;
    // Only the position differs, so a visible cursor costs one position sequence, with no hiding
    // and showing around it.
    std::string moved = render(screen, shown);
    terminal.feed(moved);
    expectShows(terminal, screen);
    EXPECT_EQ(moved.empty(), !c.cursorShown) << "a hidden cursor's moves send nothing";
    EXPECT_EQ(moved.find("\x1b[?25"), std::string::npos);

    // Visibility and shape change together. While the cursor is hidden a new shape is not sent, so
    // the renderer has to remember the last one sent and catch up when the cursor is shown.
    setCursorVisibility(screen, !c.cursorShown,
                        c.shape == CursorShape::Line ? CursorShape::Block : CursorShape::Line);
    terminal.feed(render(screen, shown));
    expectShows(terminal, screen);
    EXPECT_EQ(terminal.glyphs, 0);
    setCursorVisibility(screen, true, CursorShape::Line);
    terminal.feed(render(screen, shown));
    expectShows(terminal, screen);
    EXPECT_EQ(render(screen, shown), "");
  }
}

TEST(RenderScreen, DrawingHidesAVisibleCursorAndShowsItAgain) {
  TextScreen screen = blueScreen();
  setCursorVisibility(screen, true, CursorShape::Block);
  TerminalImage shown;
  VtTerminal terminal;
  terminal.feed(render(screen, shown));
  printText(screen, "abc", false);
  std::string out = render(screen, shown);
  std::size_t hide = out.find("\x1b[?25l");
  // None of the frame's escape sequences contains the letter a, so this finds the first printed
  // glyph.
  std::size_t glyph = out.find('a');
  std::size_t show = out.find("\x1b[?25h");
  ASSERT_NE(hide, std::string::npos);
  ASSERT_NE(show, std::string::npos);
  EXPECT_LT(hide, glyph);
  EXPECT_LT(glyph, show);
  terminal.feed(out);
  expectShows(terminal, screen);
  EXPECT_EQ(terminal.column, 4);
}

TEST(RenderScreen, PendingBellsRing) {
  TextScreen screen = blueScreen();
  TerminalImage shown;
  VtTerminal terminal;
  terminal.feed(render(screen, shown));
  putChar(screen, 7);
  putChar(screen, 7);
  // The bells are still pending after this call, because the renderer reads the count without
  // clearing it.
  EXPECT_EQ(render(screen, shown), "\a\a");
  screen.pendingBells = 0;
  EXPECT_EQ(render(screen, shown), "");
  // A large count is cut to 8 bells.
  screen.pendingBells = 1000;
  EXPECT_EQ(render(screen, shown), std::string(8, '\a'));
}

// Mixes random changes of the model and checks the terminal after every frame, so an error in the
// remembered image shows at the step where it first matters.
TEST(RenderScreen, IncrementalDrawingsFollowRandomChanges) {
  for (int lines : {25, 24}) {
    SCOPED_TRACE(::testing::Message() << "a terminal of " << lines << " lines");
    // The fixed seed lets a failing step be repeated, and both heights get the same changes
    // because the generator starts afresh for each.
    std::mt19937 random(77);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    TextScreen screen = blueScreen();
    TerminalImage shown;
    shown.terminalLines = lines;
    VtTerminal terminal;
    terminal.lines = lines;
    terminal.feed(render(screen, shown));
    for (int step = 0; step < 400; ++step) {
      switch (below(6)) {
        case 0:
          setColour(screen, below(32), below(16));
          break;
        case 1:
          locate(screen, 1 + below(25), 1 + below(80));
          break;
        case 2: {
          std::string text;
          // Any byte may come up, control codes included.
          for (int i = below(120); i > 0; --i) text += static_cast<char>(below(256));
          printText(screen, text, below(2) == 0);
          break;
        }
        case 3:
          setCursorVisibility(screen, below(2) == 0,
                              below(2) == 0 ? CursorShape::Line : CursorShape::Block);
          break;
        case 4:
          for (int i = below(5); i > 0; --i) scrollView(screen);
          break;
        default:
          cellAt(screen, 1 + below(25), 1 + below(80)) = ScreenCell{
              static_cast<std::uint8_t>(below(256)), static_cast<std::uint8_t>(below(16)),
              static_cast<std::uint8_t>(below(8)), below(2) == 0};
          break;
      }
      terminal.feed(render(screen, shown));
      // Does what the caller of the renderer must do once a frame is written; otherwise the same
      // bells would ring again in the next one.
      screen.pendingBells = 0;
      SCOPED_TRACE(::testing::Message() << "step " << step);
      // The offset comes from the function the renderer itself uses, so this checks that drawing
      // agrees with it. The rule behind the offset is tested separately below.
      expectShows(terminal, screen, terminalLineOffset(screen, lines));
      // A failed ASSERT inside expectShows leaves only that function, so the test has to stop
      // itself here.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// --- a terminal of 24 lines --------------------------------------------------

TEST(TerminalLineOffset, OneLineIsLeftOutOnlyOnATerminalOf24) {
  struct Case {
    int terminalLines;
    int cursorLine;
    int offset;
  };
  const Case cases[] = {
      {25, 1, 0}, {25, 8, 0}, {25, 25, 0}, {40, 25, 0},  // room for every line
      {24, 2, 1}, {24, 8, 1}, {24, 25, 1},               // the title line left out
      {24, 1, 0},                                        // the cursor's line shown
  };
  for (const Case& c : cases) {
    TextScreen screen;
    screen.cursorLine = c.cursorLine;
    EXPECT_EQ(terminalLineOffset(screen, c.terminalLines), c.offset)
        << c.terminalLines << " lines, cursor on line " << c.cursorLine;
  }
}

// A frame like the program's: a title on line 1, text in between, a progress
// line on line 25.
TextScreen framedScreen() {
  TextScreen screen = blueScreen();
  printText(screen, "title", true);
  locate(screen, 12, 1);
  printText(screen, "middle", false);
  locate(screen, 25, 1);
  printText(screen, "progress", false);
  locate(screen, 8, 14);
  return screen;
}

// The framed screen drawn on a terminal of 24 lines.
struct RenderOn24Lines : ::testing::Test {
  // The members are initialised before this body runs, so the framed screen is ready. Both heights
  // must be set before the first frame, since each defaults to 25 lines.
  RenderOn24Lines() {
    shown.terminalLines = 24;
    terminal.lines = 24;
    terminal.feed(render(screen, shown));
  }
  TextScreen screen = framedScreen();
  TerminalImage shown;
  VtTerminal terminal;
};

TEST_F(RenderOn24Lines, ShowsLines2To25) {
  expectShows(terminal, screen, 1);
  EXPECT_EQ(terminal.at(24, 1).glyph, "p") << "the progress line on the last row";
  EXPECT_EQ(terminal.at(11, 1).glyph, "m");
  EXPECT_EQ(terminal.at(1, 1).glyph, " ") << "line 2 on the first row";

  // The cursor shows on its own line's row, without a full drawing.
  setCursorVisibility(screen, true, CursorShape::Line);
  std::string out = render(screen, shown);
  terminal.feed(out);
  // The offset stays 1, so showing the cursor needs no cell drawn again.
  EXPECT_EQ(terminal.glyphs, 0);
  expectShows(terminal, screen, 1);
  EXPECT_EQ(terminal.line, 7);

  // A change of the line left out sends nothing.
  setCursorVisibility(screen, false, CursorShape::Line);
  terminal.feed(render(screen, shown));
  cellAt(screen, 1, 3).character = 'Z';
  EXPECT_EQ(render(screen, shown), "");
}

TEST_F(RenderOn24Lines, TheCursorOnLine1RedrawsLines1To24) {
  // Cleared, as at the program's end: the cursor on line 1.
  setColour(screen, 7, 0);
  clearScreen(screen);
  printText(screen, "top", false);
  setCursorVisibility(screen, true, CursorShape::Line);
  terminal.feed(render(screen, shown));
  // 24 * 80 is 1920 glyphs, blanks included.
  EXPECT_EQ(terminal.glyphs, 24 * 80) << "every row drawn again";
  expectShows(terminal, screen, 0);
  EXPECT_EQ(terminal.at(1, 1).glyph, "t");

  // Off line 1 again: lines 2 to 25, again in full.
  locate(screen, 25, 1);
  printText(screen, "end", false);
  terminal.feed(render(screen, shown));
  EXPECT_EQ(terminal.glyphs, 24 * 80);
  expectShows(terminal, screen, 1);
  EXPECT_EQ(terminal.at(24, 1).glyph, "e");
  // The new offset was recorded with the full drawing, so the next frame is empty again.
  EXPECT_EQ(render(screen, shown), "");
}

}  // namespace
}  // namespace sorvane
