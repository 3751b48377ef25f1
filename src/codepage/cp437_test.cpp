#include "codepage/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace sorvane {
namespace {

// Decodes one UTF-8 character; -1 when `text` is not exactly one valid character.
long decodeSingle(std::string_view text) {
  if (text.empty()) return -1;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return -1;
  long cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  return cp;
}

// The code point of the glyph for `code`, as its UTF-8 form gives it.
char32_t glyphCodePoint(std::uint8_t code) {
  return static_cast<char32_t>(decodeSingle(cp437Utf8(code)));
}

TEST(Cp437Test, WellKnownGlyphs) {
  struct Case {
    std::uint8_t code;
    char32_t codePoint;
    std::string_view utf8;
  };
  const Case cases[] = {
      {0, U' ', " "},
      {1, U'\u263A', "\u263A"},
      {2, U'\u263B', "\u263B"},
      {3, U'\u2665', "\u2665"},
      {7, U'\u2022', "\u2022"},
      {8, U'\u25D8', "\u25D8"},
      {9, U'\u25CB', "\u25CB"},
      {10, U'\u25D9', "\u25D9"},
      {13, U'\u266A', "\u266A"},
      {27, U'\u2190', "\u2190"},
      {32, U' ', " "},
      {65, U'A', "A"},
      {126, U'~', "~"},
      {127, U'\u2302', "\u2302"},
      {128, U'\u00C7', "\u00C7"},
      {130, U'\u00E9', "\u00E9"},
      {155, U'\u00A2', "\u00A2"},
      {158, U'\u20A7', "\u20A7"},
      {159, U'\u0192', "\u0192"},
      {169, U'\u2310', "\u2310"},
      {176, U'\u2591', "\u2591"},
      {179, U'\u2502', "\u2502"},
      {186, U'\u2551', "\u2551"},
      {196, U'\u2500', "\u2500"},
      {201, U'\u2554', "\u2554"},
      {205, U'\u2550', "\u2550"},
      {219, U'\u2588', "\u2588"},
      {223, U'\u2580', "\u2580"},
      {224, U'\u03B1', "\u03B1"},
      {225, U'\u00DF', "\u00DF"},
      {227, U'\u03C0', "\u03C0"},
      {230, U'\u00B5', "\u00B5"},
      {236, U'\u221E', "\u221E"},
      {240, U'\u2261', "\u2261"},
      {248, U'\u00B0', "\u00B0"},
      {250, U'\u00B7', "\u00B7"},
      {251, U'\u221A', "\u221A"},
      {253, U'\u00B2', "\u00B2"},
      {254, U'\u25A0', "\u25A0"},
      {255, U'\u00A0', "\u00A0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(glyphCodePoint(c.code), c.codePoint);
    EXPECT_EQ(cp437Utf8(c.code), c.utf8);
  }
}

TEST(Cp437Test, EveryUtf8FormIsOneCharacter) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const auto byte = static_cast<std::uint8_t>(code);
    EXPECT_GE(decodeSingle(cp437Utf8(byte)), 0);
  }
}

TEST(Cp437Test, ScreenNeverShowsAControlCharacter) {
  for (int code = 0; code < 256; ++code) {
    const char32_t cp = glyphCodePoint(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << code;
  }
}

TEST(Cp437Test, UpperHalfGlyphsAreDistinctAndRoundTrip) {
  std::set<char32_t> seen;
  for (int code = 128; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char32_t cp = glyphCodePoint(static_cast<std::uint8_t>(code));
    EXPECT_GE(cp, 0xA0u);
    EXPECT_TRUE(seen.insert(cp).second);
    EXPECT_EQ(cp437FromCodePoint(cp), static_cast<std::uint8_t>(code));
  }
}

TEST(Cp437Test, TypedCharacters) {
  struct Case {
    char32_t codePoint;
    std::optional<std::uint8_t> code;
  };
  const Case cases[] = {
      {U'\0', 0},       {U'\x1b', 27},    {U'a', 'a'},         {U'\x7f', 127},
      {U'\u00E9', 130}, {U'\u00A0', 255}, {U'\u2500', 196},    {U'\u03B1', 224},
      {U'\u0080', {}},  {U'\u009F', {}},  {U'\u00C0', {}},     {U'\u20AC', {}},
      {U'\u263A', {}},  {U'\u2302', {}},  {U'\U0001F600', {}}, {U'\U0010FFFF', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned long>(c.codePoint));
    EXPECT_EQ(cp437FromCodePoint(c.codePoint), c.code);
  }
}

// A text goes to UTF-8 as typing it would have made it: the accented letters
// of a name, and ASCII bytes, the control bytes among them, as themselves.
TEST(Cp437Test, TextsInUtf8) {
  struct Case {
    std::string text;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"plain/name.txt", "plain/name.txt"},
      {"caf\x82.txt", "caf\u00E9.txt"},
      {"\x9A\x8B\x94", "\u00DC\u00EF\u00F6"},
      {std::string("\x01\x7f\0", 3), std::string("\x01\x7f\0", 3)},
      {"\x80\xff", "\u00C7\u00A0"},
      {"\xc3\xa9", "\u251C\u2310"},  // bytes that would be UTF-8 are read as code page 437 too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(cp437TextUtf8(c.text), c.utf8);
  }
  std::string everyByte;
  for (int code = 0; code < 256; ++code) everyByte += static_cast<char>(code);
  EXPECT_TRUE(isUtf8(cp437TextUtf8(everyByte)));
}

TEST(Cp437Test, WellFormedUtf8) {
  struct Case {
    std::string bytes;
    bool wellFormed;
  };
  const Case cases[] = {
      {"", true},
      {"ascii \x01\x7f", true},
      {"caf\xc3\xa9", true},
      {"\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80", true},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},
      {"caf\x82", false},           // a code page 437 letter
      {"\x80", false},              // a continuation byte alone
      {"\xc3", false},              // cut short at the end
      {"\xc3x", false},             // cut short by another character
      {"\xe2\x94", false},          // three bytes cut short
      {"\xc0\xaf", false},          // overlong
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x9f\xbf", false},      // overlong
      {"\xf0\x8f\xbf\xbf", false},  // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(isUtf8(c.bytes), c.wellFormed);
  }
  for (int code = 0; code < 256; ++code) {
    EXPECT_TRUE(isUtf8(cp437Utf8(static_cast<std::uint8_t>(code)))) << code;
  }
}

// A password typed in a UTF-8 locale becomes the bytes the menu program's
// screen would have taken for it; bytes that are not UTF-8 stay as they are.
TEST(Cp437Test, ConvertsUtf8TextsToCodePage437) {
  struct Case {
    std::string text;
    std::string converted;  // when nothing is missing
    std::optional<char32_t> missing;
  };
  const Case cases[] = {
      {"", "", std::nullopt},
      {"plain ascii \x01\x7f", "plain ascii \x01\x7f", std::nullopt},
      {"caf\xc3\xa9", "caf\x82", std::nullopt},                    // é
      {"\xc3\x87\xc3\xbc\xc3\xa9", "\x80\x81\x82", std::nullopt},  // Çüé
      {"\xe2\x94\x80\xe2\x95\xac", "\xc4\xce", std::nullopt},      // ─ ╬
      {"\xce\xb1\xc3\x9f", "\xe0\xe1", std::nullopt},              // α ß
      {"\xc2\xa0\xe2\x96\xa0", "\xff\xfe", std::nullopt},          // no-break space, ■
      {"x\xe2\x82\xac", "", U'\u20AC'},                            // € is not there
      {"\xf0\x9f\x98\x80", "", U'\U0001F600'},                     // nor any emoji
      {"\xe2\x98\xba", "", U'\u263A'},       // the picture of code 1 is not a typed character
      {"caf\x82", "caf\x82", std::nullopt},  // code page 437 already
      {"\xc3\xa9\xff", "\xc3\xa9\xff", std::nullopt},  // not UTF-8 as a whole: taken as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    std::string text = c.text;
    const Cp437Conversion conversion = convertUtf8ToCp437(text);
    EXPECT_EQ(conversion.missing, c.missing);
    if (!c.missing) {
      EXPECT_EQ(text.substr(0, conversion.length), c.converted);
    }
  }
}

// Every glyph of the upper half comes back as its code.
TEST(Cp437Test, ConversionReversesTheUpperHalfGlyphs) {
  for (int code = 0x80; code < 256; ++code) {
    std::string text(cp437Utf8(static_cast<std::uint8_t>(code)));
    const Cp437Conversion conversion = convertUtf8ToCp437(text);
    ASSERT_FALSE(conversion.missing) << code;
    EXPECT_EQ(text.substr(0, conversion.length), std::string(1, static_cast<char>(code))) << code;
  }
}

}  // namespace
}  // namespace sorvane
