/*
 * Translates between code page 437 bytes and Unicode through one table of 256 code points. For
 * display, a second table with each glyph already encoded in UTF-8 is built from it at compile
 * time, so a lookup only returns a view. The way back searches the upper half of the first table.
 * Converting a whole UTF-8 text checks it fully first, then decodes each character and writes its
 * one-byte code over the same buffer; the check and the decoder take character lengths from the
 * same lead byte rule.
 */
#include "codepage/cp437.h"

#include <array>
#include <cstddef>

namespace sorvane {
namespace {

// The glyph of every code as the PC screen draws it. The control codes 1 to 31
// and 127 show their pictures; 0 and 255 are blanks (255 is the no-break space).
constexpr std::array<char32_t, 256> GLYPHS = {
    // 0x00
    U'\u0020',
    U'\u263A',
    U'\u263B',
    U'\u2665',
    U'\u2666',
    U'\u2663',
    U'\u2660',
    U'\u2022',
    U'\u25D8',
    U'\u25CB',
    U'\u25D9',
    U'\u2642',
    U'\u2640',
    U'\u266A',
    U'\u266B',
    U'\u263C',
    // 0x10
    U'\u25BA',
    U'\u25C4',
    U'\u2195',
    U'\u203C',
    U'\u00B6',
    U'\u00A7',
    U'\u25AC',
    U'\u21A8',
    U'\u2191',
    U'\u2193',
    U'\u2192',
    U'\u2190',
    U'\u221F',
    U'\u2194',
    U'\u25B2',
    U'\u25BC',
    // 0x20 to 0x7E: ASCII
    U' ',
    U'!',
    U'"',
    U'#',
    U'$',
    U'%',
    U'&',
    U'\'',
    U'(',
    U')',
    U'*',
    U'+',
    U',',
    U'-',
    U'.',
    U'/',
    U'0',
    U'1',
    U'2',
    U'3',
    U'4',
    U'5',
    U'6',
    U'7',
    U'8',
    U'9',
    U':',
    U';',
    U'<',
    U'=',
    U'>',
    U'?',
    U'@',
    U'A',
    U'B',
    U'C',
    U'D',
    U'E',
    U'F',
    U'G',
    U'H',
    U'I',
    U'J',
    U'K',
    U'L',
    U'M',
    U'N',
    U'O',
    U'P',
    U'Q',
    U'R',
    U'S',
    U'T',
    U'U',
    U'V',
    U'W',
    U'X',
    U'Y',
    U'Z',
    U'[',
    U'\\',
    U']',
    U'^',
    U'_',
    U'`',
    U'a',
    U'b',
    U'c',
    U'd',
    U'e',
    U'f',
    U'g',
    U'h',
    U'i',
    U'j',
    U'k',
    U'l',
    U'm',
    U'n',
    U'o',
    U'p',
    U'q',
    U'r',
    U's',
    U't',
    U'u',
    U'v',
    U'w',
    U'x',
    U'y',
    U'z',
    U'{',
    U'|',
    U'}',
    U'~',
    // 0x7F
    U'\u2302',
    // 0x80
    U'\u00C7',
    U'\u00FC',
    U'\u00E9',
    U'\u00E2',
    U'\u00E4',
    U'\u00E0',
    U'\u00E5',
    U'\u00E7',
    U'\u00EA',
    U'\u00EB',
    U'\u00E8',
    U'\u00EF',
    U'\u00EE',
    U'\u00EC',
    U'\u00C4',
    U'\u00C5',
    // 0x90
    U'\u00C9',
    U'\u00E6',
    U'\u00C6',
    U'\u00F4',
    U'\u00F6',
    U'\u00F2',
    U'\u00FB',
    U'\u00F9',
    U'\u00FF',
    U'\u00D6',
    U'\u00DC',
    U'\u00A2',
    U'\u00A3',
    U'\u00A5',
    U'\u20A7',
    U'\u0192',
    // 0xA0
    U'\u00E1',
    U'\u00ED',
    U'\u00F3',
    U'\u00FA',
    U'\u00F1',
    U'\u00D1',
    U'\u00AA',
    U'\u00BA',
    U'\u00BF',
    U'\u2310',
    U'\u00AC',
    U'\u00BD',
    U'\u00BC',
    U'\u00A1',
    U'\u00AB',
    U'\u00BB',
    // 0xB0
    U'\u2591',
    U'\u2592',
    U'\u2593',
    U'\u2502',
    U'\u2524',
    U'\u2561',
    U'\u2562',
    U'\u2556',
    U'\u2555',
    U'\u2563',
    U'\u2551',
    U'\u2557',
    U'\u255D',
    U'\u255C',
    U'\u255B',
    U'\u2510',
    // 0xC0
    U'\u2514',
    U'\u2534',
    U'\u252C',
    U'\u251C',
    U'\u2500',
    U'\u253C',
    U'\u255E',
    U'\u255F',
    U'\u255A',
    U'\u2554',
    U'\u2569',
    U'\u2566',
    U'\u2560',
    U'\u2550',
    U'\u256C',
    U'\u2567',
    // 0xD0
    U'\u2568',
    U'\u2564',
    U'\u2565',
    U'\u2559',
    U'\u2558',
    U'\u2552',
    U'\u2553',
    U'\u256B',
    U'\u256A',
    U'\u2518',
    U'\u250C',
    U'\u2588',
    U'\u2584',
    U'\u258C',
    U'\u2590',
    U'\u2580',
    // 0xE0
    U'\u03B1',
    U'\u00DF',
    U'\u0393',
    U'\u03C0',
    U'\u03A3',
    U'\u03C3',
    U'\u00B5',
    U'\u03C4',
    U'\u03A6',
    U'\u0398',
    U'\u03A9',
    U'\u03B4',
    U'\u221E',
    U'\u03C6',
    U'\u03B5',
    U'\u2229',
    // 0xF0
    U'\u2261',
    U'\u00B1',
    U'\u2265',
    U'\u2264',
    U'\u2320',
    U'\u2321',
    U'\u00F7',
    U'\u2248',
    U'\u00B0',
    U'\u2219',
    U'\u00B7',
    U'\u221A',
    U'\u207F',
    U'\u00B2',
    U'\u25A0',
    U'\u00A0',
};

// One glyph in UTF-8: up to three bytes (every glyph lies in the basic plane)
// and a terminating zero.
struct Utf8Glyph {
  std::array<char, 4> bytes{};
  // Counts the encoded bytes, 1 to 3, without the terminating zero.
  std::size_t size = 0;
};

// The branches cover code points up to U+FFFF only; a larger one would need a fourth byte. U+2500
// takes the last branch and gives E2 94 80: the top four bits are 2, the middle six 0x14, the low
// six 0.
constexpr Utf8Glyph encodeUtf8(char32_t cp) {
  Utf8Glyph glyph;
  if (cp < 0x80) {
    glyph.bytes[0] = static_cast<char>(cp);
    glyph.size = 1;
  } else if (cp < 0x800) {
    glyph.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    glyph.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    glyph.size = 2;
  } else {
    glyph.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    glyph.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    glyph.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    glyph.size = 3;
  }
  return glyph;
}

constexpr std::array<Utf8Glyph, 256> makeUtf8Table() {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = encodeUtf8(GLYPHS[i]);
  return table;
}

constexpr std::array<Utf8Glyph, 256> UTF8_GLYPHS = makeUtf8Table();

}  // namespace

// The view points into a constant table that lives as long as the program, so callers may keep it.
// A byte index cannot run past the 256 entries.
std::string_view cp437Utf8(std::uint8_t code) {
  const Utf8Glyph& glyph = UTF8_GLYPHS[code];
  return {glyph.bytes.data(), glyph.size};
}

// Only the ASCII range and the glyphs of the upper half are typed characters;
// the pictures of the control codes (U+263A and so on) are not.
std::optional<std::uint8_t> cp437FromCodePoint(char32_t codePoint) {
  // Answered before any search, so control codes and 127 come back as themselves and not through
  // their pictures in the table.
  if (codePoint < 0x80) return static_cast<std::uint8_t>(codePoint);
  // Starting at 0x80 keeps U+2302, the glyph of 127, from being found. The upper half holds no
  // glyph twice, so the first match is the only one.
  for (std::size_t code = 0x80; code < GLYPHS.size(); ++code) {
    if (GLYPHS[code] == codePoint) return static_cast<std::uint8_t>(code);
  }
  return std::nullopt;
}

std::string cp437TextUtf8(std::string_view text) {
  std::string utf8;
  // Exact for pure ASCII; each upper-half byte takes two or three bytes, so the string may still
  // grow.
  utf8.reserve(text.size());
  for (char c : text) {
    // A plain char may be signed, and 0x82 would then be negative and pass the ASCII test below.
    const auto code = static_cast<std::uint8_t>(c);
    if (code < 0x80) {
      utf8 += c;
    } else {
      utf8 += cp437Utf8(code);
    }
  }
  return utf8;
}

std::optional<Utf8Lead> utf8Lead(std::uint8_t lead) {
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return Utf8Lead{2};
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which fits in two
    // bytes; after 0xED one above 0x9F would reach the surrogates from U+D800.
    return Utf8Lead{3, static_cast<std::uint8_t>(lead == 0xE0 ? 0xA0 : 0x80),
                    static_cast<std::uint8_t>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After 0xF0 a second byte below 0x90 would stay under U+10000; after 0xF4 one above 0x8F
    // would pass U+10FFFF.
    return Utf8Lead{4, static_cast<std::uint8_t>(lead == 0xF0 ? 0x90 : 0x80),
                    static_cast<std::uint8_t>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return std::nullopt;
}

bool isUtf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    const std::optional<Utf8Lead> rule = utf8Lead(lead);
    // The length test comes before any later byte is read, so a character cut short at the end is
    // refused without reading past it.
    if (!rule || bytes.size() - at < rule->length) return false;
    std::uint8_t low = rule->secondLow;
    std::uint8_t high = rule->secondHigh;
    for (std::size_t next = 1; next < rule->length; ++next) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + next]);
      if (byte < low || byte > high) return false;
      // The narrowed range holds for the second byte only; later ones may be any continuation
      // byte.
      low = 0x80;
      high = 0xBF;
    }
    at += rule->length;
  }
  return true;
}

Cp437Conversion convertUtf8ToCp437(std::span<char> text) {
  const std::string_view view(text.data(), text.size());
  if (!isUtf8(view)) return {text.size()};
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    std::size_t length = 1;
    char32_t codePoint = lead;
    if (lead >= 0x80) {
      // Well-formed: the lead byte gives the length, the rest six bits each.
      length = utf8Lead(lead)->length;
      // The mask keeps the lead's payload: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2
      // 94 80 starts as 2, becomes 0x94, then 0x2500.
      codePoint = lead & (0x7FU >> length);
      for (std::size_t next = 1; next < length; ++next) {
        codePoint = codePoint << 6 | (static_cast<std::uint8_t>(text[at + next]) & 0x3FU);
      }
    }
    const std::optional<std::uint8_t> code = cp437FromCodePoint(codePoint);
    // By now the characters before this one are already overwritten, so the buffer is part
    // converted; the length returned counts those codes.
    if (!code) return {written, codePoint};
    // Each character read takes at least one byte and writes exactly one, so the write position
    // never passes the read position and no unread byte is lost.
    text[written++] = static_cast<char>(*code);
    at += length;
  }
  return {written};
}

}  // namespace sorvane
