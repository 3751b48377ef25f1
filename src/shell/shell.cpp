// Start-up, the main menu and the orderly end.
#include "shell/shell.h"

#include <unistd.h>

#include <string_view>

#include "console/console.h"
#include "console/screen/text_screen.h"
#include "ending/end_sequence.h"
#include "files/file_service.h"
#include "jobs/cipher_jobs.h"
#include "jobs/frame/frame.h"

namespace sorvane {
namespace {

constexpr std::string_view MENU_LINES[] = {
    "   Menu:",
    "   1) Encrypt a file",
    "   2) Decrypt a file",
    "   3) Exit",
};
constexpr std::string_view SELECTION = "   Selection:";

// The failure report and the key-wait line are printed at the cursor; a CR LF
// pair is one line end, as everywhere else on the screen.
void writeEndText(std::string_view bytes) {
  TextScreen& screen = theScreen();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      endLine(screen);
      ++i;
    } else {
      putChar(screen, static_cast<std::uint8_t>(bytes[i]));
    }
  }
  refreshTerminal();
}

bool bothStreamsAreConsole() {
  return inputIsConsole() && outputIsConsole();
}

}  // namespace

void startUp() {
  takeOverConsole(STDIN_FILENO, STDOUT_FILENO);
  EndActions actions;
  actions.closeFiles = closeAllFiles;
  actions.writeText = writeEndText;
  actions.discardKeys = discardQueuedKeys;
  actions.consoleInteractive = bothStreamsAreConsole;
  actions.awaitKey = awaitEndKey;
  actions.releaseConsole = releaseConsole;
  actions.streamFailed = standardStreamFailed;
  setEndActions(actions);
}

void runMainMenu() {
  TextScreen& screen = theScreen();
  for (;;) {
    drawFrame();
    for (std::string_view line : MENU_LINES) printText(screen, line, true);
    printText(screen, SELECTION, false);
    for (;;) {
      std::string key = pollKey();
      if (key.empty()) {
        // Nothing queued: block until input arrives rather than spin.
        awaitKeyInput();
        continue;
      }
      if (key == "1") {
        runEncryptionJob();
        break;
      }
      if (key == "2") {
        runDecryptionJob();
        break;
      }
      if (key == "3") {
        setColour(screen, TEXT_FOREGROUND, LEFT_BACKGROUND);
        clearScreen(screen);
        endProgram();
      }
    }
  }
}

void endProgram() {
  runOrderlyEnd();
}

}  // namespace sorvane
