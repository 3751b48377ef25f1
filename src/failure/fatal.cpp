#include "failure/fatal.h"

#include <algorithm>
#include <cstdlib>

#include "ending/end_sequence.h"

namespace sorvane {
namespace {

FatalHook fatalHook = nullptr;
BreakHook breakHook = nullptr;

// Appends `piece` to the report, as far as it has room.
void appendToReport(FailureReport& report, std::string_view piece) {
  const std::size_t room = report.bytes.size() - report.length;
  const std::size_t taken = std::min(room, piece.size());
  piece.copy(report.bytes.data() + report.length, taken);
  report.length += taken;
}

void appendHexWord(FailureReport& report, std::uint16_t value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  char digits[4];
  for (int i = 0; i < 4; ++i) digits[i] = DIGITS[(value >> (12 - 4 * i)) & 0xF];
  appendToReport(report, std::string_view(digits, 4));
}

// The end sequence with the key wait, after a failure or a break: files first,
// then the wait, then the terminal, then the exit.
[[noreturn]] void endWithKeyWait(int status, int replayLines) {
  const EndActions& actions = registeredEndActions();
  if (actions.closeFiles != nullptr) actions.closeFiles();
  bool interactive = actions.consoleInteractive != nullptr && actions.consoleInteractive();
  if (interactive) {
    writeAtCursor("\r\nHit any key to return to system");
    replayLines += 2;
    if (actions.awaitKey != nullptr) actions.awaitKey();
    writeAtCursor("\r\n");
  }
  if (actions.releaseConsole != nullptr) actions.releaseConsole(replayLines);
  exitAfterEnd(status);
}

}  // namespace

FailureReport failureReportText(std::string_view text, FailureSite site) {
  FailureReport report;
  appendToReport(report, "\r\n");
  // The line end after the site always fits: the text gives way.
  appendToReport(report, text.substr(0, std::min(text.size(), FAILURE_TEXT_LIMIT)));
  appendToReport(report, " in module ");
  appendToReport(report, MODULE_NAME);
  appendToReport(report, " at address ");
  appendHexWord(report, site.segment);
  appendToReport(report, ":");
  appendHexWord(report, site.offset);
  appendToReport(report, "\r\n");
  return report;
}

void raiseFatal(std::string_view text, FailureSite site) {
  if (fatalHook != nullptr) fatalHook(text, site);
  if (!beginEnding()) endInsideEnding(EXIT_AFTER_FAILURE);  // a failure inside the end sequence
  releaseEndReserve();
  const FailureReport report = failureReportText(text, site);
  writeAtCursor(report.view());
  endWithKeyWait(EXIT_AFTER_FAILURE, 2);
}

void breakProgram() {
  if (breakHook != nullptr) breakHook();
  if (!beginEnding()) endInsideEnding(EXIT_AFTER_BREAK);
  releaseEndReserve();
  const EndActions& actions = registeredEndActions();
  if (actions.discardKeys != nullptr) actions.discardKeys();
  writeAtCursor("*Break*");
  endWithKeyWait(EXIT_AFTER_BREAK, 1);
}

void raiseStartupFatal(std::string_view text) {
  setEndActions({});
  for (std::string_view piece : {std::string_view("\r\n"), text, std::string_view("\r\n")}) {
    writeAtCursor(piece);
  }
  std::_Exit(EXIT_AFTER_FAILURE);
}

void setFatalHook(FatalHook hook) {
  fatalHook = hook;
}
void setBreakHook(BreakHook hook) {
  breakHook = hook;
}

}  // namespace sorvane
