// Key decoding. `pending` holds the bytes of one unfinished input unit, and
// its first byte tells which kind:
//   ESC ...      an escape sequence: ESC alone, ESC ESC (a meta prefix, as rxvt
//                sends for Alt with a cursor key), ESC [ ... (CSI), ESC O ... (SS3),
//                ESC and the introducer of a control string;
//   0xC2..0xF4   the lead byte of a UTF-8 character, with its continuation bytes;
//   0x80         a broken UTF-8 character, whose continuation bytes that
//                still follow are dropped with it.
// While a control string is open, `controlString` tells where in it the
// decoder stands; its text is not kept, so a string of any length costs nothing.
//
// Decisions that a terminal leaves open:
// - Input is taken as UTF-8. Bytes that are not valid UTF-8 (stray continuation
//   bytes, overlong forms, surrogates, 8-bit C1 controls other than the
//   introducers below) are dropped; a character without a code page 437 form
//   gives no key.
// - ESC followed by a letter, digit, '-' or '=' is Alt with that key; followed
//   by any other byte it is Esc, and the byte is then read as usual.
// - When ESCAPE_TIMEOUT passes in the middle of a unit: ESC gives Esc; ESC [
//   gives Esc and '['; ESC O gives Alt-O; a meta prefix gives Esc before the
//   rest is resolved the same way; a longer unfinished sequence, or an unfinished
//   UTF-8 character, gives nothing.
// - A byte that cannot continue the unit resolves the unit as on a timeout and
//   is then read as usual, so Ctrl-C or a new ESC is never lost inside a broken
//   sequence.
// - Well-formed sequences that name no PC key (mouse and focus reports, the
//   bracketed-paste markers, keypad 5, terminal replies) give nothing. A '$'
//   ends a CSI sequence only after a lone number (rxvt's Shift forms);
//   elsewhere it is an intermediate byte, as in a mode report ESC [ ? n ; m $ y.
// - Control strings, ESC P (DCS), ESC ] (OSC), ESC _ (APC), ESC ^ (PM) and
//   ESC X (SOS), are replies to queries and give nothing. Once a string's
//   text has begun, only these end it: ST (ESC \), BEL, CAN or SUB (read
//   afterwards as the keys Ctrl-X and Ctrl-Z), an ESC followed by anything
//   but a backslash (which begins a new sequence, a lone Esc at the timeout),
//   or CONTROL_STRING_TIMEOUT without a byte. The format effectors 8 to 13
//   belong to the text, as ECMA-48 allows, and the other C0 controls and DEL
//   are passed over as terminals pass them over: an Enter inside a reply is
//   never a key. The long timeout lets a reply split over a slow link, or its
//   ST arriving late, be taken whole; a silence of a second still gives back
//   the keyboard after a stray introducer. There is no length limit, since
//   the text is not kept and a long reply (a clipboard read back) would
//   otherwise spill out as keys.
// - ESC with an introducer and nothing after it within ESCAPE_TIMEOUT, or
//   with a first byte that no string's text begins with (a C0 control or
//   DEL), was typed by hand, Alt-Shift-P for ESC P: it gives the key it always
//   gave, Alt-P, Alt-X, or Esc and the character, after the same timeout as a
//   lone Esc. Replies come in one burst from the terminal, so one split right
//   after its introducer is read as typed, as any sequence split right after
//   its ESC is.
// - The C1 forms of the introducers (0x90, 0x9D, 0x9F, 0x9E, 0x98) open a
//   control string only where a unit begins. There they cannot be typed
//   characters: typed characters come as UTF-8, which no byte of 0x80..0xC1
//   begins. After a lead byte they are continuation bytes of a character (C3 9C
//   is U+00DC), never controls. For the same reason the C1 ST (0x9C) ends only
//   a string opened by a C1 byte: inside ESC ] ... it may be part of the
//   string's UTF-8 text. A C1 control in UTF-8 form (C2 90) is taken as a
//   character, as terminals take it, one without a code page 437 form. The
//   8-bit CSI (0x9B) begins, in the same places, a sequence read as its 7-bit
//   form ESC [ is; left unfinished it gives nothing, since no key sends 0x9B
//   alone.
// - CSI 1 ; N R is F3 with the modifiers of N, N = 1 (none) included, as for
//   the other letter keys. It is also what a cursor position report for row
//   1 looks like, but the program never asks for one; a report for any other
//   row, or a column past the modifiers, is no key.
// - F13 to F20 (sent by rxvt and the Linux console for Shift-F3 to Shift-F10,
//   where Shift-F1 and Shift-F2 arrive as F11 and F12) give Shift-F3 to Shift-F10.
// - With several modifiers held, Alt wins over Ctrl and Ctrl over Shift, as on
//   the PC keyboard.
#include "console/keys/key_decoder.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "codepage/cp437.h"

namespace sorvane {
namespace {

constexpr char ESC = '\x1b';
constexpr std::uint8_t BEL = 7;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
// What `pending` holds for a broken UTF-8 character; no lead byte is 0x80.
constexpr std::uint8_t BROKEN_CHARACTER = 0x80;
// A C1 control is the byte after ESC in its 7-bit form, plus 0x40.
constexpr std::uint8_t C1_OFFSET = 0x40;
constexpr std::uint8_t C1_ST = '\\' + C1_OFFSET;
constexpr std::uint8_t C1_CSI = '[' + C1_OFFSET;

// Key sequences are short; anything longer (terminal replies with many
// parameters) is consumed but never becomes a key.
constexpr std::size_t SEQUENCE_LIMIT = 24;

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// The scan codes of one key without a character, by modifier; 0 where the PC
// keyboard reports nothing.
struct PcKey {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr PcKey KEY_UP{scan::UP, scan::UP, scan::CTRL_UP, scan::ALT_UP};
constexpr PcKey KEY_DOWN{scan::DOWN, scan::DOWN, scan::CTRL_DOWN, scan::ALT_DOWN};
constexpr PcKey KEY_LEFT{scan::LEFT, scan::LEFT, scan::CTRL_LEFT, scan::ALT_LEFT};
constexpr PcKey KEY_RIGHT{scan::RIGHT, scan::RIGHT, scan::CTRL_RIGHT, scan::ALT_RIGHT};
constexpr PcKey KEY_HOME{scan::HOME, scan::HOME, scan::CTRL_HOME, scan::ALT_HOME};
constexpr PcKey KEY_END{scan::END, scan::END, scan::CTRL_END, scan::ALT_END};
constexpr PcKey KEY_PAGE_UP{scan::PAGE_UP, scan::PAGE_UP, scan::CTRL_PAGE_UP, scan::ALT_PAGE_UP};
constexpr PcKey KEY_PAGE_DOWN{scan::PAGE_DOWN, scan::PAGE_DOWN, scan::CTRL_PAGE_DOWN,
                              scan::ALT_PAGE_DOWN};
constexpr PcKey KEY_INSERT{scan::INSERT, scan::INSERT, scan::CTRL_INSERT, scan::ALT_INSERT};
constexpr PcKey KEY_DELETE{scan::DELETE, scan::DELETE, scan::CTRL_DELETE, scan::ALT_DELETE};
constexpr PcKey KEY_SHIFT_TAB{scan::SHIFT_TAB, scan::SHIFT_TAB, 0, 0};

// Function key n, 1 to 12.
constexpr PcKey functionKey(int n) {
  if (n <= 10) {
    const auto i = static_cast<std::uint8_t>(n - 1);
    return {static_cast<std::uint8_t>(scan::F1 + i), static_cast<std::uint8_t>(scan::SHIFT_F1 + i),
            static_cast<std::uint8_t>(scan::CTRL_F1 + i),
            static_cast<std::uint8_t>(scan::ALT_F1 + i)};
  }
  if (n == 11) return {scan::F11, scan::SHIFT_F11, scan::CTRL_F11, scan::ALT_F11};
  return {scan::F12, scan::SHIFT_F12, scan::CTRL_F12, scan::ALT_F12};
}

// The byte after ESC that opens a control string: DCS, OSC, APC, PM, SOS.
bool opensControlString(std::uint8_t byte) {
  return byte == 'P' || byte == ']' || byte == '_' || byte == '^' || byte == 'X';
}

// One C1 byte that opens a control string.
bool isC1StringIntroducer(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F &&
         opensControlString(static_cast<std::uint8_t>(byte - C1_OFFSET));
}

// A byte that may begin a control string's text: anything but the C0
// controls and DEL.
bool beginsStringText(std::uint8_t byte) {
  return byte >= 0x20 && byte != 0x7F;
}

void emitCharacter(std::vector<Key>& out, std::uint8_t character) {
  out.push_back(Key{.character = character});
}

void emitScan(std::vector<Key>& out, std::uint8_t scanCode) {
  if (scanCode != 0) out.push_back(Key{.scanCode = scanCode});
}

void emitPcKey(std::vector<Key>& out, const PcKey& key, Modifiers mods) {
  if (mods.alt) {
    emitScan(out, key.alt);
  } else if (mods.ctrl) {
    emitScan(out, key.ctrl);
  } else if (mods.shift) {
    emitScan(out, key.shift);
  } else {
    emitScan(out, key.plain);
  }
}

// The scan code of Alt with `byte`, or 0 when that combination has none.
std::uint8_t altScanCode(std::uint8_t byte) {
  static constexpr std::string_view LETTER_ROWS[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr std::uint8_t ROW_START[] = {16, 30, 44};
  std::uint8_t lower = byte;
  if (byte >= 'A' && byte <= 'Z') lower = static_cast<std::uint8_t>(byte - 'A' + 'a');
  for (std::size_t row = 0; row < 3; ++row) {
    const std::size_t at = LETTER_ROWS[row].find(static_cast<char>(lower));
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(ROW_START[row] + at);
  }
  if (byte >= '1' && byte <= '9') return static_cast<std::uint8_t>(scan::ALT_1 + (byte - '1'));
  if (byte == '0') return static_cast<std::uint8_t>(scan::ALT_1 + 9);
  if (byte == '-') return scan::ALT_MINUS;
  if (byte == '=') return scan::ALT_EQUALS;
  return 0;
}

// Adds the modifiers of an xterm modifier parameter, 1 + (1 Shift, 2 Alt,
// 4 Ctrl, 8 Meta), Meta counting as Alt. False when the parameter is out of range.
bool addXtermModifiers(Modifiers& mods, int parameter) {
  if (parameter < 1 || parameter > 16) return false;
  const int bits = parameter - 1;
  mods.shift = mods.shift || (bits & 1) != 0;
  mods.alt = mods.alt || (bits & 2) != 0 || (bits & 8) != 0;
  mods.ctrl = mods.ctrl || (bits & 4) != 0;
  return true;
}

struct Parameters {
  std::array<int, 4> values{};  // absent ones are 0
  std::size_t count = 0;
  bool plain = true;  // digits and ';' only: no private marker, sub-parameter or intermediate
};

Parameters parseParameters(std::string_view text) {
  Parameters params;
  if (text.empty()) return params;
  params.count = 1;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      int& value = params.values[params.count - 1];
      if (value < 10000) value = value * 10 + (c - '0');
    } else if (c == ';') {
      if (params.count == params.values.size()) {
        params.plain = false;
        return params;
      }
      ++params.count;
    } else {
      params.plain = false;
      return params;
    }
  }
  return params;
}

// Keys named by a number: CSI n ~ and rxvt's CSI n $, n ^, n @.
void emitNumberedKey(std::vector<Key>& out, int number, Modifiers mods) {
  switch (number) {
    case 1:
    case 7:
      return emitPcKey(out, KEY_HOME, mods);
    case 2:
      return emitPcKey(out, KEY_INSERT, mods);
    case 3:
      return emitPcKey(out, KEY_DELETE, mods);
    case 4:
    case 8:
      return emitPcKey(out, KEY_END, mods);
    case 5:
      return emitPcKey(out, KEY_PAGE_UP, mods);
    case 6:
      return emitPcKey(out, KEY_PAGE_DOWN, mods);
    default:
      break;
  }
  // F1 to F20 in the VT220 numbering, with its gaps at 16, 22, 27 and 30.
  static constexpr std::array<int, 20> F_NUMBERS = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                    23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (std::size_t i = 0; i < F_NUMBERS.size(); ++i) {
    if (F_NUMBERS[i] != number) continue;
    int n = static_cast<int>(i) + 1;
    if (n > 12) {
      n -= 10;  // F13 is Shift-F3
      mods.shift = true;
    }
    return emitPcKey(out, functionKey(n), mods);
  }
  // 200 and 201 (bracketed paste) and the rest name no key.
}

// Keys named by a final letter, shared by CSI and SS3 forms. False when the
// letter names no key of this kind.
bool emitLetterKey(std::vector<Key>& out, char final, Modifiers mods) {
  switch (final) {
    case 'A':
      emitPcKey(out, KEY_UP, mods);
      return true;
    case 'B':
      emitPcKey(out, KEY_DOWN, mods);
      return true;
    case 'C':
      emitPcKey(out, KEY_RIGHT, mods);
      return true;
    case 'D':
      emitPcKey(out, KEY_LEFT, mods);
      return true;
    case 'H':
      emitPcKey(out, KEY_HOME, mods);
      return true;
    case 'F':
      emitPcKey(out, KEY_END, mods);
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      emitPcKey(out, functionKey(final - 'P' + 1), mods);
      return true;
    default:
      return false;
  }
}

// A complete CSI sequence: `body` is what follows ESC [, final byte included.
void decodeCsi(std::vector<Key>& out, std::string_view body, Modifiers mods) {
  if (body.size() > SEQUENCE_LIMIT) return;
  if (body.size() == 2 && body[0] == '[') {  // Linux console F1 to F5
    if (body[1] >= 'A' && body[1] <= 'E') emitPcKey(out, functionKey(body[1] - 'A' + 1), mods);
    return;
  }
  const char final = body.back();
  const Parameters params = parseParameters(body.substr(0, body.size() - 1));
  if (!params.plain || params.count > 2) return;
  switch (final) {
    case '~':
      if (params.count >= 2 && !addXtermModifiers(mods, params.values[1])) return;
      return emitNumberedKey(out, params.values[0], mods);
    case '$':
      if (params.count != 1) return;
      mods.shift = true;
      return emitNumberedKey(out, params.values[0], mods);
    case '^':
      if (params.count != 1) return;
      mods.ctrl = true;
      return emitNumberedKey(out, params.values[0], mods);
    case '@':
      if (params.count != 1) return;
      mods.ctrl = true;
      mods.shift = true;
      return emitNumberedKey(out, params.values[0], mods);
    case 'a':
    case 'b':
    case 'c':
    case 'd': {  // rxvt Shift with an arrow
      static constexpr std::string_view ARROWS = "ABCD";
      if (params.count > 0) return;
      mods.shift = true;
      emitLetterKey(out, ARROWS[static_cast<std::size_t>(final - 'a')], mods);
      return;
    }
    default:
      break;
  }
  // Letter keys: CSI letter, or CSI 1 ; modifier letter. Any other first
  // parameter is a reply (CSI row ; column R is a cursor position, not F3).
  if (params.count > 2 || (params.count >= 1 && params.values[0] > 1)) return;
  if (params.count == 2 && !addXtermModifiers(mods, params.values[1])) return;
  if (final == 'Z') return emitPcKey(out, KEY_SHIFT_TAB, mods);
  emitLetterKey(out, final, mods);
}

// A complete SS3 sequence: `body` is what follows ESC O, final byte included.
void decodeSs3(std::vector<Key>& out, std::string_view body, Modifiers mods) {
  if (body.size() > SEQUENCE_LIMIT) return;
  const char final = body.back();
  const Parameters params = parseParameters(body.substr(0, body.size() - 1));
  if (!params.plain) return;
  // Older forms carry the modifier: ESC O 5 A, ESC O 1 ; 5 A.
  if (params.count > 2) return;
  if (params.count > 0 && !addXtermModifiers(mods, params.values[params.count - 1])) return;
  if (final >= 'a' && final <= 'd') {  // rxvt Ctrl with an arrow
    static constexpr std::string_view ARROWS = "ABCD";
    mods.ctrl = true;
    emitLetterKey(out, ARROWS[static_cast<std::size_t>(final - 'a')], mods);
    return;
  }
  // The keypad in application mode sends its characters as SS3 j to y.
  static constexpr std::string_view KEYPAD = "*+,-./0123456789";
  if (final >= 'j' && final <= 'y') {
    emitCharacter(out, static_cast<std::uint8_t>(KEYPAD[static_cast<std::size_t>(final - 'j')]));
    return;
  }
  if (final == 'M') return emitCharacter(out, 13);
  if (final == 'I') return emitCharacter(out, 9);
  if (final == 'X') return emitCharacter(out, '=');
  emitLetterKey(out, final, mods);
}

void startUnit(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out);

// ESC and `byte` typed as one key: Alt with a letter, digit, '-' or '=';
// otherwise Esc, and `byte` read as usual.
void escapedKey(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  if (const std::uint8_t alt = altScanCode(byte); alt != 0) {
    emitScan(out, alt);
  } else {
    emitCharacter(out, 27);
    startUnit(decoder, byte, out);
  }
}

void closeControlString(KeyDecoder& decoder) {
  decoder.pending.clear();
  decoder.controlString = ControlString::None;
  decoder.eightBit = false;
}

// Resolves what `pending` holds as when the escape timeout passes; see the top.
void resolvePending(KeyDecoder& decoder, std::vector<Key>& out) {
  decoder.idle = std::chrono::milliseconds{0};
  if (const ControlString part = decoder.controlString; part != ControlString::None) {
    const auto introducer = part == ControlString::Opened
                                ? static_cast<std::uint8_t>(decoder.pending[1])
                                : std::uint8_t{0};
    closeControlString(decoder);
    if (part == ControlString::Opened) escapedKey(decoder, introducer, out);
    if (part == ControlString::Escape) emitCharacter(out, 27);
    return;
  }
  std::string_view unit = decoder.pending;
  if (decoder.eightBit) {
    // An 8-bit CSI left unfinished: nothing of it was typed.
  } else if (!unit.empty() && unit[0] == ESC) {
    if (unit.size() >= 2 && unit[1] == ESC) {
      emitCharacter(out, 27);
      unit.remove_prefix(1);
    }
    if (unit.size() == 1) {
      emitCharacter(out, 27);
    } else if (unit == "\x1b[") {
      emitCharacter(out, 27);
      emitCharacter(out, '[');
    } else if (unit == "\x1bO") {
      emitScan(out, altScanCode('O'));
    }
  }
  decoder.pending.clear();
  decoder.idle = std::chrono::milliseconds{0};
}

// Ends the unit in `pending` as on a timeout and reads `byte` afresh.
void abortUnit(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  resolvePending(decoder, out);
  startUnit(decoder, byte, out);
}

// A byte that begins a unit.
void startUnit(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  decoder.eightBit = false;
  if (byte == 27) {
    decoder.pending.assign(1, ESC);
  } else if (byte == 0) {
    emitScan(out, 3);  // Ctrl-2
  } else if (byte == 127) {
    emitCharacter(out, 8);  // the Backspace key of most terminals
  } else if (byte < 0x80) {
    emitCharacter(out, byte);
  } else if (isC1StringIntroducer(byte)) {
    decoder.controlString = ControlString::Body;
    decoder.eightBit = true;
  } else if (byte == C1_CSI) {
    decoder.pending = "\x1b[";
    decoder.eightBit = true;
  } else if (utf8Lead(byte)) {
    decoder.pending.assign(1, static_cast<char>(byte));
  }
  // Other bytes cannot begin a UTF-8 character and are dropped.
}

bool isContinuationByte(std::uint8_t byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

void utf8Byte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  const auto lead = static_cast<std::uint8_t>(decoder.pending[0]);
  if (lead == BROKEN_CHARACTER) {
    if (isContinuationByte(byte)) return;
    decoder.pending.clear();
    startUnit(decoder, byte, out);
    return;
  }
  const Utf8Lead rule = *utf8Lead(lead);  // only a lead byte begins a character
  const std::size_t length = rule.length;
  std::uint8_t low = 0x80, high = 0xBF;
  if (decoder.pending.size() == 1) {
    low = rule.secondLow;
    high = rule.secondHigh;
  }
  if (byte < low || byte > high) {
    // The broken character is dropped. A continuation byte is part of it,
    // never a C1 control.
    decoder.pending.clear();
    if (isContinuationByte(byte)) {
      decoder.pending.assign(1, static_cast<char>(BROKEN_CHARACTER));
    } else {
      startUnit(decoder, byte, out);
    }
    return;
  }
  decoder.pending.push_back(static_cast<char>(byte));
  if (decoder.pending.size() < length) return;
  char32_t codePoint = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t i = 1; i < length; ++i) {
    codePoint = (codePoint << 6) | (static_cast<std::uint8_t>(decoder.pending[i]) & 0x3Fu);
  }
  decoder.pending.clear();
  if (const auto code = cp437FromCodePoint(codePoint)) emitCharacter(out, *code);
}

void escapeByte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  const bool meta = decoder.pending.size() >= 2 && decoder.pending[1] == ESC;
  const std::size_t start = meta ? 1 : 0;  // where the sequence proper begins
  const std::string_view unit = std::string_view(decoder.pending).substr(start);
  const Modifiers mods{.alt = meta};

  if (unit.size() == 1) {  // ESC, or the meta prefix ESC ESC
    if (byte == '[' || byte == 'O') {
      decoder.pending.push_back(static_cast<char>(byte));
    } else if (byte == 27 && !meta) {
      decoder.pending.push_back(ESC);
    } else if (meta) {
      emitCharacter(out, 27);  // the first ESC was the Esc key
      decoder.pending.assign(1, ESC);
      escapeByte(decoder, byte, out);
    } else if (opensControlString(byte)) {
      decoder.pending.push_back(static_cast<char>(byte));
      decoder.controlString = ControlString::Opened;
    } else {
      decoder.pending.clear();
      escapedKey(decoder, byte, out);
    }
    return;
  }

  // What follows ESC [ or ESC O. Read before `pending` changes.
  const std::string body(unit.substr(2));
  const auto keep = [&decoder](std::uint8_t b) {
    if (decoder.pending.size() <= SEQUENCE_LIMIT + 3)
      decoder.pending.push_back(static_cast<char>(b));
  };
  const auto finish = [&](auto decode) {
    keep(byte);
    const std::string complete = decoder.pending.substr(start + 2);
    decoder.pending.clear();
    decode(out, complete, mods);
  };

  if (unit[1] == 'O') {
    if (byte >= 0x30 && byte <= 0x3F) {
      keep(byte);
    } else if (byte >= 0x40 && byte <= 0x7E) {
      finish(decodeSs3);
    } else {
      abortUnit(decoder, byte, out);
    }
    return;
  }

  // CSI. An X10 mouse report, ESC [ M, carries three raw bytes.
  if (!body.empty() && body[0] == 'M') {
    decoder.pending.push_back(static_cast<char>(byte));
    if (body.size() == 3) decoder.pending.clear();
    return;
  }
  if (body == "[") {  // Linux console function keys: ESC [ [ letter
    if (byte >= 0x40 && byte <= 0x7E) {
      finish(decodeCsi);
    } else {
      abortUnit(decoder, byte, out);
    }
    return;
  }
  const bool intermediates = body.find_first_of(" !\"#$%&'()*+,-./") != std::string_view::npos;
  const bool loneNumber =
      !body.empty() && body.find_first_not_of("0123456789") == std::string::npos;
  if (body.empty() && (byte == '[' || byte == 'M')) {
    decoder.pending.push_back(static_cast<char>(byte));
  } else if (byte >= 0x30 && byte <= 0x3F && !intermediates) {
    keep(byte);
  } else if ((byte == '$' && loneNumber) || (byte >= 0x40 && byte <= 0x7E)) {
    finish(decodeCsi);
  } else if (byte >= 0x20 && byte <= 0x2F) {
    keep(byte);
  } else {
    abortUnit(decoder, byte, out);
  }
}

// A byte while a control string is open.
void controlStringByte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  switch (decoder.controlString) {
    case ControlString::Opened:
      if (beginsStringText(byte)) {
        decoder.pending.clear();
        decoder.controlString = ControlString::Body;
      } else {
        abortUnit(decoder, byte, out);  // the introducer was typed by hand
      }
      return;
    case ControlString::Body:
      if (byte == static_cast<std::uint8_t>(ESC)) {
        decoder.controlString = ControlString::Escape;
      } else if (byte == BEL || (byte == C1_ST && decoder.eightBit)) {
        closeControlString(decoder);
      } else if (byte == CAN || byte == SUB) {
        closeControlString(decoder);  // cancelled
        startUnit(decoder, byte, out);
      }
      return;
    case ControlString::Escape:
      closeControlString(decoder);
      if (byte == '\\') return;  // ST
      decoder.pending.assign(1, ESC);
      escapeByte(decoder, byte, out);
      return;
    case ControlString::None:
      return;
  }
}

}  // namespace

void feedByte(KeyDecoder& decoder, std::uint8_t byte, std::vector<Key>& out) {
  decoder.idle = std::chrono::milliseconds{0};
  if (decoder.controlString != ControlString::None) {
    controlStringByte(decoder, byte, out);
  } else if (decoder.pending.empty()) {
    startUnit(decoder, byte, out);
  } else if (decoder.pending[0] == ESC) {
    escapeByte(decoder, byte, out);
  } else {
    utf8Byte(decoder, byte, out);
  }
}

void feedIdle(KeyDecoder& decoder, std::chrono::milliseconds elapsed, std::vector<Key>& out) {
  if (!decoderPending(decoder)) {
    decoder.idle = std::chrono::milliseconds{0};
    return;
  }
  if (elapsed.count() > 0) decoder.idle += elapsed;
  if (decoder.idle >= decoderTimeout(decoder)) resolvePending(decoder, out);
}

std::chrono::milliseconds decoderTimeout(const KeyDecoder& decoder) {
  const bool inString = decoder.controlString == ControlString::Body ||
                        decoder.controlString == ControlString::Escape;
  return inString ? CONTROL_STRING_TIMEOUT : ESCAPE_TIMEOUT;
}

bool decoderPending(const KeyDecoder& decoder) {
  return !decoder.pending.empty() || decoder.controlString != ControlString::None;
}

std::string keyText(const Key& key) {
  if (key.character != 0) return std::string(1, static_cast<char>(key.character));
  return std::string{'\0', static_cast<char>(key.scanCode)};
}

}  // namespace sorvane
