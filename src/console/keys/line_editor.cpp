// The line editor: the tables of keys, one operation per editing function,
// and the pending group of typed characters.
#include "console/keys/line_editor.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>

#include "password/menu_entry.h"
#include "wipe/wipe.h"

namespace sorvane {

namespace {

constexpr std::uint8_t BLANK = 32;
constexpr std::string_view TAB_BLANKS = "        ";  // the most one Tab types
static_assert(TAB_BLANKS.size() == ENTRY_TAB_STOP);

// --- changing the text -------------------------------------------------------

bool isWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void noteChange(EditEffect& effect, std::size_t index) {
  effect.firstChanged = std::min(effect.firstChanged, index);
}

void noteLength(const EditLine& line, EditEffect& effect) {
  effect.longestLength = std::max(effect.longestLength, line.text.size());
}

// Puts `bytes` at the cursor under the insert mode in force and moves the
// cursor past them; refuses them all with one bell when the text would grow
// past LINE_LIMIT. Over existing bytes with insert mode off only the bytes
// reaching past the end lengthen the text.
void typeBytes(EditLine& line, std::string_view bytes, EditEffect& effect) {
  if (bytes.empty()) return;
  std::string& text = line.text;
  const std::size_t newLength = line.insertMode ? text.size() + bytes.size()
                                                : std::max(text.size(), line.cursor + bytes.size());
  if (newLength > LINE_LIMIT) {
    ++effect.bells;
    return;
  }
  // The whole capacity is taken before the first byte, so that the buffer is
  // never moved and no copy of a password's bytes stays behind in freed memory.
  if (text.capacity() < LINE_LIMIT) text.reserve(LINE_LIMIT);
  noteLength(line, effect);
  noteChange(effect, line.cursor);
  if (line.insertMode) {
    text.insert(line.cursor, bytes);
  } else {
    text.replace(line.cursor, std::min(bytes.size(), text.size() - line.cursor), bytes);
  }
  line.cursor += bytes.size();
  noteLength(line, effect);
}

// Removes `count` bytes from `index`.
void eraseBytes(EditLine& line, std::size_t index, std::size_t count, EditEffect& effect) {
  noteLength(line, effect);
  noteChange(effect, index);
  line.text.erase(index, count);
}

// --- the editing functions, one each -----------------------------------------

void cursorLeft(EditLine& line, EditEffect&) {
  if (line.cursor > 0) --line.cursor;
}

// At the end of the text it types a blank instead.
void cursorRight(EditLine& line, EditEffect& effect) {
  if (line.cursor < line.text.size()) {
    ++line.cursor;
    return;
  }
  const char blank = static_cast<char>(BLANK);
  typeBytes(line, std::string_view(&blank, 1), effect);
}

void cursorToStart(EditLine& line, EditEffect&) {
  line.cursor = 0;
}

void cursorToEnd(EditLine& line, EditEffect&) {
  line.cursor = line.text.size();
}

// Back over non-word bytes, then over the word.
void wordLeft(EditLine& line, EditEffect&) {
  while (line.cursor > 0 && !isWordByte(line.text[line.cursor - 1])) --line.cursor;
  while (line.cursor > 0 && isWordByte(line.text[line.cursor - 1])) --line.cursor;
}

// Forward over the word, then over non-word bytes.
void wordRight(EditLine& line, EditEffect&) {
  while (line.cursor < line.text.size() && isWordByte(line.text[line.cursor])) ++line.cursor;
  while (line.cursor < line.text.size() && !isWordByte(line.text[line.cursor])) ++line.cursor;
}

void clearToEnd(EditLine& line, EditEffect& effect) {
  if (line.cursor < line.text.size()) {
    eraseBytes(line, line.cursor, line.text.size() - line.cursor, effect);
  }
}

void clearText(EditLine& line, EditEffect& effect) {
  if (!line.text.empty()) eraseBytes(line, 0, line.text.size(), effect);
  line.cursor = 0;
}

// Ctrl-J does nothing beyond switching insert mode off.
void nothingMore(EditLine&, EditEffect&) {}

// At the start of the text it removes the byte under the cursor instead.
void backspace(EditLine& line, EditEffect& effect) {
  if (line.cursor > 0) {
    --line.cursor;
    eraseBytes(line, line.cursor, 1, effect);
  } else if (!line.text.empty()) {
    eraseBytes(line, 0, 1, effect);
  }
}

void deleteAtCursor(EditLine& line, EditEffect& effect) {
  if (line.cursor < line.text.size()) eraseBytes(line, line.cursor, 1, effect);
}

void toggleInsertMode(EditLine& line, EditEffect&) {
  line.insertMode = !line.insertMode;
}

// Blanks up to the next tab stop, entered whole or not at all.
void tabToStop(EditLine& line, EditEffect& effect) {
  const std::size_t count = ENTRY_TAB_STOP - line.cursor % ENTRY_TAB_STOP;
  typeBytes(line, TAB_BLANKS.substr(0, count), effect);
}

// --- the tables of keys ------------------------------------------------------

constexpr std::uint8_t NONE = 0;

struct EditingKey {
  std::uint8_t control;   // the control character that gives the function, or NONE
  std::uint8_t scanCode;  // the key without a character that gives it, or NONE
  bool keepsInsertMode;   // false: insert mode is switched off before the function acts
  void (*function)(EditLine& line, EditEffect& effect);
};

// The editing keys: each function with the keys that give it.
constexpr EditingKey EDITING_KEYS[] = {
    {codeOf(KeyCode::Left), scan::LEFT, false, cursorLeft},
    {codeOf(KeyCode::Right), scan::RIGHT, false, cursorRight},
    {codeOf(KeyCode::Home), scan::HOME, false, cursorToStart},
    {codeOf(KeyCode::End), scan::END, false, cursorToEnd},
    {codeOf(KeyCode::WordLeft), scan::CTRL_LEFT, false, wordLeft},
    {codeOf(KeyCode::WordRight), scan::CTRL_RIGHT, false, wordRight},
    {codeOf(KeyCode::ClearToEnd), scan::CTRL_END, false, clearToEnd},
    {codeOf(KeyCode::Escape), NONE, false, clearText},
    {codeOf(KeyCode::ClearLine), NONE, false, clearText},
    {codeOf(KeyCode::LineFeed), NONE, false, nothingMore},
    {codeOf(KeyCode::Backspace), NONE, true, backspace},
    {NONE, scan::DELETE, true, deleteAtCursor},
    {codeOf(KeyCode::Insert), scan::INSERT, true, toggleInsertMode},  // toggles it
    {codeOf(KeyCode::Tab), NONE, true, tabToStop},
};

// Control characters that only sound the bell: Ctrl-G, L, ^ and _.
constexpr std::uint8_t BELL_CONTROLS[] = {7, 12, 30, 31};

struct ScanRange {
  std::uint8_t first;
  std::uint8_t last;
};

// Keys without a character that only sound the bell; every other one that
// has no editing function is ignored without a sound.
constexpr std::uint8_t CTRL_2 = 3;  // Ctrl-2 comes as character 0 with scan code 3
constexpr ScanRange BELL_SCANS[] = {
    {CTRL_2, CTRL_2},
    {scan::SHIFT_TAB, scan::SHIFT_TAB},
    {scan::UP, scan::UP},
    {scan::DOWN, scan::DOWN},
    {scan::PAGE_UP, scan::PAGE_UP},
    {scan::PAGE_DOWN, scan::PAGE_DOWN},
    {scan::CTRL_HOME, scan::CTRL_HOME},
    {scan::CTRL_PAGE_UP, scan::CTRL_PAGE_UP},
    {scan::CTRL_PAGE_DOWN, scan::CTRL_PAGE_DOWN},
    {16, 25},  // Alt with a letter: the letter keys' own scan codes, row by row
    {30, 38},
    {44, 50},
    {scan::ALT_1, scan::ALT_EQUALS},     // Alt with a digit, minus or equals
    {scan::SHIFT_F1, scan::ALT_F1 + 9},  // Shift, Ctrl or Alt with F1 to F10
    {scan::SHIFT_F11, scan::ALT_F12},    // ... and with F11 or F12
};

bool among(std::uint8_t value, std::span<const std::uint8_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

bool isBellScan(std::uint8_t scanCode) {
  return std::any_of(std::begin(BELL_SCANS), std::end(BELL_SCANS), [scanCode](ScanRange range) {
    return scanCode >= range.first && scanCode <= range.last;
  });
}

// The key's row in EDITING_KEYS, or nullptr.
const EditingKey* editingKeyOf(const Key& key) {
  const bool byControl = key.character != 0;
  const std::uint8_t wanted = byControl ? key.character : key.scanCode;
  if (wanted == NONE) return nullptr;
  for (const EditingKey& row : EDITING_KEYS) {
    if ((byControl ? row.control : row.scanCode) == wanted) return &row;
  }
  return nullptr;
}

// --- the pending group -------------------------------------------------------

// The byte a Typed key enters.
std::uint8_t typedByte(const Key& key) {
  return key.fromStream && key.character == 0 ? codeOf(KeyCode::ZeroByte) : key.character;
}

// Adds a typed character to the pending group (the caller enters the group
// before it would hold more than TYPE_AHEAD_GROUP).
void addPending(EditLine& line, std::uint8_t byte) {
  if (line.pending.capacity() < TYPE_AHEAD_GROUP) line.pending.reserve(TYPE_AHEAD_GROUP);
  line.pending.push_back(static_cast<char>(byte));
}

// Enters the pending group whole at the cursor, under the insert mode in
// force, or none of it with one bell when the text would grow past
// LINE_LIMIT. The group is empty afterwards either way.
void enterPending(EditLine& line, EditEffect& effect) {
  noteLength(line, effect);
  typeBytes(line, line.pending, effect);
  line.pending.clear();
}

// Carries out an editing key (the pending group entered first), its effect
// on the insert mode included.
void applyEditingKey(EditLine& line, const EditingKey& editing, EditEffect& effect) {
  noteLength(line, effect);
  if (!editing.keepsInsertMode) line.insertMode = false;
  editing.function(line, effect);
}

}  // namespace

KeyRole keyRole(const Key& key) {
  if (key.isBreak) return KeyRole::Break;
  const std::uint8_t character = key.character;
  if (key.fromStream) {
    // Redirected input: a line feed is ignored, and no byte is dropped as
    // the keyboard drops 253; a zero byte enters as 254.
    if (character == codeOf(KeyCode::LineFeed)) return KeyRole::Silent;
    if (character == 0 || character == codeOf(KeyCode::Ignored)) return KeyRole::Typed;
  }
  if (character == 0) {
    if (editingKeyOf(key) != nullptr) return KeyRole::Editing;
    return isBellScan(key.scanCode) ? KeyRole::Bell : KeyRole::Silent;
  }
  if (character == codeOf(KeyCode::Break)) return KeyRole::Break;
  if (character == codeOf(KeyCode::Enter)) return KeyRole::Enter;
  if (character == codeOf(KeyCode::Ignored)) return KeyRole::Silent;
  // The control characters entered as their own byte values: menu_entry.h.
  if (character >= BLANK || typedAsItself(character)) return KeyRole::Typed;
  if (editingKeyOf(key) != nullptr) return KeyRole::Editing;
  if (among(character, BELL_CONTROLS)) return KeyRole::Bell;
  return KeyRole::Silent;  // Ctrl-T
}

KeyRole feedKey(EditLine& line, const Key& key, bool moreWaiting, EditEffect& effect) {
  noteLength(line, effect);
  const KeyRole role = keyRole(key);
  if (role == KeyRole::Typed) {
    addPending(line, typedByte(key));
    if (!moreWaiting || line.pending.size() >= TYPE_AHEAD_GROUP) enterPending(line, effect);
    return role;
  }
  // Characters typed before this key take effect first, in the order typed.
  enterPending(line, effect);
  switch (role) {
    case KeyRole::Editing:
      applyEditingKey(line, *editingKeyOf(key), effect);
      break;
    case KeyRole::Bell:
      ++effect.bells;
      break;
    case KeyRole::Enter:
      line.insertMode = false;
      break;
    default:
      break;
  }
  return role;
}

void wipeEditLine(EditLine& line) {
  for (std::string* buffer : {&line.text, &line.pending}) {
    wipeSecret(buffer->data(), buffer->capacity());
    buffer->clear();
  }
  line.cursor = 0;
  line.insertMode = false;
}

}  // namespace sorvane
