// Which texts the menu's prompted entry can yield when typed on the
// keyboard: the bytes the line editor enters as typed, under the entry rule
// (leading blanks skipped, trailing blanks dropped, a comma ending a plain
// entry, a leading double quote opening a quoted one). Pure; the command
// form asks it so that every password it takes can be typed at the menu.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvane {

// Whether a key typing `byte` enters it into the text: the characters from
// the blank up (but 253, which the keyboard drops) and the control
// characters typed as themselves (Ctrl-A, D, O, P, Q, S, V, W, X, Y, Z).
// DEL (127) is no such key: a terminal's DEL is the Backspace key.
bool typedAsItself(std::uint8_t byte);

enum class MenuEntryVerdict {
  Enterable,
  UntypedByte,        // a byte no key enters
  LeadingQuote,       // a quoted entry cannot hold the quote it starts with
  QuoteAndComma,      // a comma needs the quotes, which cannot hold a quote
  QuoteAndEndBlank,   // a blank at an end needs the quotes, ... likewise
  NoRoomForTheQuote,  // it needs the quote, and the quote makes it 256 bytes
};

struct MenuEntryCheck {
  MenuEntryVerdict verdict = MenuEntryVerdict::Enterable;
  std::uint8_t byte = 0;  // with UntypedByte: the first such byte
};

// Whether some line typed at a prompt yields exactly `text` (1 to 255
// bytes of code page 437): as it is (a plain entry), or after a double
// quote (a quoted entry).
MenuEntryCheck checkMenuEntry(std::string_view text);

}  // namespace sorvane
