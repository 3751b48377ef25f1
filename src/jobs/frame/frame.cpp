// The screen frame: title, notice line and the two rules.
#include "jobs/frame/frame.h"

#include <string_view>

#include "console/console.h"
#include "console/screen/text_screen.h"

namespace sorvane {
namespace {

constexpr std::string_view TITLE = "Sorvane (SORVANE (sor-vane))";
constexpr std::string_view NOTICE_LINE =
    "Encrypts and decrypts files with a password. Choose 1, 2 or 3.";

}  // namespace

void drawFrame() {
  TextScreen& screen = theScreen();
  setColour(screen, FRAME_FOREGROUND, SCREEN_BACKGROUND);
  clearScreen(screen);
  printText(screen, TITLE, true);
  printText(screen, NOTICE_LINE, true);
  printText(screen, horizontalRule(80), false);
  // From column 3, 76 characters end at column 78, which leaves two columns free at either end of
  // the 80-character rule's width.
  locate(screen, 24, 3);
  printText(screen, horizontalRule(76), false);
  setColour(screen, TEXT_FOREGROUND, SCREEN_BACKGROUND);
  // Set outright, so that the caller's text starts below the title block wherever printing the
  // lower rule left the cursor.
  locate(screen, 4, 1);
}

}  // namespace sorvane
