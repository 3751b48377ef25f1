// Arbitrary key sequences into the line editor. Each key is three bytes:
// character, scan code, and flags (bit 0: from a redirected input, bit 1:
// another key waiting). The text never exceeds the limit, the cursor stays
// within it, and the insert mode follows the editing keys' rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "console/keys/line_editor.h"

using namespace sorvane;

namespace {

enum class InsertRule { Off, Unchanged, Toggled };

// The insert mode an editing key leaves, from the table of editing keys.
InsertRule insertRule(const Key& key) {
  if (key.character == 0) {
    switch (key.scanCode) {
      case scan::INSERT:
        return InsertRule::Toggled;
      case scan::DELETE:
        return InsertRule::Unchanged;
      default:
        return InsertRule::Off;
    }
  }
  switch (static_cast<KeyCode>(key.character)) {
    case KeyCode::Insert:
      return InsertRule::Toggled;
    case KeyCode::Backspace:
    case KeyCode::Tab:
      return InsertRule::Unchanged;
    default:
      return InsertRule::Off;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EditLine line;
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    Key key;
    key.character = data[i];
    key.scanCode = key.character == 0 ? data[i + 1] : 0;
    key.fromStream = (data[i + 2] & 1) != 0;
    bool moreWaiting = (data[i + 2] & 2) != 0;
    bool insertBefore = line.insertMode;
    std::size_t pendingBefore = line.pending.size();
    EditEffect effect;
    effect.longestLength = line.text.size();
    KeyRole role = feedKey(line, key, moreWaiting, effect);

    if (line.text.size() > LINE_LIMIT) std::abort();
    if (line.cursor > line.text.size()) std::abort();
    if (line.pending.size() > TYPE_AHEAD_GROUP) std::abort();
    if (!moreWaiting && !line.pending.empty()) std::abort();
    if (role != KeyRole::Typed && !line.pending.empty()) std::abort();
    if (effect.bells < 0 || effect.bells > 2) std::abort();
    switch (role) {
      case KeyRole::Enter:
        if (line.insertMode) std::abort();
        break;
      case KeyRole::Editing:
        switch (insertRule(key)) {
          case InsertRule::Off:
            if (line.insertMode) std::abort();
            break;
          case InsertRule::Unchanged:
            if (line.insertMode != insertBefore) std::abort();
            break;
          case InsertRule::Toggled:
            if (line.insertMode == insertBefore) std::abort();
            break;
        }
        break;
      case KeyRole::Typed:
        if (line.insertMode != insertBefore) std::abort();
        if (moreWaiting && pendingBefore + 1 < TYPE_AHEAD_GROUP &&
            line.pending.size() != pendingBefore + 1) {
          std::abort();
        }
        break;
      case KeyRole::Bell:
      case KeyRole::Silent:
      case KeyRole::Break:
        if (line.insertMode != insertBefore) std::abort();
        break;
    }
    if (role == KeyRole::Enter || role == KeyRole::Break) line = EditLine{};
  }
  wipeEditLine(line);
  return 0;
}
