#include "password/menu_entry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "codepage/cp437.h"
#include "console/keys/key_decoder.h"
#include "console/keys/line_editor.h"
#include "console/keys/text_entry.h"

namespace sorvane {
namespace {

// What the prompt takes when a terminal sends `bytes` and then Enter: the
// keys the decoder makes of them, fed to the line editor, under the entry
// rule.
std::optional<std::string> entryOfTerminalBytes(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (char c : bytes) feedByte(decoder, static_cast<std::uint8_t>(c), keys);
  feedIdle(decoder, std::chrono::seconds(1), keys);
  EditLine line;
  for (const Key& key : keys) {
    EditEffect effect;
    const KeyRole role = feedKey(line, key, false, effect);
    if (role == KeyRole::Enter || role == KeyRole::Break) return std::nullopt;
  }
  std::optional<std::string> entry = parseTextEntry(line.text);
  wipeEditLine(line);
  return entry;
}

// How a terminal in UTF-8 sends the code page 437 byte `code`.
std::string terminalBytesOf(std::uint8_t code) {
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  return std::string(cp437Utf8(code));
}

std::string terminalBytesOf(const std::string& text) {
  std::string bytes;
  for (char c : text) bytes += terminalBytesOf(static_cast<std::uint8_t>(c));
  return bytes;
}

// Each byte is typed as itself exactly when a terminal sending it (between
// two letters, so that no rule about the ends takes part) gets it into the
// entry.
TEST(MenuEntry, TheBytesTypedAsThemselvesAreThoseTheEditorEnters) {
  for (int code = 0; code < 256; ++code) {
    const auto byte = static_cast<std::uint8_t>(code);
    if (byte == ',' || byte == 13 || byte == 10 || byte == 3) continue;  // commas, Enter, Break
    const std::string text = std::string("a") + static_cast<char>(byte) + "b";
    const bool entered = entryOfTerminalBytes(terminalBytesOf(text)) == text;
    EXPECT_EQ(typedAsItself(byte), entered) << "byte " << code;
  }
}

// For texts of every shape the rule knows (blanks, quotes and commas at each
// place, the longest lengths), the check says "enterable" exactly when one
// of the lines that could yield the text does: the text itself, or after a
// double quote, with or without a closing one and blanks around.
TEST(MenuEntry, AnEnterableTextIsOneThatSomeTypedLineYields) {
  const std::vector<std::string> texts = {
      "abc",
      " abc",
      "abc ",
      " a ",
      "a b",
      "a,b",
      ",",
      "a,",
      "\"",
      "\"a",
      "a\"",
      "a\"b",
      "a\"b,c",
      " a\"",
      "a\" ",
      " \"",
      "\",",
      ",\"",
      "a,\"b",
      "  ",
      " ",
      "a  b",
      "\x01\x1a",
      "\xE1\xFE",
      "a\tb",
      "\x1B",
      "a\x7F",
      "\xFD",
      "\x08",
      "\x00",
      "\"\"",
      "a\"\"b",
      std::string(255, 'x'),
      std::string(254, 'x') + ",",
      std::string(253, 'x') + ",",
      " " + std::string(254, 'x'),
      " " + std::string(253, 'x'),
      std::string(254, 'x') + "\"",
  };
  for (const std::string& text : texts) {
    bool yielded = false;
    for (const std::string& line :
         {text, "  " + text + "  ", "\"" + text, "\"" + text + "\"", " \"" + text + "\"  "}) {
      yielded = yielded || entryOfTerminalBytes(terminalBytesOf(line)) == text;
    }
    EXPECT_EQ(checkMenuEntry(text).verdict == MenuEntryVerdict::Enterable, yielded)
        << "\"" << text << "\" (" << text.size() << " bytes)";
  }
}

TEST(MenuEntry, TellsWhyATextCannotBeEntered) {
  struct Case {
    std::string text;
    MenuEntryVerdict verdict;
    std::uint8_t byte;
  };
  using enum MenuEntryVerdict;
  const Case cases[] = {
      {"plain", Enterable, 0},
      {" with, \"none\" of it", QuoteAndComma, 0},
      {"a\tb", UntypedByte, 9},
      {std::string("x\0y", 3), UntypedByte, 0},
      {"\x1B", UntypedByte, 27},
      {"\x08\x7F", UntypedByte, 8},
      {"a\x7F", UntypedByte, 127},
      {"\xFD", UntypedByte, 253},
      {"\"quoted\"", LeadingQuote, 0},
      {"a\"b, c", QuoteAndComma, 0},
      {"say \"hi\" ", QuoteAndEndBlank, 0},
      {std::string(254, 'x') + ",", NoRoomForTheQuote, 0},
      {std::string(253, 'x') + ",", Enterable, 0},
  };
  for (const Case& c : cases) {
    const MenuEntryCheck check = checkMenuEntry(c.text);
    EXPECT_EQ(check.verdict, c.verdict) << c.text;
    EXPECT_EQ(check.byte, c.byte) << c.text;
  }
}

}  // namespace
}  // namespace sorvane
