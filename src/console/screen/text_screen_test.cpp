/*
 * Checks the text screen model by giving a fresh TextScreen a start state, running printing
 * operations on it and comparing cursor, cells, bells, revision or stream bytes with the expected
 * outcome. Many tests walk a table of cases and name the current one with SCOPED_TRACE. Filling
 * each line with its own letter shows which lines moved, stayed or were blanked. Several tests
 * write the cursor fields directly, because locate rejects column 81. A seeded random test
 * compares printText with a plain code-by-code version, and the StreamOutput tests switch the
 * stream on and check which operations still reach the cells.
 */
#include "console/screen/text_screen.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/fatal_capture.h"

namespace sorvane {
namespace {

using Position = std::pair<int, int>;  // line, column

Position cursorOf(const TextScreen& screen) {
  return {screen.cursorLine, screen.cursorColumn};
}

// The characters of one line as a string of 80 bytes.
std::string lineText(const TextScreen& screen, int line) {
  std::string text;
  for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
    // The cast keeps codes above 127 as single bytes, so a cell holding 196 compares equal to
    // '\xC4'.
    text += static_cast<char>(cellAt(screen, line, column).character);
  }
  return text;
}

// "0123456789012..." of `length` codes, so that a misplaced run shows.
std::string digits(int length) {
  std::string text;
  // The digits repeat every 10 codes, so the part of digits(100) that wraps, from offset 80 on,
  // begins with '0' again.
  for (int i = 0; i < length; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

// Fills line L with the letter 'A' + L - 1, so that moved and kept lines show.
void markLines(TextScreen& screen) {
  for (int line = 1; line <= SCREEN_LINES; ++line) {
    for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
      cellAt(screen, line, column).character = static_cast<std::uint8_t>('A' + line - 1);
    }
  }
}

std::string markedLine(int mark) {
  return std::string(80, static_cast<char>('A' + mark - 1));
}

// --- printText -------------------------------------------------------------

struct Placement {
  // One run of characters on one line; a text that wraps is listed as one entry per line.
  int line;
  int column;
  std::string text;
};

// One call of printText: the cursor before and after it, and the characters it must leave on an
// otherwise blank screen. The start column may be 81.
struct PrintCase {
  const char* name;
  Position start;
  std::string text;
  bool lineEnd;
  Position end;
  std::vector<Placement> placed;  // everything else stays blank
};

TEST(PrintText, FitRuleWrapAndLineEnd) {
  const std::vector<PrintCase> cases = {
      {"80 with line end", {1, 1}, digits(80), true, {2, 1}, {{1, 1, digits(80)}}},
      {"80 without line end", {1, 1}, digits(80), false, {1, 81}, {{1, 1, digits(80)}}},
      {"10 at column 75 moves down", {3, 75}, digits(10), false, {4, 11}, {{4, 1, digits(10)}}},
      {"10 at column 71 fits", {3, 71}, digits(10), false, {3, 81}, {{3, 71, digits(10)}}},
      {"100 at column 1 wraps",
       {1, 1},
       digits(100),
       false,
       {2, 21},
       {{1, 1, digits(80)}, {2, 1, digits(100).substr(80)}}},
      {"100 at column 5 moves down, then wraps",
       {1, 5},
       digits(100),
       false,
       {3, 21},
       {{2, 1, digits(80)}, {3, 1, digits(100).substr(80)}}},
      {"1 at column 81 moves down", {6, 81}, "x", false, {7, 2}, {{7, 1, "x"}}},
      {"empty at column 81 stays", {6, 81}, "", false, {6, 81}, {}},
      {"empty at column 81 with line end advances once", {6, 81}, "", true, {7, 1}, {}},
      {"empty with line end only ends the line", {5, 10}, "", true, {6, 1}, {}},
      {"control codes count for the fit rule", {2, 79}, "ab\a", false, {3, 3}, {{3, 1, "ab"}}},
      {"code 8 is a glyph", {2, 10}, "a\bb", false, {2, 13}, {{2, 10, "a\bb"}}},
      {"codes below 32 other than controls are glyphs",
       {2, 1},
       std::string("\x01\x02\x1b\x00", 4),
       false,
       {2, 5},
       {{2, 1, std::string("\x01\x02\x1b\x00", 4)}}},
      {"line feed inside a text", {4, 1}, "ab\ncd", false, {5, 3}, {{4, 1, "ab"}, {5, 1, "cd"}}},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    // locate accepts columns up to 80 only, so the column is capped for the call and the real
    // start column, possibly 81, is stored afterwards.
    locate(screen, c.start.first, std::min(c.start.second, 80));
    screen.cursorColumn = c.start.second;
    printText(screen, c.text, c.lineEnd);
    EXPECT_EQ(cursorOf(screen), c.end);
    TextScreen expected;
    for (const Placement& p : c.placed) {
      for (std::size_t i = 0; i < p.text.size(); ++i) {
        cellAt(expected, p.line, p.column + static_cast<int>(i)).character =
            static_cast<std::uint8_t>(p.text[i]);
      }
    }
    // All 25 lines are compared, so a stray character outside the listed places fails too. Colours
    // are not compared here.
    for (int line = 1; line <= SCREEN_LINES; ++line) {
      EXPECT_EQ(lineText(screen, line), lineText(expected, line)) << "line " << line;
    }
  }
}

TEST(PrintText, FullLineThenGlyphOrLocate) {
  TextScreen screen;
  printText(screen, digits(80), false);
  // The copy is taken while the cursor waits at column 81, so both ways of going on start from the
  // same full line.
  TextScreen moved = screen;
  putChar(screen, 'z');
  EXPECT_EQ(cursorOf(screen), Position(2, 2));
  EXPECT_EQ(cellAt(screen, 2, 1).character, 'z');

  locate(moved, 10, 40);
  EXPECT_EQ(cursorOf(moved), Position(10, 40));
  EXPECT_EQ(lineText(moved, 2), std::string(80, ' '));
}

TEST(PrintText, RunningPastColumn80OnLine25ContinuesOnLine24AfterScroll) {
  TextScreen screen;
  markLines(screen);
  locate(screen, 25, 1);
  printText(screen, std::string(85, 'z'), false);
  EXPECT_EQ(cursorOf(screen), Position(24, 6));
  EXPECT_EQ(lineText(screen, 25), std::string(80, 'z'));
  EXPECT_EQ(lineText(screen, 24), "zzzzz" + std::string(75, ' '));
  EXPECT_EQ(lineText(screen, 23), markedLine(24));
  EXPECT_EQ(lineText(screen, 1), markedLine(2));
}

// --- endLine and scrolling -------------------------------------------------

TEST(EndLine, AdvancesOrScrollsTheViewOnly) {
  struct Case {
    Position start;
    Position end;
    bool scrolls;
  };
  const Case cases[] = {
      {{1, 40}, {2, 1}, false},  {{1, 81}, {2, 1}, false},  {{23, 5}, {24, 1}, false},
      {{24, 10}, {24, 1}, true}, {{24, 81}, {24, 1}, true}, {{25, 10}, {24, 1}, true},
      {{25, 81}, {24, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.start.first << "," << c.start.second);
    TextScreen screen;
    markLines(screen);
    // The marked cells keep their default colours, so 3 on 5 can come only from the blanking done
    // by the scroll.
    setColour(screen, 19, 5);  // blank lines in 3 on 5, blinking
    screen.cursorLine = c.start.first;
    screen.cursorColumn = c.start.second;
    endLine(screen);
    EXPECT_EQ(cursorOf(screen), c.end);
    EXPECT_EQ(lineText(screen, 25), markedLine(25));
    if (c.scrolls) {
      for (int line = 1; line <= 23; ++line)
        EXPECT_EQ(lineText(screen, line), markedLine(line + 1));
      for (int column = 1; column <= 80; ++column) {
        // The whole cell is compared, since foreground 19 must be stored as colour 3 with the
        // blink flag set.
        EXPECT_EQ(cellAt(screen, 24, column), (ScreenCell{32, 3, 5, true}));
      }
    } else {
      for (int line = 1; line <= 25; ++line) EXPECT_EQ(lineText(screen, line), markedLine(line));
    }
  }
}

TEST(ScrollView, KeepsCellColoursOfMovedLines) {
  TextScreen screen;
  setColour(screen, 14, 2);
  locate(screen, 2, 1);
  printText(screen, "moved", false);
  setColour(screen, 7, 0);
  scrollView(screen);
  EXPECT_EQ(cellAt(screen, 1, 1), (ScreenCell{'m', 14, 2, false}));
  EXPECT_EQ(cellAt(screen, 2, 1), (ScreenCell{32, 7, 0, false}));
}

// --- putChar ---------------------------------------------------------------

TEST(PutChar, CursorCodesMoveWithinTheView) {
  struct Case {
    std::uint8_t code;
    Position start;
    Position end;
  };
  const Case cases[] = {
      {28, {1, 79}, {1, 80}},   {28, {1, 80}, {2, 1}},    {28, {1, 81}, {2, 1}},
      {28, {23, 80}, {24, 1}},  {28, {24, 80}, {24, 80}}, {28, {24, 81}, {24, 81}},
      {28, {25, 10}, {25, 11}}, {28, {25, 80}, {25, 80}}, {29, {2, 1}, {1, 80}},
      {29, {1, 1}, {1, 1}},     {29, {24, 1}, {23, 80}},  {29, {25, 1}, {25, 1}},
      {29, {5, 81}, {5, 80}},   {29, {25, 81}, {25, 80}}, {30, {2, 5}, {1, 5}},
      {30, {1, 5}, {1, 5}},     {30, {24, 81}, {23, 81}}, {30, {25, 5}, {25, 5}},
      {31, {23, 5}, {24, 5}},   {31, {24, 5}, {24, 5}},   {31, {25, 5}, {25, 5}},
      {31, {1, 81}, {2, 81}},   {11, {20, 30}, {1, 1}},   {11, {25, 81}, {1, 1}},
      {10, {5, 81}, {6, 1}},    {13, {5, 40}, {6, 1}},    {7, {9, 81}, {9, 81}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "code " << int(c.code) << " from " << c.start.first << "," << c.start.second);
    TextScreen screen;
    markLines(screen);
    screen.cursorLine = c.start.first;
    screen.cursorColumn = c.start.second;
    putChar(screen, c.code);
    EXPECT_EQ(cursorOf(screen), c.end);
    for (int line = 1; line <= 25; ++line) EXPECT_EQ(lineText(screen, line), markedLine(line));
    EXPECT_EQ(screen.pendingBells, c.code == 7 ? 1 : 0);
  }
}

TEST(PutChar, TabWritesBlanksToTheNextStop) {
  struct Case {
    Position start;
    Position end;
    Position firstBlank;
    int blanks;
  };
  const Case cases[] = {
      {{3, 1}, {3, 9}, {3, 1}, 8},    {{3, 8}, {3, 9}, {3, 8}, 1},    {{3, 9}, {3, 17}, {3, 9}, 8},
      {{3, 73}, {3, 81}, {3, 73}, 8}, {{3, 80}, {3, 81}, {3, 80}, 1}, {{3, 81}, {4, 9}, {4, 1}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.start.first << "," << c.start.second);
    TextScreen screen;
    markLines(screen);
    setColour(screen, 2, 6);
    screen.cursorLine = c.start.first;
    screen.cursorColumn = c.start.second;
    putChar(screen, 9);
    EXPECT_EQ(cursorOf(screen), c.end);
    // Built from the marked line with only the expected run blanked, so one blank too few or too
    // many fails.
    std::string expectedLine = markedLine(c.firstBlank.first);
    expectedLine.replace(static_cast<std::size_t>(c.firstBlank.second - 1),
                         static_cast<std::size_t>(c.blanks), static_cast<std::size_t>(c.blanks),
                         ' ');
    EXPECT_EQ(lineText(screen, c.firstBlank.first), expectedLine);
    // The blanks of a tab are written cells in the current colours, here 2 on 6 and not blinking.
    EXPECT_EQ(cellAt(screen, c.firstBlank.first, c.firstBlank.second), (ScreenCell{32, 2, 6}));
  }
}

TEST(PutChar, FormFeedClearsAndHomes) {
  TextScreen screen;
  markLines(screen);
  setColour(screen, 7, 1);
  locate(screen, 12, 30);
  printText(screen, "ab\fcd", false);
  EXPECT_EQ(cursorOf(screen), Position(1, 3));
  EXPECT_EQ(lineText(screen, 1), "cd" + std::string(78, ' '));
  for (int line = 2; line <= 25; ++line) EXPECT_EQ(lineText(screen, line), std::string(80, ' '));
  EXPECT_EQ(cellAt(screen, 25, 80), (ScreenCell{32, 7, 1, false}));
}

TEST(PutChar, GlyphOnFullLine25ScrollsAndContinuesOnLine24) {
  TextScreen screen;
  markLines(screen);
  screen.cursorLine = 25;
  screen.cursorColumn = 81;
  putChar(screen, 'q');
  EXPECT_EQ(cursorOf(screen), Position(24, 2));
  EXPECT_EQ(cellAt(screen, 24, 1).character, 'q');
  EXPECT_EQ(lineText(screen, 23), markedLine(24));
  EXPECT_EQ(lineText(screen, 25), markedLine(25));
}

// --- colours and clearing --------------------------------------------------

TEST(SetColour, WrittenCellsTakeTheColoursModulo) {
  struct Case {
    int foreground;
    int background;
    ScreenCell cell;
  };
  // The foreground is taken modulo 16 and blinks from 16 up; the background is taken modulo 8. So
  // 16 on 8 is stored as 0 on 0, blinking, and 31 on 15 as 15 on 7, blinking.
  const Case cases[] = {
      {7, 1, {'x', 7, 1, false}},   {11, 1, {'x', 11, 1, false}}, {16, 8, {'x', 0, 0, true}},
      {20, 9, {'x', 4, 1, true}},   {31, 15, {'x', 15, 7, true}}, {0, 7, {'x', 0, 7, false}},
      {15, 0, {'x', 15, 0, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.foreground << " on " << c.background);
    TextScreen screen;
    setColour(screen, c.foreground, c.background);
    printText(screen, "x", false);
    EXPECT_EQ(cellAt(screen, 1, 1), c.cell);
    clearScreen(screen);  // blanks take the same colours
    EXPECT_EQ(cellAt(screen, 1, 1),
              (ScreenCell{32, c.cell.foreground, c.cell.background, c.cell.blink}));
  }
}

TEST(SetColour, ForegroundAloneKeepsBackgroundAndEarlierText) {
  TextScreen screen;
  setColour(screen, 11, 1);
  printText(screen, "a", false);
  // Each call sets one part only: "b" gets the new foreground 4 on the old background 1, and "c"
  // keeps foreground 4 on the new background 3. The cells printed earlier must not change with
  // them.
  setColour(screen, 4, std::nullopt);
  printText(screen, "b", false);
  setColour(screen, std::nullopt, 3);
  printText(screen, "c", false);
  EXPECT_EQ(cellAt(screen, 1, 1), (ScreenCell{'a', 11, 1, false}));
  EXPECT_EQ(cellAt(screen, 1, 2), (ScreenCell{'b', 4, 1, false}));
  EXPECT_EQ(cellAt(screen, 1, 3), (ScreenCell{'c', 4, 3, false}));
}

TEST(ClearScreen, BlanksAll2000CellsAndHomes) {
  // The last pair needs both reductions: 30 on 14 must give blanks of 14 on 6, blinking.
  const std::pair<int, int> colours[] = {{7, 0}, {7, 1}, {30, 14}};
  for (auto [foreground, background] : colours) {
    TextScreen screen;
    markLines(screen);
    setColour(screen, foreground, background);
    locate(screen, 25, 80);
    clearScreen(screen);
    EXPECT_EQ(cursorOf(screen), Position(1, 1));
    ScreenCell blank{32, static_cast<std::uint8_t>(foreground % 16),
                     static_cast<std::uint8_t>(background % 8), foreground >= 16};
    // ASSERT_EQ stops at the first wrong cell instead of reporting up to 2000 of them.
    for (const ScreenCell& cell : screen.cells) ASSERT_EQ(cell, blank);
  }
}

TEST(HorizontalRule, CountsCopiesOfTheRuleCharacter) {
  EXPECT_EQ(horizontalRule(0), "");
  EXPECT_EQ(horizontalRule(3), "\xC4\xC4\xC4");
  EXPECT_EQ(horizontalRule(80), std::string(80, '\xC4'));
  EXPECT_EQ(horizontalRule(32767).size(), 32767u);
}

TEST(HorizontalRule, EightyFromColumnOneFillsTheLineWithoutAnEmptyLine) {
  TextScreen screen;
  printText(screen, horizontalRule(80), true);
  printText(screen, "next", false);
  EXPECT_EQ(lineText(screen, 1), std::string(80, '\xC4'));
  EXPECT_EQ(lineText(screen, 2).substr(0, 4), "next");
}

// --- argument faults -------------------------------------------------------

TEST(ArgumentFaults, AreIllegalFunctionCallsAndChangeNothing) {
  struct Case {
    const char* name;
    void (*call)(TextScreen&);
  };
  // Each case lies just outside a limit or leaves out both colours. "background 16" comes with a
  // valid foreground 5, which shows that nothing is stored before both parts are checked.
  const Case cases[] = {
      {"foreground 32", [](TextScreen& s) { setColour(s, 32, 1); }},
      {"foreground -1", [](TextScreen& s) { setColour(s, -1, std::nullopt); }},
      {"background 16", [](TextScreen& s) { setColour(s, 5, 16); }},
      {"background -1", [](TextScreen& s) { setColour(s, std::nullopt, -1); }},
      {"no colour", [](TextScreen& s) { setColour(s, std::nullopt, std::nullopt); }},
      {"line 0", [](TextScreen& s) { locate(s, 0, 5); }},
      {"line 26", [](TextScreen& s) { locate(s, 26, std::nullopt); }},
      {"column 0", [](TextScreen& s) { locate(s, 3, 0); }},
      {"column 81", [](TextScreen& s) { locate(s, std::nullopt, 81); }},
      {"rule -1", [](TextScreen&) { (void)horizontalRule(-1); }},
      {"rule 32768", [](TextScreen&) { (void)horizontalRule(32768); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    // Position and colours differ from the defaults, so a call that reset them before failing
    // would be noticed.
    locate(screen, 4, 6);
    setColour(screen, 3, 2);
    EXPECT_FATAL(c.call(screen), "Illegal function call");
    EXPECT_EQ(cursorOf(screen), Position(4, 6));
    EXPECT_EQ(screen.foreground, 3);
    EXPECT_EQ(screen.background, 2);
  }
}

TEST(ArgumentLimits, AreAccepted) {
  TextScreen screen;
  // The largest and smallest accepted colours pass without a failure.
  setColour(screen, 31, 15);
  setColour(screen, 0, 0);
  locate(screen, 25, 80);
  EXPECT_EQ(cursorOf(screen), Position(25, 80));
  // A part left out keeps its value: the column stays 80 here, and the line stays 1 in the next
  // call.
  locate(screen, 1, std::nullopt);
  EXPECT_EQ(cursorOf(screen), Position(1, 80));
  locate(screen, std::nullopt, 1);
  EXPECT_EQ(cursorOf(screen), Position(1, 1));
}

// --- one-step printing against code-by-code printing -----------------------

// The printing rule written the plain way: fit rule, then every code through
// putChar, then the line end.
void referencePrint(TextScreen& screen, std::string_view text, bool lineEnd) {
  // Column 81 gives a room of 0 and column 75 a room of 6, the same numbers cellsPrintText gets.
  // An empty text is never longer than the room, so it adds no line end.
  int room = 80 - (screen.cursorColumn - 1);
  if (static_cast<int>(text.size()) > room && screen.cursorColumn != 1) endLine(screen);
  for (char c : text) putChar(screen, static_cast<std::uint8_t>(c));
  if (lineEnd) endLine(screen);
}

TEST(PrintText, EqualsCodeByCodePrinting) {
  // The fixed seed makes each run use the same sequence, so a reported round number can be
  // reproduced.
  std::mt19937 random(20240611);
  // Gives a number from 0 to n - 1; n must be above 0.
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Holds the ten codes that isControlCode accepts, so each branch of cellsPutChar can be reached.
  const std::string controls = std::string("\a\t\n\v\r\x1c\x1d\x1e\x1f") + '\f';
  for (int round = 0; round < 5000; ++round) {
    TextScreen screen;
    markLines(screen);
    setColour(screen, below(32), below(16));
    screen.cursorLine = 1 + below(25);
    // Gives columns 1 to 81, so the full-line state is among the starts.
    screen.cursorColumn = 1 + below(81);
    std::string text;
    // About three quarters of the texts have 0 to 81 codes, close to the limit of the fit rule;
    // the others reach up to 199 and can wrap more than once.
    int length = below(4) == 0 ? below(200) : below(82);
    // About a third of the rounds mix in extra control codes. The plain draw from 256 values below
    // can also give one, in any round.
    bool withControls = below(3) == 0;
    for (int i = 0; i < length; ++i) {
      if (withControls && below(10) == 0) {
        text += controls[static_cast<std::size_t>(below(static_cast<int>(controls.size())))];
      } else {
        text += static_cast<char>(below(256));
      }
    }
    bool lineEnd = below(2) == 0;
    // Copied after the random setup, so both ways of printing start from the same cells, cursor
    // and colours.
    TextScreen expected = screen;
    referencePrint(expected, text, lineEnd);
    printText(screen, text, lineEnd);
    ASSERT_EQ(cursorOf(screen), cursorOf(expected)) << "round " << round;
    ASSERT_TRUE(screen.cells == expected.cells) << "round " << round;
    // The revision is left out of the comparison on purpose-free grounds of counting: a text
    // stored in one step counts one change, while code-by-code printing counts one for each glyph.
    ASSERT_EQ(screen.pendingBells, expected.pendingBells) << "round " << round;
  }
}

TEST(Revision, CountsEveryVisibleChange) {
  struct Case {
    const char* name;
    void (*change)(TextScreen&);
    bool changes;
  };
  // Setting a colour alone changes no cell already written, so it must not make a drawing due. The
  // same holds for an empty text and for a cursor put where it already is.
  const Case cases[] = {
      {"print", [](TextScreen& s) { printText(s, "abc", false); }, true},
      {"line end", [](TextScreen& s) { endLine(s); }, true},
      {"glyph", [](TextScreen& s) { putChar(s, 'a'); }, true},
      {"cursor code", [](TextScreen& s) { putChar(s, 31); }, true},
      {"bell", [](TextScreen& s) { putChar(s, 7); }, true},
      {"clear", [](TextScreen& s) { clearScreen(s); }, true},
      {"scroll", [](TextScreen& s) { scrollView(s); }, true},
      {"locate", [](TextScreen& s) { locate(s, 3, 3); }, true},
      {"cursor shown", [](TextScreen& s) { setCursorVisibility(s, true, CursorShape::Line); },
       true},
      {"cursor shape", [](TextScreen& s) { setCursorVisibility(s, false, CursorShape::Block); },
       true},
      {"echo glyph", [](TextScreen& s) { cellsGlyphAt(s, 5, 5, 'e'); }, true},
      {"echo line end", [](TextScreen& s) { cellsEndLine(s); }, true},
      {"cursor placed", [](TextScreen& s) { placeCursor(s, 3, 81); }, true},
      {"cursor placed where it is", [](TextScreen& s) { placeCursor(s, 2, 2); }, false},
      {"colour alone", [](TextScreen& s) { setColour(s, 4, 1); }, false},
      {"locate where it is", [](TextScreen& s) { locate(s, 2, 2); }, false},
      {"empty text", [](TextScreen& s) { printText(s, "", false); }, false},
      {"cursor up at the top", [](TextScreen& s) { locate(s, 1, 2), putChar(s, 30); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen;
    locate(screen, 2, 2);
    // Read after the setup, because locate has already counted a change of its own.
    std::uint64_t before = screen.revision;
    c.change(screen);
    // Only a difference is asked for, not a number: a line end that scrolls, for one, counts more
    // than one change.
    EXPECT_EQ(screen.revision != before, c.changes);
  }
}

// --- redirected standard output --------------------------------------------

TextScreen streamScreen() {
  // No sink is set, so the bytes stay in the stream where the tests can read them.
  TextScreen screen;
  screen.stream.active = true;
  return screen;
}

TEST(StreamOutput, BytesAndColumnOfPrintedTexts) {
  struct Print {
    std::string text;
    bool lineEnd;
  };
  struct Case {
    const char* name;
    std::vector<Print> prints;
    std::string bytes;
    int column;
  };
  const std::string s75(75, 'a');
  const std::string s70(70, 'a');
  const std::string s100(100, 'a');
  // At column 75 the room is 5, so 10 codes start a new line; at column 70 they end exactly at 80.
  // In the tab case the count goes from 72 to 80 with the tab and to 81 with "x", so "z" needs a
  // line end first. A text of 100 codes at column 0 is not broken at all.
  const std::vector<Case> cases = {
      {"line end as CR LF", {{"abc", true}}, "abc\r\n", 0},
      {"line feed and return as CR LF", {{"a\nb\rc", false}}, "a\r\nb\r\nc", 1},
      {"control codes pass unchanged", {{"\a\b\f\v\x1c\x1f", false}}, "\a\b\f\v\x1c\x1f", 6},
      {"too long for the rest of the line",
       {{s75, false}, {"0123456789", false}},
       s75 + "\r\n0123456789",
       10},
      {"exactly fills the line", {{s70, false}, {"0123456789", false}}, s70 + "0123456789", 80},
      {"nothing fits after 80",
       {{s70, false}, {"0123456789", false}, {"x", false}},
       s70 + "0123456789\r\nx",
       1},
      {"no wrapping within a text", {{s100, false}}, s100, 100},
      {"past 80 the next text starts a line", {{s100, false}, {"y", true}}, s100 + "\r\ny\r\n", 0},
      {"long text at column 0 has no line end first",
       {{"", true}, {s100, false}},
       "\r\n" + s100,
       100},
      {"empty text past 80 fits", {{s100, false}, {"", false}}, s100, 100},
      {"tab to the next stop", {{"ab\t", false}}, "ab\t", 8},
      {"tab from a stop", {{"12345678\t", false}}, "12345678\t", 16},
      {"tab counts in the fit rule",
       {{std::string(72, 'a'), false}, {"\tx", false}, {"z", false}},
       std::string(72, 'a') + "\tx" + "\r\nz",
       1},
      {"line end resets the count",
       {{s75, true}, {"0123456789", false}},
       s75 + "\r\n0123456789",
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextScreen screen = streamScreen();
    TextScreen untouched = screen;
    for (const Print& p : c.prints) printText(screen, p.text, p.lineEnd);
    EXPECT_EQ(screen.stream.bytes, c.bytes);
    EXPECT_EQ(screen.stream.column, c.column);
    // Cells, cursor and bells are compared with the copy, since a redirected text must leave no
    // trace on the screen, not even a cursor movement.
    EXPECT_TRUE(screen.cells == untouched.cells);
    EXPECT_EQ(cursorOf(screen), cursorOf(untouched));
    EXPECT_EQ(screen.pendingBells, 0);
  }
}

TEST(StreamOutput, PutCharAndEndLineGoToTheStream) {
  TextScreen screen = streamScreen();
  markLines(screen);
  TextScreen untouched = screen;
  for (std::uint8_t code : {std::uint8_t{'P'}, std::uint8_t{7}, std::uint8_t{12}, std::uint8_t{13},
                            std::uint8_t{0}, std::uint8_t{255}}) {
    putChar(screen, code);
  }
  endLine(screen);
  // The length 9 is given because the bytes include a zero, which would otherwise end the string.
  // Code 13 and the final endLine add two bytes each.
  EXPECT_EQ(screen.stream.bytes, std::string("P\a\f\r\n\0\xFF\r\n", 9));
  EXPECT_EQ(screen.stream.column, 0);
  EXPECT_TRUE(screen.cells == untouched.cells);
  EXPECT_EQ(screen.pendingBells, 0);
}

TEST(StreamOutput, ModelOperationsStillActOnTheScreen) {
  TextScreen screen = streamScreen();
  markLines(screen);
  // Colours, cursor and clearing do not look at `stream.active`: they act on the model as usual
  // and add no bytes to the stream.
  setColour(screen, 4, 1);
  locate(screen, 7, 9);
  EXPECT_EQ(cursorOf(screen), Position(7, 9));
  clearScreen(screen);
  EXPECT_EQ(cellAt(screen, 13, 13), (ScreenCell{32, 4, 1, false}));
  EXPECT_EQ(cursorOf(screen), Position(1, 1));
  EXPECT_EQ(screen.stream.bytes, "");
}

TEST(StreamOutput, EchoOperationsWriteTheCells) {
  TextScreen screen = streamScreen();
  markLines(screen);
  setColour(screen, 14, 1);
  screen.cursorLine = 24;
  screen.cursorColumn = 80;
  cellsGlyphAt(screen, 24, 80, 7);  // a glyph, not a bell
  cellsGlyphAt(screen, 25, 1, 13);  // a glyph, not a line end
  EXPECT_EQ(cellAt(screen, 24, 80), (ScreenCell{7, 14, 1, false}));
  EXPECT_EQ(cellAt(screen, 25, 1), (ScreenCell{13, 14, 1, false}));
  EXPECT_EQ(cursorOf(screen), Position(24, 80));  // the cursor stays
  cellsEndLine(screen);                           // scrolls the view
  EXPECT_EQ(cursorOf(screen), Position(24, 1));
  EXPECT_EQ(lineText(screen, 23), markedLine(24).substr(0, 79) + '\a');
  EXPECT_EQ(lineText(screen, 25), '\r' + markedLine(25).substr(1));
  // Unlike locate, placeCursor takes column 81.
  placeCursor(screen, 12, 81);
  EXPECT_EQ(cursorOf(screen), Position(12, 81));
  EXPECT_EQ(screen.pendingBells, 0);
  EXPECT_EQ(screen.stream.bytes, "");
}

TEST(StreamOutput, FittedTextIsPrintTextInOneStep) {
  const std::string lengths[] = {"", "a", std::string(33, 'b'), std::string(80, 'c'),
                                 std::string(100, 'd')};
  // The columns surround the limits of the texts: 33 codes fit from column 47, ending at 80, but
  // not from 48. Column 85 stands for a line that has already run past 80.
  for (int column : {0, 1, 33, 47, 48, 79, 80, 85}) {
    for (const std::string& text : lengths) {
      SCOPED_TRACE(::testing::Message() << text.size() << " codes from column " << column);
      TextScreen expected = streamScreen();
      expected.stream.column = column;
      // Bytes already waiting show that both forms append and do not replace.
      expected.stream.bytes = "before";
      TextScreen actual = expected;
      printText(expected, text, false);
      streamFittedText(actual, text);
      EXPECT_EQ(actual.stream.bytes, expected.stream.bytes);
      EXPECT_EQ(actual.stream.column, expected.stream.column);
      EXPECT_TRUE(actual.cells == expected.cells);
      EXPECT_EQ(cursorOf(actual), cursorOf(expected));
    }
  }
}

// The sink is a plain function pointer and can't capture anything, so it collects its bytes in
// this shared variable, which the test empties before use.
std::string sunk;
void sinkInto(std::string& bytes) {
  sunk += bytes;
  // Without this the stream would stay over the limit and the same bytes would be handed over
  // again after the next printing operation.
  bytes.clear();
}

TEST(StreamOutput, LargeStreamIsHandedToTheSink) {
  sunk.clear();
  TextScreen screen = streamScreen();
  screen.stream.sink = &sinkInto;
  std::string expected;
  // These 1000 lines of 62 bytes make 62000, which is still under the limit of 65536, so the sink
  // is not called yet.
  for (int i = 0; i < 1000; ++i) {
    printText(screen, digits(60), true);
    expected += digits(60) + "\r\n";
    ASSERT_LE(screen.stream.bytes.size(), STREAM_FLUSH_SIZE);
  }
  // The 3537th code brings the stream to 65537 bytes and causes the first hand-over; a second
  // follows 65537 codes later, leaving 926 bytes waiting.
  for (int i = 0; i < 70000; ++i) putChar(screen, 'p');
  expected += std::string(70000, 'p');
  EXPECT_FALSE(sunk.empty());
  EXPECT_LE(screen.stream.bytes.size(), STREAM_FLUSH_SIZE);
  // What was handed over, followed by what still waits, must be the whole output in order, with
  // nothing lost or doubled at a hand-over.
  EXPECT_EQ(sunk + screen.stream.bytes, expected);
}

TEST(StreamOutput, WithoutSinkBytesAccumulate) {
  TextScreen screen = streamScreen();
  // The 124000 bytes are well past the limit, but with a null sink none of them may be dropped.
  for (int i = 0; i < 2000; ++i) printText(screen, digits(60), true);
  EXPECT_EQ(screen.stream.bytes.size(), 2000u * 62u);
}

}  // namespace
}  // namespace sorvane
