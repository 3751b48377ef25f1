#include <new>

#include "console/console.h"
#include "failure/fatal.h"
#include "shell/shell.h"

int main() {
  try {
    sorvane::startUp();
  } catch (const std::bad_alloc&) {
    // Too little memory for the program's own data, before the frame is
    // drawn: the terminal is given back (if it was taken) before the report.
    sorvane::releaseConsole(0);
    sorvane::raiseStartupFatal("Out of memory");
  }
  sorvane::runMainMenu();
}
