/*
 * Checks the pure steps that turn a first line, as read, into a password or a refusal; no file,
 * descriptor or terminal is opened. Lines go through a hand-filled buffer into finishPassword,
 * which rewrites that buffer in place, so the tests look at both the verdict and the bytes left
 * behind. The refusal texts are tested apart from it, from checks built by hand. The last test
 * covers the wipe that an owner does after use.
 */
#include "cli/password_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace sorvane {
namespace {

// Leaves the buffer as readFirstLine would: the bytes that fit, and the flag only when at least
// one more came. With a limit of 4 * 255 + 1 = 1021, a line of 1021 bytes is not overlong and one
// of 1022 is.
PasswordBuffer bufferOf(const std::string& line) {
  PasswordBuffer buffer;
  buffer.length = std::min(line.size(), buffer.bytes.size());
  std::copy_n(line.begin(), buffer.length, buffer.bytes.begin());
  buffer.overlong = line.size() > buffer.bytes.size();
  return buffer;
}

// std::string's own count constructor repeats a single char, and the characters repeated here take
// two or three bytes each.
std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// The first line as read (its LF gone) becomes the code page 437 password.
TEST(PasswordSourceTest, FinishesTheFirstLine) {
  struct Case {
    std::string line;
    PasswordVerdict verdict;
    std::string password;  // when accepted
    char32_t missing;      // when a character is missing
  };
  using enum PasswordVerdict;
  // The limit of 255 counts converted bytes, not those read: 255 three-byte characters and a CR
  // are 766 bytes read and still pass, while 256 two-byte ones fail. The two long runs of 'k'
  // reach TooLong by different ways: 256 bytes fit the buffer and fail after conversion, 1022 set
  // the overlong flag and are refused before it. The line with a NUL gives its length, since a
  // plain literal would end there.
  const Case cases[] = {
      {"secret", Accepted, "secret", 0},
      {"secret\r", Accepted, "secret", 0},
      {"sec\rret", NotAtMenu, "", 0},  // only a CR at the end is the line end's
      {"secret\r\r", NotAtMenu, "", 0},
      {" blanks kept ", Accepted, " blanks kept ", 0},
      {"", Empty, "", 0},
      {"\r", Empty, "", 0},
      {"x", Accepted, "x", 0},
      {std::string(255, 'k'), Accepted, std::string(255, 'k'), 0},
      {std::string(255, 'k') + "\r", Accepted, std::string(255, 'k'), 0},
      {std::string(256, 'k'), TooLong, "", 0},
      {repeated("\xc3\xa9", 255), Accepted, std::string(255, '\x82'), 0},
      {repeated("\xc3\xa9", 256), TooLong, "", 0},
      {repeated("\xe2\x94\x80", 255) + "\r", Accepted, std::string(255, '\xc4'), 0},
      {std::string(PASSWORD_LINE_LIMIT + 1, 'k'), TooLong, "", 0},  // read no further
      {"caf\x82", Accepted, "caf\x82", 0},
      // Only what the menu's password prompt can take: no byte its keys
      // cannot type, and no text its entry rule cannot yield.
      {std::string("a\0b", 3), NotAtMenu, "", 0},
      {"tab\there", NotAtMenu, "", 0},
      {"back\bspace", NotAtMenu, "", 0},
      {"\x1b[A", NotAtMenu, "", 0},
      {"del\x7f", NotAtMenu, "", 0},
      {"\xc2\xb2", NotAtMenu, "", 0},  // U+00B2, the byte the keyboard drops
      {"\"quoted\"", NotAtMenu, "", 0},
      {"a\"b,c", NotAtMenu, "", 0},
      {"a\"b", Accepted, "a\"b", 0},
      {"a,b", Accepted, "a,b", 0},
      {"\x01\x1a", Accepted, "\x01\x1a", 0},
      {"\xe2\x82\xac", MissingCharacter, "", U'\u20AC'},
      {"ok\xf0\x9f\x98\x80", MissingCharacter, "", U'\U0001F600'},
  };
  for (const Case& c : cases) {
    // Names the failing row by its first 40 bytes, as some lines run to hundreds.
    SCOPED_TRACE(::testing::PrintToString(c.line.substr(0, 40)));
    PasswordBuffer buffer = bufferOf(c.line);
    const PasswordCheck check = finishPassword(buffer);
    EXPECT_EQ(check.verdict, c.verdict);
    // Only an accepted line has its buffer checked, from the password's end to the line's: for
    // "secret\r" that is the CR's place, for 255 two-byte characters bytes 255 to 509.
    if (c.verdict == Accepted) {
      EXPECT_EQ(std::string(buffer.bytes.data(), buffer.length), c.password);
      // What the conversion freed holds nothing of the typed form.
      EXPECT_TRUE(std::all_of(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.length),
                              buffer.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                         c.line.size(), buffer.bytes.size())),
                              [](char byte) { return byte == 0; }));
    }
    if (c.verdict == MissingCharacter) {
      EXPECT_EQ(check.missing, c.missing);
    }
  }
}

TEST(PasswordSourceTest, RefusalTexts) {
  EXPECT_EQ(passwordRefusal({PasswordVerdict::Empty}), "empty password");
  EXPECT_EQ(passwordRefusal({PasswordVerdict::TooLong}), "password longer than 255 bytes");
  // The code point is padded to at least four hex digits, not cut to four, so one beyond U+FFFF
  // shows five.
  EXPECT_EQ(passwordRefusal({PasswordVerdict::MissingCharacter, U'\u20AC'}),
            "password character U+20AC is not in code page 437");
  EXPECT_EQ(passwordRefusal({PasswordVerdict::MissingCharacter, U'\U0001F600'}),
            "password character U+1F600 is not in code page 437");
  struct Case {
    MenuEntryCheck menu;
    std::string text;
  };
  using enum MenuEntryVerdict;
  // The byte counts only with UntypedByte, where it picks the name; the other verdicts ignore it.
  const Case cases[] = {
      {{UntypedByte, 0}, "password character NUL cannot be typed at the menu"},
      {{UntypedByte, 9}, "password character TAB cannot be typed at the menu"},
      {{UntypedByte, 8}, "password character BS (Backspace) cannot be typed at the menu"},
      {{UntypedByte, 27}, "password character ESC cannot be typed at the menu"},
      {{UntypedByte, 127}, "password character DEL cannot be typed at the menu"},
      {{UntypedByte, 253}, "password character U+00B2 cannot be typed at the menu"},
      {{LeadingQuote, 0}, "password begins with a double quote, which the menu cannot take"},
      {{QuoteAndComma, 0},
       "password holds a double quote and a comma, which the menu cannot take together"},
      {{QuoteAndEndBlank, 0},
       "password holds a double quote and a blank at its start or end, which the menu cannot "
       "take together"},
      {{NoRoomForTheQuote, 0},
       "password of 255 bytes with a comma or a blank at its start or end cannot be typed at "
       "the menu"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(passwordRefusal({PasswordVerdict::NotAtMenu, 0, c.menu}), c.text);
  }
}

// Looks at the whole array, since a length of 0 alone would hide bytes still in place.
TEST(PasswordSourceTest, WipeLeavesNothing) {
  PasswordBuffer buffer = bufferOf("secret");
  wipePassword(buffer);
  EXPECT_EQ(buffer.length, 0U);
  EXPECT_TRUE(std::all_of(buffer.bytes.begin(), buffer.bytes.end(), [](char b) { return b == 0; }));
}

}  // namespace
}  // namespace sorvane
