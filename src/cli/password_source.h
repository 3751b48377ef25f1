// Where the command form's password comes from: the first line of a file or
// of a descriptor, or typed on the controlling terminal (twice to encrypt).
// The bytes become those the menu program takes: code page 437.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "cipher/cipher.h"
#include "cli/arguments.h"
#include "password/menu_entry.h"

namespace sorvane {

// The longest first line taken in: up to four UTF-8 bytes for each of 255
// characters, and a CR before the line end. A longer line is too long
// however it converts.
inline constexpr std::size_t PASSWORD_LINE_LIMIT = 4 * PASSWORD_LIMIT + 1;

// A password on its way in, and then the password: a secret, wiped by
// its owner after use (wipePassword).
struct PasswordBuffer {
  std::array<char, PASSWORD_LINE_LIMIT> bytes{};
  std::size_t length = 0;
  bool overlong = false;  // the line went on past the buffer
};
void wipePassword(PasswordBuffer& password);

enum class PasswordVerdict { Accepted, Empty, TooLong, MissingCharacter, NotAtMenu };
struct PasswordCheck {
  PasswordVerdict verdict = PasswordVerdict::Accepted;
  char32_t missing = 0;   // with MissingCharacter
  MenuEntryCheck menu{};  // with NotAtMenu
};

// Pure: makes the password of a first line read without its LF: a CR at
// its end taken off, valid UTF-8 converted to code page 437 (other bytes
// taken as they are), then 1 to 255 bytes required, and a password that
// the menu's password prompt can take as well (every password works in
// both faces).
PasswordCheck finishPassword(PasswordBuffer& password);

// The reason shown for a refused password ("empty password", ...).
std::string passwordRefusal(const PasswordCheck& check);

struct PasswordOutcome {
  bool obtained = false;
  std::string name{};  // the source, for the message: a file, "descriptor 3", "/dev/tty"
  std::string reason{};
};

// The prompts on the terminal: the first entry's and the second's.
struct PasswordPrompts {
  std::string_view first = "Password: ";
  std::string_view second = "Password (again): ";
};
// Rekey's new password.
inline constexpr PasswordPrompts NEW_PASSWORD_PROMPTS{"New password: ", "New password (again): "};

// Reads the password that `line` says into `password`, asking twice on a
// terminal when `confirm`. `scratch` holds the second entry.
PasswordOutcome obtainPassword(const CommandLine& line, bool confirm, PasswordBuffer& password,
                               PasswordBuffer& scratch, const PasswordPrompts& prompts = {});

}  // namespace sorvane
