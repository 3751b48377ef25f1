// Turns the bytes a terminal sends into PC keys: typed characters, and keys
// without a character as their PC keyboard scan codes.
//
// A pure state machine: bytes go in with `feedByte`, the passing of time with
// `feedIdle`, keys come out. It knows the sequences of xterm, VT220, rxvt, the
// Linux console and tmux/screen. A lone Esc becomes a key once ESCAPE_TIMEOUT
// has passed without a following byte. The terminal's replies to queries (of
// this program or any other) are no keys: control strings and report
// sequences are taken in whole and give nothing. A control string that has
// begun waits up to CONTROL_STRING_TIMEOUT for its next byte, so that a reply
// split over a slow link is still taken whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace sorvane {

inline constexpr std::chrono::milliseconds ESCAPE_TIMEOUT{50};
inline constexpr std::chrono::milliseconds CONTROL_STRING_TIMEOUT{1000};

// One key of the key queue.
struct Key {
  std::uint8_t character = 0;  // 1 to 255; 0 for a key without a character (and Ctrl-2)
  std::uint8_t scanCode = 0;   // PC scan code of a key without a character
  bool isBreak = false;        // Ctrl-Break
  bool fromStream = false;     // a byte of redirected standard input, taken literally
  friend bool operator==(const Key&, const Key&) = default;
};

// Common PC scan codes of keys without a character.
namespace scan {
inline constexpr std::uint8_t SHIFT_TAB = 15;
inline constexpr std::uint8_t F1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t HOME = 71, UP = 72, PAGE_UP = 73, LEFT = 75, RIGHT = 77;
inline constexpr std::uint8_t END = 79, DOWN = 80, PAGE_DOWN = 81, INSERT = 82, DELETE = 83;
inline constexpr std::uint8_t SHIFT_F1 = 84, CTRL_F1 = 94, ALT_F1 = 104;  // ..F10 at +9
inline constexpr std::uint8_t CTRL_LEFT = 115, CTRL_RIGHT = 116, CTRL_END = 117;
inline constexpr std::uint8_t CTRL_PAGE_DOWN = 118, CTRL_HOME = 119;
inline constexpr std::uint8_t ALT_1 = 120;  // Alt-1..Alt-0 are 120..129
inline constexpr std::uint8_t ALT_MINUS = 130, ALT_EQUALS = 131, CTRL_PAGE_UP = 132;
inline constexpr std::uint8_t F11 = 133, F12 = 134, SHIFT_F11 = 135, SHIFT_F12 = 136;
inline constexpr std::uint8_t CTRL_F11 = 137, CTRL_F12 = 138, ALT_F11 = 139, ALT_F12 = 140;
inline constexpr std::uint8_t CTRL_UP = 141, CTRL_DOWN = 145, CTRL_INSERT = 146, CTRL_DELETE = 147;
inline constexpr std::uint8_t ALT_HOME = 151, ALT_UP = 152, ALT_PAGE_UP = 153, ALT_LEFT = 155;
inline constexpr std::uint8_t ALT_RIGHT = 157, ALT_END = 159, ALT_DOWN = 160, ALT_PAGE_DOWN = 161;
inline constexpr std::uint8_t ALT_INSERT = 162, ALT_DELETE = 163;
}  // namespace scan

// Where the decoder stands in a control string (DCS, OSC, APC, PM or SOS),
// whose bytes are passed over and never kept.
enum class ControlString : std::uint8_t {
  None,
  Opened,  // ESC and the introducer only, in `pending`: typed by hand, a key
  Body,    // past the introducer
  Escape,  // an ESC inside it: a backslash after it ends the string (ST)
};

struct KeyDecoder {
  std::string pending;  // bytes of an escape sequence or UTF-8 character not yet complete
  std::chrono::milliseconds idle{0};  // time since the last byte while something is pending
  ControlString controlString = ControlString::None;
  // The unit was opened by a C1 byte (a control string, whose C1 ST then ends
  // it too, or a CSI sequence, which gives nothing when it is left unfinished).
  bool eightBit = false;
};

// Feeds one byte; completed keys are appended to `out`.
void feedByte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out);

// Tells the decoder that `elapsed` has passed with no byte. A lone Esc (or an
// unfinished sequence) is resolved once the idle time reaches decoderTimeout.
void feedIdle(KeyDecoder& decoder, std::chrono::milliseconds elapsed, std::vector<Key>& out);

// The silence after which what is pending now is resolved: CONTROL_STRING_TIMEOUT
// inside a control string, ESCAPE_TIMEOUT otherwise.
std::chrono::milliseconds decoderTimeout(const KeyDecoder& decoder);

// True while bytes are held back waiting for the rest of a sequence, or a
// control string is open.
bool decoderPending(const KeyDecoder& decoder);

// pollKey's text for a key: one character, or code 0 and the scan code.
std::string keyText(const Key& key);

}  // namespace sorvane
