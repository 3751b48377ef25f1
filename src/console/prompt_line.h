// Prompted line input: the one way the program asks for text.
#pragma once

#include <string>
#include <string_view>

// LINE_LIMIT, the longest text an entry takes, comes with it.
#include "console/keys/line_editor.h"

namespace sorvane {

enum class EntryEcho {
  EchoVisible,  // the entry is shown while typed (file names)
  EchoHidden,   // nothing of the entry is shown (the password)
};

// Writes `prompt`, "? ", lets the user type one line and returns its text under
// the entry rule, asking again with "Redo from start" as often as needed. May
// end the program: a break (Ctrl-C), or the end of a redirected input.
//
// A hidden entry is a live secret from its first key on (registerSecret):
// what holds it here is registered while it does, and the text comes back in
// a buffer on the heap that stays registered, empty or not, until the caller
// wipes it (wipeSecret of its whole capacity).
std::string promptLine(std::string_view prompt, EntryEcho echo);

}  // namespace sorvane
