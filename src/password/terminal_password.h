// The password asked on the controlling terminal, for the command form: the
// prompt on /dev/tty, echo off while the line is typed, the settings given
// back afterwards. Nothing of the menu's screen, raw mode or key queue.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sorvane {

enum class TerminalAnswer {
  Line,         // a line was read (possibly empty: Enter, or end of input)
  Failed,       // no terminal, or it failed: errorNumber says why
  Interrupted,  // a signal arrived while waiting; the settings are back
};

struct TerminalLine {
  TerminalAnswer answer = TerminalAnswer::Failed;
  std::size_t length = 0;  // bytes in the buffer, the line end not among them
  bool overlong = false;   // the line did not fit; what did fit is in the buffer
  int errorNumber = 0;
};

// Writes `prompt` on the controlling terminal and reads one line into
// `buffer` with echo off; a line end is written after it, as the typed one
// was not shown, and after an interrupted line. Job control is kept: Ctrl-Z
// (SIGTSTP), and SIGTTIN or SIGTTOU when the program reads or sets the
// terminal from the background, give the settings back and stop the program
// by that signal; once continued, the echo is taken off again and the prompt
// written anew. A program in the background so never changes the settings
// of the terminal that another process group holds. The bytes past the line that the buffer cannot
// hold are read and wiped. Signals are held back from the start and let in only while it waits for
// the line, which a handled one ends (Interrupted); `arrived` tells, once they are held back,
// whether one came before: then nothing is asked. So no signal is lost between the caller's last
// look and the wait.
TerminalLine askTerminalLine(std::string_view prompt, std::span<char> buffer, bool (*arrived)());

// Gives the terminal's settings back when askTerminalLine took the echo and
// has not yet returned: for an ending that cuts it short. Safe in a signal
// handler and in the end sequence.
void giveTerminalEchoBack();

}  // namespace sorvane
