// The line editor of prompted input: a state record and one small operation
// per key, so that tests feed keys without a terminal.
//
// The text of an entry may be a password: every operation here keeps its bytes
// inside the buffers the record reserved on first use (no reallocation leaves
// a copy behind), and `wipeEditLine` overwrites those buffers whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/keys/key_decoder.h"

namespace sorvane {

inline constexpr std::size_t LINE_LIMIT = 255;       // longest text of an entry
inline constexpr std::size_t TYPE_AHEAD_GROUP = 16;  // typed characters entered together
inline constexpr std::size_t ENTRY_TAB_STOP = 8;     // tab stops, counted from the text's start

// Character codes of the keys the editor acts on, named by what they do, and
// the two codes special to typed entry. Keys without a character that have
// an editing function act as the control character of the same function.
enum class KeyCode : std::uint8_t {
  WordLeft = 2,    // Ctrl-B, as Ctrl-Left
  Break = 3,       // Ctrl-C
  ClearToEnd = 5,  // Ctrl-E, as Ctrl-End
  WordRight = 6,   // Ctrl-F, as Ctrl-Right
  Backspace = 8,   // Ctrl-H
  Tab = 9,         // Ctrl-I
  LineFeed = 10,   // Ctrl-J, which Ctrl-Enter gives
  Home = 11,       // Ctrl-K, as Home
  Enter = 13,
  End = 14,        // Ctrl-N, as End
  Insert = 18,     // Ctrl-R, as Ins
  ClearLine = 21,  // Ctrl-U
  Escape = 27,
  Right = 28,      // Ctrl-\ and the Right arrow
  Left = 29,       // Ctrl-] and the Left arrow
  Ignored = 253,   // dropped when typed; entered when redirected input holds it
  ZeroByte = 254,  // what a zero byte of redirected input enters
};

// The byte of a named key code.
constexpr std::uint8_t codeOf(KeyCode key) {
  return static_cast<std::uint8_t>(key);
}

struct EditLine {
  std::string text;         // the bytes typed so far, at most LINE_LIMIT
  std::size_t cursor = 0;   // 0 (before the first byte) to text.size()
  bool insertMode = false;  // off at the start of every entry
  std::string pending;      // typed characters not yet entered, at most TYPE_AHEAD_GROUP
};

// What carrying out a key did, for the echo and the bell. Start each key with
// a fresh EditEffect; the operations only ever add bells, lower firstChanged
// and raise longestLength.
struct EditEffect {
  int bells = 0;  // how often the bell sounds for this key
  // The first byte index whose display may have changed: the echo rewrites
  // from there to the end of the text. It stays at its initial maximum (or at
  // least at text.size()) when only the cursor or the insert mode changed.
  std::size_t firstChanged = static_cast<std::size_t>(-1);
  // The longest the text was during the key, its length before the key
  // included: the echo blanks the positions from text.size() up to this.
  std::size_t longestLength = 0;
};

enum class KeyRole {
  Typed,    // a character that enters the text (through the pending group)
  Editing,  // an editing key of the table
  Enter,    // ends the entry
  Break,    // Ctrl-C or Ctrl-Break
  Bell,     // does nothing but sound the bell
  Silent,   // does nothing at all
};

// The role of a key in the editor. A key from redirected input (fromStream)
// acts as the key with its byte's code, except that every byte the keyboard
// would ignore is typed (253 included, 0 as 254) and byte 10 is ignored.
KeyRole keyRole(const Key& key);

// Feeds one key as the editor does. Typed characters go to the pending group,
// which is entered when `moreWaiting` (another key is already queued) is false
// or when it is full; any other key enters the group first, then acts: an
// editing key edits, a bell key counts one bell, Enter switches insert mode
// off. With `moreWaiting` false nothing is left pending. Returns the key's
// role; on Enter the line is finished, on Break the caller ends the program.
KeyRole feedKey(EditLine& line, const Key& key, bool moreWaiting, EditEffect& effect);

// Overwrites every byte of the line's buffers (a password's), unregistering
// them as live secrets, then empties the record as a new entry starts.
void wipeEditLine(EditLine& line);

}  // namespace sorvane
