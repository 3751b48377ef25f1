// Code page 437 glyphs as Unicode, both ways.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvane {

// The UTF-8 form of the glyph for `code` (0 to 255), as the PC screen shows it:
// 0 and 255 are blanks, 1 is U+263A, 196 is U+2500, and so on.
std::string_view cp437Utf8(std::uint8_t code);

// The Unicode code point of the glyph for `code`.
char32_t cp437CodePoint(std::uint8_t code);

// The code page 437 byte for a typed Unicode character, when it has one.
// Code points below 128 map to themselves.
std::optional<std::uint8_t> cp437FromCodePoint(char32_t codePoint);

}  // namespace sorvane
