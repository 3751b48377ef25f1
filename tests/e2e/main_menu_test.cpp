// The program on a terminal: the frame and the main menu, the keys the menu
// ignores, and the orderly end with key 3.
#include <gtest/gtest.h>

#include <string>

#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

TEST(MainMenu, FrameAndMenuAreDrawnInTheirColoursOnTheAlternateScreen) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());

  const ScreenSnapshot shot = term.snapshot();
  EXPECT_TRUE(matchesScreen(shot, menuScreen()));
  EXPECT_TRUE(shot.altScreen) << "the menu is not on the alternate screen";
  EXPECT_FALSE(shot.cursorVisible) << "a cursor is shown while the menu polls\n" << shot.dump();
  EXPECT_EQ(term.bellCount(), 0);
}

struct IgnoredKeys {
  const char* name;
  std::string bytes;
};

class MenuIgnores : public ::testing::TestWithParam<IgnoredKeys> {};

// Keys other than 1, 2 and 3 are dropped: the screen stays exactly as it was,
// nothing sounds, the menu goes on polling and still ends on 3.
TEST_P(MenuIgnores, KeysOtherThanOneTwoThree) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();
  const int bells = term.bellCount();

  term.sendKeys(GetParam().bytes);
  ASSERT_TRUE(term.waitUntilIdle());

  const ScreenSnapshot after = term.snapshot();
  EXPECT_TRUE(after == before) << "before:\n" << before.dump() << "after:\n" << after.dump();
  EXPECT_EQ(term.bellCount(), bells);

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MenuIgnores,
    ::testing::Values(IgnoredKeys{"LowerCaseLetter", "a"}, IgnoredKeys{"CapitalLetter", "Q"},
                      IgnoredKeys{"OtherDigits", "0456789"}, IgnoredKeys{"Space", " "},
                      IgnoredKeys{"Enter", "\r"}, IgnoredKeys{"LineFeed", "\n"},
                      IgnoredKeys{"Tab", "\t"}, IgnoredKeys{"Backspace", "\x7f"},
                      IgnoredKeys{"LoneEsc", "\x1b"}, IgnoredKeys{"F1", "\x1bOP"},
                      IgnoredKeys{"F1Vt220", "\x1b[11~"}, IgnoredKeys{"F12", "\x1b[24~"},
                      IgnoredKeys{"ArrowUp", "\x1b[A"}, IgnoredKeys{"ArrowLeftSs3", "\x1bOD"},
                      IgnoredKeys{"PageDown", "\x1b[6~"}, IgnoredKeys{"AltX", "\x1bx"},
                      // Ctrl-C, Ctrl-Z and Ctrl-\ would signal a program left in
                      // cooked mode; Ctrl-S would stop its output.
                      IgnoredKeys{"CtrlC", "\x03"}, IgnoredKeys{"CtrlZ", "\x1a"},
                      IgnoredKeys{"CtrlBackslash", "\x1c"}, IgnoredKeys{"CtrlS", "\x13"},
                      IgnoredKeys{"CtrlQ", "\x11"}, IgnoredKeys{"NonAsciiCharacter", "\xc3\xa9"},
                      IgnoredKeys{"ManyAtOnce", "hello\r\x1b[B\x1b[6~\x03z"}),
    [](const ::testing::TestParamInfo<IgnoredKeys>& param) {
      return std::string(param.param.name);
    });

struct Ending {
  const char* name;
  std::string typedAhead;   // in the terminal before the program starts
  std::string typedAtMenu;  // typed once the menu is shown
};

class OrderlyEnd : public ::testing::TestWithParam<Ending> {};

// Key 3 leaves a blank light grey on black screen with the cursor at line 1,
// column 1, then gives the terminal back as it was and exits with status 0.
TEST_P(OrderlyEnd, KeyThreeEndsTheProgramAndGivesTheTerminalBack) {
  PtyOptions options;
  options.typedAhead = GetParam().typedAhead;
  PtySession term(options);
  if (!GetParam().typedAtMenu.empty()) {
    ASSERT_TRUE(waitForMenu(term));
    term.sendKeys(GetParam().typedAtMenu);
  }
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));

  ASSERT_TRUE(term.altScreenAtExit().has_value()) << "the alternate screen was never left\n"
                                                  << term.dump();
  const ScreenSnapshot& last = *term.altScreenAtExit();
  EXPECT_TRUE(matchesScreen(last, blankScreen(7, 0)));
  EXPECT_EQ(last.cursorLine, 1) << last.dump();
  EXPECT_EQ(last.cursorColumn, 1) << last.dump();

  EXPECT_FALSE(term.altScreenActive());
  EXPECT_TRUE(term.cursorVisible()) << "the cursor was left hidden";
  EXPECT_EQ(term.cursorShape(), CURSOR_BLOCK) << "the cursor shape was not given back";
  const termios now = term.terminalSettings();
  EXPECT_TRUE(sameSettings(now, term.initialSettings()))
      << "settings now:   " << describeSettings(now)
      << "\nsettings before: " << describeSettings(term.initialSettings());
}

INSTANTIATE_TEST_SUITE_P(Keys, OrderlyEnd,
                         ::testing::Values(Ending{"ThreeTypedAtTheMenu", "", "3"},
                                           Ending{"IgnoredKeysAndThreeInOneGo", "", "q\x1b[A\r3"},
                                           Ending{"ThreeTypedAhead", "3", ""},
                                           // The letter is dropped first, then 3 ends the program.
                                           Ending{"LetterAndThreeTypedAhead", "x3", ""}),
                         [](const ::testing::TestParamInfo<Ending>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace sorvane::e2e
