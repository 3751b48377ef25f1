// The line editor of prompted input: a state record and one small operation
// per key, so that tests feed keys without a terminal.
#pragma once

#include <cstddef>
#include <string>

#include "console/key_decoder.h"

namespace sorvane {

inline constexpr std::size_t LINE_LIMIT = 255;       // longest text of an entry
inline constexpr std::size_t TYPE_AHEAD_GROUP = 16;  // typed characters entered together
inline constexpr std::size_t ENTRY_TAB_STOP = 8;     // tab stops, counted from the text's start

struct EditLine {
  std::string text;          // the bytes typed so far, at most LINE_LIMIT
  std::size_t cursor = 0;    // 0 (before the first byte) to text.size()
  bool insertMode = false;   // off at the start of every entry
  std::string pending;       // typed characters not yet entered, at most TYPE_AHEAD_GROUP
};

// What carrying out a key did, for the echo and the bell.
struct EditEffect {
  int bells = 0;
  // The first byte index whose display may have changed; text.size() or more
  // when only the cursor moved. Set to the smallest index over the key.
  std::size_t firstChanged = static_cast<std::size_t>(-1);
  std::size_t longestLength = 0;  // the longest the text was during the key (to blank a tail)
};

enum class KeyRole {
  Typed,    // a character that enters the text (through the pending group)
  Editing,  // an editing key of the table
  Enter,    // ends the entry
  Break,    // Ctrl-C or Ctrl-Break
  Bell,     // does nothing but sound the bell
  Silent,   // does nothing at all
};

// The role of a key in the editor.
KeyRole keyRole(const Key& key);

// The byte a Typed key enters.
std::uint8_t typedByte(const Key& key);

// Adds a typed character to the pending group.
void addPending(EditLine& line, std::uint8_t byte);

// Enters the pending group whole, or none of it with one bell when the text
// would grow past LINE_LIMIT.
void enterPending(EditLine& line, EditEffect& effect);

// Carries out an editing key (the pending group must be entered first).
void applyEditingKey(EditLine& line, const Key& key, EditEffect& effect);

// Feeds one key as the editor does: typed characters go to the pending group,
// which is entered when `moreWaiting` is false or it is full; any other key
// enters the group first. Returns the key's role; Enter and Break leave the
// rest to the caller (Enter switches insert mode off).
KeyRole feedKey(EditLine& line, const Key& key, bool moreWaiting, EditEffect& effect);

// Overwrites the line's bytes (a password's) before the record goes away.
void wipeEditLine(EditLine& line);

}  // namespace sorvane
