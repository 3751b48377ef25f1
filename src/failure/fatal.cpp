#include "failure/fatal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace sorvane {
namespace {

EndActions endActions;
FatalHook fatalHook = nullptr;
BreakHook breakHook = nullptr;
bool ending = false;

void writeText(std::string_view bytes) {
  if (endActions.writeText != nullptr) {
    endActions.writeText(bytes);
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void hexWord(std::string& out, std::uint16_t value) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out += DIGITS[(value >> shift) & 0xF];
}

// The end sequence with the key wait, after a failure or a break: files first,
// then the wait, then the terminal, then the exit.
[[noreturn]] void endWithKeyWait(int status, int replayLines) {
  if (endActions.closeFiles != nullptr) endActions.closeFiles();
  bool interactive = endActions.consoleInteractive != nullptr && endActions.consoleInteractive();
  if (interactive) {
    writeText("\r\nHit any key to return to system");
    replayLines += 2;
    if (endActions.awaitKey != nullptr) endActions.awaitKey();
    writeText("\r\n");
  }
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(replayLines);
  std::_Exit(status);
}

}  // namespace

std::string failureReport(std::string_view text, FailureSite site) {
  std::string report = "\r\n";
  report += text;
  report += " in module ";
  report += MODULE_NAME;
  report += " at address ";
  hexWord(report, site.segment);
  report += ':';
  hexWord(report, site.offset);
  report += "\r\n";
  return report;
}

void raiseFatal(std::string_view text, FailureSite site) {
  if (fatalHook != nullptr) fatalHook(text, site);
  if (ending) std::_Exit(EXIT_AFTER_FAILURE);  // a failure inside the end sequence itself
  ending = true;
  writeText(failureReport(text, site));
  endWithKeyWait(EXIT_AFTER_FAILURE, 2);
}

void breakProgram() {
  if (breakHook != nullptr) breakHook();
  if (ending) std::_Exit(EXIT_AFTER_BREAK);
  ending = true;
  if (endActions.discardKeys != nullptr) endActions.discardKeys();
  writeText("*Break*");
  endWithKeyWait(EXIT_AFTER_BREAK, 1);
}

void runOrderlyEnd() {
  if (ending) std::_Exit(EXIT_ORDERLY);
  ending = true;
  if (endActions.closeFiles != nullptr) endActions.closeFiles();
  if (endActions.releaseConsole != nullptr) endActions.releaseConsole(0);
  std::_Exit(EXIT_ORDERLY);
}

void raiseStartupFatal(std::string_view text) {
  std::string report = "\r\n";
  report += text;
  report += "\r\n";
  EndActions none;
  endActions = none;
  writeText(report);
  std::_Exit(EXIT_AFTER_FAILURE);
}

void setEndActions(const EndActions& actions) {
  endActions = actions;
}
void setFatalHook(FatalHook hook) {
  fatalHook = hook;
}
void setBreakHook(BreakHook hook) {
  breakHook = hook;
}

}  // namespace sorvane
