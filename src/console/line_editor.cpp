#include "console/line_editor.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace sorvane {

namespace {

constexpr std::uint8_t BLANK = 32;
constexpr std::string_view TAB_BLANKS = "        ";  // the most one Tab types
static_assert(TAB_BLANKS.size() == ENTRY_TAB_STOP);

bool among(std::uint8_t code, std::initializer_list<std::uint8_t> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Control characters that are entered as their own byte values.
bool isTypedControl(std::uint8_t code) {
  return among(code, {1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26});
}

// Control characters that edit the text (Enter and Ctrl-C apart).
bool isEditingControl(std::uint8_t code) {
  return among(code, {2, 5, 6, 8, 9, 10, 11, 14, 18, 21, 27, 28, 29});
}

// Scan codes of the keys with an editing function.
bool isEditingScan(std::uint8_t code) {
  return among(code, {scan::LEFT, scan::RIGHT, scan::HOME, scan::END, scan::CTRL_LEFT,
                      scan::CTRL_RIGHT, scan::CTRL_END, scan::DELETE, scan::INSERT});
}

// Scan codes of the keys without a character that sound the bell.
bool isBellScan(std::uint8_t code) {
  constexpr std::uint8_t CTRL_2 = 3;  // Ctrl-2 comes as character 0 with scan code 3
  if (among(code, {CTRL_2, scan::UP, scan::DOWN, scan::PAGE_UP, scan::PAGE_DOWN, scan::CTRL_HOME,
                   scan::CTRL_PAGE_UP, scan::CTRL_PAGE_DOWN, scan::SHIFT_TAB})) {
    return true;
  }
  // Alt with a letter: the letter keys' own scan codes, by keyboard row.
  if ((code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50)) {
    return true;
  }
  // Alt with a digit, minus or equals (120..131), Shift/Ctrl/Alt with F1..F10.
  if ((code >= scan::ALT_1 && code <= scan::ALT_EQUALS) ||
      (code >= scan::SHIFT_F1 && code < scan::ALT_F1 + 10)) {
    return true;
  }
  return code >= scan::SHIFT_F11 && code <= scan::ALT_F12;
}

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

// The key's function as a control character; scan codes map onto the control
// character of the same function.
std::uint8_t editingCode(const Key& key) {
  if (key.character != 0) return key.character;
  switch (key.scanCode) {
    case scan::LEFT:
      return 29;
    case scan::RIGHT:
      return 28;
    case scan::HOME:
      return 11;
    case scan::END:
      return 14;
    case scan::CTRL_LEFT:
      return 2;
    case scan::CTRL_RIGHT:
      return 6;
    case scan::CTRL_END:
      return 5;
    case scan::INSERT:
      return 18;
    default:
      return 0;  // Del, which has no control character
  }
}

}  // namespace

KeyRole keyRole(const Key& key) {
  if (key.isBreak) return KeyRole::Break;
  const std::uint8_t code = key.character;
  if (key.fromStream) {
    // Redirected input: 10 is ignored, and no byte is dropped as the
    // keyboard drops 253; a zero byte enters as 254.
    if (code == 10) return KeyRole::Silent;
    if (code == 0 || code == 253) return KeyRole::Typed;
  }
  if (code == 0) {
    if (isEditingScan(key.scanCode)) return KeyRole::Editing;
    return isBellScan(key.scanCode) ? KeyRole::Bell : KeyRole::Silent;
  }
  if (code == 3) return KeyRole::Break;
  if (code == 13) return KeyRole::Enter;
  if (code == 253) return KeyRole::Silent;
  if (code >= 32 || isTypedControl(code)) return KeyRole::Typed;
  if (isEditingControl(code)) return KeyRole::Editing;
  if (among(code, {7, 12, 30, 31})) return KeyRole::Bell;
  return KeyRole::Silent;  // Ctrl-T
}

std::uint8_t typedByte(const Key& key) {
  return key.fromStream && key.character == 0 ? std::uint8_t{254} : key.character;
}

void addPending(EditLine& line, std::uint8_t byte) {
  if (line.pending.capacity() < TYPE_AHEAD_GROUP) line.pending.reserve(TYPE_AHEAD_GROUP);
  line.pending.push_back(static_cast<char>(byte));
}

void enterPending(EditLine& line, EditEffect& effect) {
  noteLength(line, effect);
  typeBytes(line, line.pending, effect);
  line.pending.clear();
}

void applyEditingKey(EditLine& line, const Key& key, EditEffect& effect) {
  noteLength(line, effect);
  std::string& text = line.text;
  std::size_t& cursor = line.cursor;
  if (key.character == 0 && key.scanCode == scan::DELETE) {
    if (cursor < text.size()) eraseBytes(line, cursor, 1, effect);
    return;
  }
  const std::uint8_t code = editingCode(key);
  switch (code) {
    case 8:  // Backspace
      if (cursor > 0) {
        --cursor;
        eraseBytes(line, cursor, 1, effect);
      } else if (!text.empty()) {
        eraseBytes(line, 0, 1, effect);
      }
      return;
    case 9: {  // Tab
      const std::size_t count = ENTRY_TAB_STOP - cursor % ENTRY_TAB_STOP;
      typeBytes(line, TAB_BLANKS.substr(0, count), effect);
      return;
    }
    case 18:  // Ins
      line.insertMode = !line.insertMode;
      return;
    default:
      break;
  }
  // Every other editing key switches insert mode off before it acts.
  line.insertMode = false;
  switch (code) {
    case 29:  // Left
      if (cursor > 0) --cursor;
      break;
    case 28:  // Right; at the end it types a blank
      if (cursor < text.size()) {
        ++cursor;
      } else {
        const char blank = static_cast<char>(BLANK);
        typeBytes(line, std::string_view(&blank, 1), effect);
      }
      break;
    case 11:  // Home
      cursor = 0;
      break;
    case 14:  // End
      cursor = text.size();
      break;
    case 2:  // Ctrl-Left: back over non-word bytes, then over the word
      while (cursor > 0 && !isWordByte(text[cursor - 1])) --cursor;
      while (cursor > 0 && isWordByte(text[cursor - 1])) --cursor;
      break;
    case 6:  // Ctrl-Right: forward over the word, then over non-word bytes
      while (cursor < text.size() && isWordByte(text[cursor])) ++cursor;
      while (cursor < text.size() && !isWordByte(text[cursor])) ++cursor;
      break;
    case 5:  // Ctrl-End
      if (cursor < text.size()) eraseBytes(line, cursor, text.size() - cursor, effect);
      break;
    case 21:
    case 27:  // Esc, Ctrl-U
      if (!text.empty()) eraseBytes(line, 0, text.size(), effect);
      cursor = 0;
      break;
    default:  // Ctrl-J: nothing beyond the insert mode
      break;
  }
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
      applyEditingKey(line, key, effect);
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
    volatile char* bytes = buffer->data();
    for (std::size_t i = 0; i < buffer->capacity(); ++i) bytes[i] = 0;
    buffer->clear();
  }
  line.cursor = 0;
  line.insertMode = false;
}

}  // namespace sorvane
