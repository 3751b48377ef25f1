// Prompted line input: the one way the program asks for text.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

enum class EntryEcho {
  EchoVisible,  // the entry is shown while typed (file names)
  EchoHidden,   // nothing of the entry is shown (the password)
};

// Writes `prompt`, "? ", lets the user type one line and returns its text under
// the entry rule, asking again with "Redo from start" as often as needed. May
// end the program: a break (Ctrl-C), or the end of a redirected input.
std::string promptLine(std::string_view prompt, EntryEcho echo);

}  // namespace sorvane
