// Code page 437, the character set of every text the program holds, and its
// meeting with Unicode: the glyphs the screen shows, the characters a
// terminal types, and the UTF-8 form of a text for the file system. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane {

// The UTF-8 form of the glyph for `code` (0 to 255), as the PC screen shows it:
// 0 and 255 are blanks, 1 is U+263A, 196 is U+2500, and so on.
std::string_view cp437Utf8(std::uint8_t code);

// The code page 437 byte for a typed Unicode character, when it has one.
// Code points below 128 map to themselves.
std::optional<std::uint8_t> cp437FromCodePoint(char32_t codePoint);

// A code page 437 text in UTF-8, the reverse of typing it: bytes below 128
// stay themselves (a control byte is not its picture), the others become
// their glyphs.
std::string cp437TextUtf8(std::string_view text);

// What a UTF-8 lead byte (0xC2 to 0xF4) asks of the bytes after it: how many
// bytes its character takes, and the range its second byte must lie in, which
// rules out overlong forms, surrogates and code points past U+10FFFF. Later
// bytes are continuation bytes, 0x80 to 0xBF. None for any other byte.
struct Utf8Lead {
  std::size_t length = 0;  // 2 to 4
  std::uint8_t secondLow = 0x80;
  std::uint8_t secondHigh = 0xBF;
};
std::optional<Utf8Lead> utf8Lead(std::uint8_t lead);

// Whether `bytes` are well-formed UTF-8: shortest forms only, no surrogates,
// nothing past U+10FFFF.
bool isUtf8(std::string_view bytes);

// Converts well-formed UTF-8 to code page 437 where it stands (a text only
// gets shorter) and gives its new length, or the first character that code
// page 437 lacks. A text that is not well-formed UTF-8 is left as it is: its
// bytes are already code page 437. The bytes past the new length, and the
// whole text after a refusal, are left to the caller, who wipes them when
// they are secret.
struct Cp437Conversion {
  std::size_t length = 0;
  std::optional<char32_t> missing{};  // the character refused
};
Cp437Conversion convertUtf8ToCp437(std::span<char> text);

}  // namespace sorvane
