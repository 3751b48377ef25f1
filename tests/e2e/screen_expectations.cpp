/*
 * Builds expected 80 x 25 screens and compares them with what the terminal shows. A screen starts
 * as uniform blanks, and text is laid over it cell by cell, so a later placement replaces an
 * earlier one: the frame goes over the blanks and the menu over the frame. The comparison reports
 * differing cells with their colours, and the waiting functions repeat it on fresh snapshots until
 * it succeeds or the wait gives up.
 */
#include "e2e/screen_expectations.h"

#include <cstdio>

namespace sorvane::e2e {

namespace {

std::string describeCell(const CellView& cell) {
  std::string out;
  if (cell.character == ANY_CHARACTER) {
    out = "any character";
  } else {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cell.character));
    out = buffer;
    // Only printable ASCII is also shown as itself: 'A' gives "U+0041 'A'", while the rule
    // character stays "U+2500", as it would not fit in a char.
    if (cell.character >= 32 && cell.character < 127) {
      out += " '" + std::string(1, static_cast<char>(cell.character)) + "'";
    }
  }
  out += " " + std::to_string(cell.foreground) + " on " + std::to_string(cell.background);
  if (cell.blink) out += " blinking";
  return out;
}

}  // namespace

ExpectedScreen blankScreen(int foreground, int background) {
  ExpectedScreen screen;
  for (CellView& cell : screen.cells) cell = CellView{U' ', foreground, background, false};
  return screen;
}

void placeText(ExpectedScreen& screen, int line, int column, std::u32string_view text,
               int foreground, int background) {
  for (const char32_t c : text) {
    screen.at(line, column++) = CellView{c, foreground, background, false};
  }
}

std::string trimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string padded(std::string_view text) {
  std::string line(text);
  line.resize(80, ' ');
  return line;
}

ExpectedScreen frameScreen() {
  ExpectedScreen screen = blankScreen(11, 1);
  placeText(screen, 1, 1, TITLE, 11, 1);
  // The notice line's wording is the program's own; only its colours are fixed.
  for (int column = 1; column <= 80; ++column) screen.at(2, column).character = ANY_CHARACTER;
  placeText(screen, 3, 1, std::u32string(80, RULE), 11, 1);
  // Covers columns 3 to 78, so two blank cells remain at either end.
  placeText(screen, 24, 3, std::u32string(76, RULE), 11, 1);
  return screen;
}

ExpectedScreen menuScreen() {
  ExpectedScreen screen = frameScreen();
  // The leading blanks belong to the text because a blank's foreground is compared too: they are 7
  // on 1, while the cells after the text keep the frame's 11 on 1.
  placeText(screen, 4, 1, U"   Menu:", 7, 1);
  placeText(screen, 5, 1, U"   1) Encrypt a file", 7, 1);
  placeText(screen, 6, 1, U"   2) Decrypt a file", 7, 1);
  placeText(screen, 7, 1, U"   3) Exit", 7, 1);
  placeText(screen, 8, 1, U"   Selection:", 7, 1);
  return screen;
}

::testing::AssertionResult matchesScreen(const ScreenSnapshot& shot,
                                         const ExpectedScreen& expected) {
  if (shot.lines != 25 || shot.columns != 80) {
    return ::testing::AssertionFailure() << "the terminal is not 80 x 25\n" << shot.dump();
  }
  std::string differences;
  int count = 0;
  for (int line = 1; line <= 25; ++line) {
    for (int column = 1; column <= 80; ++column) {
      CellView want = expected.cells[static_cast<std::size_t>((line - 1) * 80 + (column - 1))];
      const CellView& got = shot.cell(line, column);
      // Taking over the shown character leaves colours and blinking to decide the comparison.
      if (want.character == ANY_CHARACTER) want.character = got.character;
      if (got == want) continue;
      // Counting goes on past the twelve cells described, so the message gives the full total.
      if (++count <= 12) {
        differences += "  line " + std::to_string(line) + " column " + std::to_string(column) +
                       ": expected " + describeCell(want) + ", shown " + describeCell(got) + "\n";
      }
    }
  }
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << count << " cells differ:\n" << differences << shot.dump();
}

::testing::AssertionResult waitForScreen(PtySession& term, const ExpectedScreen& expected,
                                         std::string_view what,
                                         std::chrono::milliseconds deadline) {
  if (term.waitFor([&] { return bool(matchesScreen(term.snapshot(), expected)); }, what,
                   deadline)) {
    return ::testing::AssertionSuccess();
  }
  // Tells a program that ended early from one that runs but shows something else.
  const std::string state = term.exitStatus()
                                ? "the program ended with " + term.exitStatus()->describe()
                                : "the program still runs";
  return ::testing::AssertionFailure() << "gave up waiting for " << what << " (" << state << "); "
                                       << matchesScreen(term.snapshot(), expected).message();
}

::testing::AssertionResult waitForMenu(PtySession& term, std::chrono::milliseconds deadline) {
  return waitForScreen(term, menuScreen(), "the frame and the main menu", deadline);
}

}  // namespace sorvane::e2e
