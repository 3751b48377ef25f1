// Expected screens, built cell by cell and compared with what the terminal
// shows: the frame every screen of the program begins with, the main menu, and
// texts placed on them; and single lines as shown, for comparing them as text.
//
//   ExpectedScreen expected = menuScreen();
//   placeText(expected, 9, 1, U"   Input File", 7, 1);
//   EXPECT_TRUE(matchesScreen(term.snapshot(), expected));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/pty_harness.h"

namespace sorvane::e2e {

// A cell's character that any character matches (its colours still count).
inline constexpr char32_t ANY_CHARACTER = 0;

// 25 x 80 expected cells, line by line from line 1.
struct ExpectedScreen {
  std::vector<CellView> cells = std::vector<CellView>(80 * 25);
  CellView& at(int line, int column) {
    return cells.at(static_cast<std::size_t>((line - 1) * 80 + (column - 1)));
  }
};

inline constexpr std::u32string_view TITLE = U"Sorvane (SORVANE (sor-vane))";
inline constexpr char32_t RULE = U'\u2500';

// Every cell a blank in `foreground` on `background`.
ExpectedScreen blankScreen(int foreground, int background);
// Writes `text` from (line, column) in the given colours, no wrapping.
void placeText(ExpectedScreen& screen, int line, int column, std::u32string_view text,
               int foreground, int background);
// The frame as drawn from a cleared screen: title, notice line (any text),
// upper rule, lower rule on line 24, all in 11 on 1.
ExpectedScreen frameScreen();
// The frame with the five menu lines in 7 on 1.
ExpectedScreen menuScreen();

// A line as shown, without its trailing blanks.
std::string trimmed(std::string line);
// `text` with blanks up to column 80 (cut there when longer): a whole line as
// shown.
std::string padded(std::string_view text);

// Compares an 80 x 25 snapshot with `expected`, naming the first differences.
::testing::AssertionResult matchesScreen(const ScreenSnapshot& shot,
                                         const ExpectedScreen& expected);

// Receives output until the terminal shows `expected`; on failure names the
// cells that still differ.
::testing::AssertionResult waitForScreen(PtySession& term, const ExpectedScreen& expected,
                                         std::string_view what,
                                         std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
// The same for the frame with the main menu.
::testing::AssertionResult waitForMenu(PtySession& term,
                                       std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

}  // namespace sorvane::e2e
