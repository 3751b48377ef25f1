#include "cli/password_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "cli/command_signals.h"
#include "codepage/cp437.h"
#include "files/file_access.h"
#include "password/terminal_password.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

constexpr std::string_view NO_TERMINAL =
    "no terminal to ask the password on; give it with -p FILE or --password-fd N";

// Whether a signal that ends the run has come, for the terminal's prompt.
bool signalArrived() {
  return arrivedSignal() != 0;
}

constexpr std::string_view TERMINAL_NAME = "/dev/tty";

PasswordOutcome failure(std::string name, std::string reason) {
  PasswordOutcome outcome;
  outcome.name = std::move(name);
  outcome.reason = std::move(reason);
  return outcome;
}

// A signal arrived: nothing to tell, the caller's look at the signals ends
// the run.
PasswordOutcome interruption() {
  return PasswordOutcome{};
}

// Reads the first line of an open file or stream, one byte at a time, so
// that nothing past its line end is taken from a descriptor that another
// reader shares. A signal that interrupts the wait ends it (a pipe that
// never gives a line must not hold the run). 0, or the errno of the read
// that failed.
int readFirstLine(ByteFile& file, PasswordBuffer& password) {
  for (;;) {
    std::uint8_t byte = 0;
    std::size_t got = 0;
    const int error = fileSystem().read(file.handle, std::span<std::uint8_t>(&byte, 1),
                                        file.sequential ? -1 : file.position, got);
    if (error == EINTR && arrivedSignal() == 0) continue;
    if (error != 0) return error;
    if (got == 0 || byte == '\n') break;
    ++file.position;
    if (password.length == password.bytes.size()) {
      password.overlong = true;
      break;
    }
    password.bytes[password.length++] = static_cast<char>(byte);
    byte = 0;
  }
  return 0;
}

// The first line of the file or descriptor the command line names.
PasswordOutcome readPasswordLine(const CommandLine& line, PasswordBuffer& password) {
  ByteFile file;
  std::string name;
  int error = 0;
  // A name that stands for an open descriptor on a plain file (/dev/stdin)
  // is read where the descriptor stands, as the descriptor itself would be,
  // so that INPUT "-" goes on after the line.
  bool borrowed = line.passwordOrigin == PasswordOrigin::Descriptor;
  if (borrowed) {
    name = "descriptor " + std::to_string(line.passwordDescriptor);
    error = adoptStream(line.passwordDescriptor, FileDirection::Input, name, file);
  } else {
    name = line.passwordFile;
    const int descriptor = descriptorOfName(name);
    borrowed = descriptor >= 0 && adoptStream(descriptor, FileDirection::Input, name, file) == 0 &&
               S_ISREG(file.mode);
    if (!borrowed) {
      file = ByteFile{};
      error = openWholeInput(name, file);
    }
  }
  if (error == 0) {
    // Anything but a plain file is read in order: a pipe cannot be
    // positioned.
    if (!S_ISREG(file.mode)) file.sequential = true;
    error = readFirstLine(file, password);
    // A descriptor given is left open for whoever gave it.
    if (borrowed) file.handle = -1;
    closeByteFile(file);
  }
  if (arrivedSignal() != 0) return interruption();
  if (error != 0) return failure(name, std::strerror(error));
  PasswordOutcome outcome;
  outcome.obtained = true;
  outcome.name = name;
  return outcome;
}

// One line typed on the terminal after `prompt`.
PasswordOutcome askPassword(std::string_view prompt, PasswordBuffer& password) {
  const TerminalLine typed = askTerminalLine(prompt, password.bytes, signalArrived);
  password.length = typed.length;
  password.overlong = typed.overlong;
  if (typed.answer == TerminalAnswer::Interrupted || arrivedSignal() != 0) return interruption();
  if (typed.answer == TerminalAnswer::Failed) {
    // No controlling terminal at all (a job of cron, a pipe from ssh): the
    // reason says what to do instead.
    const int error = typed.errorNumber;
    if (error == ENXIO || error == ENODEV || error == ENOENT || error == ENOTTY) {
      return failure(std::string(TERMINAL_NAME), std::string(NO_TERMINAL));
    }
    return failure(std::string(TERMINAL_NAME), std::strerror(error));
  }
  PasswordOutcome outcome;
  outcome.obtained = true;
  outcome.name = TERMINAL_NAME;
  return outcome;
}

bool samePassword(const PasswordBuffer& a, const PasswordBuffer& b) {
  return a.length == b.length && std::memcmp(a.bytes.data(), b.bytes.data(), a.length) == 0;
}

// A byte no key enters, as a reader knows it: the control characters by
// their names, the others by their code point.
std::string untypedByteName(std::uint8_t byte) {
  static constexpr const char* CONTROLS[] = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS (Backspace)",
      "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1",
      "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB",
      "ESC", "FS",  "GS",  "RS",  "US"};
  if (byte < 32) return CONTROLS[byte];
  if (byte == 127) return "DEL";
  // The one other byte, 253, is the superscript two of code page 437.
  if (byte == 253) return "U+00B2";
  char code[8];
  std::snprintf(code, sizeof code, "0x%02X", static_cast<unsigned>(byte));
  return code;
}

std::string menuRefusal(const MenuEntryCheck& check) {
  switch (check.verdict) {
    case MenuEntryVerdict::UntypedByte:
      return "password character " + untypedByteName(check.byte) + " cannot be typed at the menu";
    case MenuEntryVerdict::LeadingQuote:
      return "password begins with a double quote, which the menu cannot take";
    case MenuEntryVerdict::QuoteAndComma:
      return "password holds a double quote and a comma, which the menu cannot take together";
    case MenuEntryVerdict::QuoteAndEndBlank:
      return "password holds a double quote and a blank at its start or end, which the menu "
             "cannot take together";
    case MenuEntryVerdict::NoRoomForTheQuote:
      return "password of 255 bytes with a comma or a blank at its start or end cannot be typed "
             "at the menu";
    case MenuEntryVerdict::Enterable:
      break;
  }
  return {};
}

}  // namespace

void wipePassword(PasswordBuffer& password) {
  wipeBytes(password.bytes.data(), password.bytes.size());
  password.length = 0;
  password.overlong = false;
}

PasswordCheck finishPassword(PasswordBuffer& password) {
  if (password.overlong) return {PasswordVerdict::TooLong};
  const std::size_t read = password.length;
  if (password.length > 0 && password.bytes[password.length - 1] == '\r') --password.length;
  const Cp437Conversion conversion =
      convertUtf8ToCp437(std::span<char>(password.bytes.data(), password.length));
  if (conversion.missing) return {PasswordVerdict::MissingCharacter, *conversion.missing};
  // The bytes the conversion freed (and the CR) are wiped: they held the
  // line as it was read.
  wipeBytes(password.bytes.data() + conversion.length, read - conversion.length);
  password.length = conversion.length;
  if (password.length == 0) return {PasswordVerdict::Empty};
  if (password.length > PASSWORD_LIMIT) return {PasswordVerdict::TooLong};
  const MenuEntryCheck menu =
      checkMenuEntry(std::string_view(password.bytes.data(), password.length));
  if (menu.verdict != MenuEntryVerdict::Enterable) {
    return {PasswordVerdict::NotAtMenu, 0, menu};
  }
  return {PasswordVerdict::Accepted};
}

std::string passwordRefusal(const PasswordCheck& check) {
  switch (check.verdict) {
    case PasswordVerdict::Empty:
      return "empty password";
    case PasswordVerdict::TooLong:
      return "password longer than 255 bytes";
    case PasswordVerdict::MissingCharacter: {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(check.missing));
      return std::string("password character ") + code + " is not in code page 437";
    }
    case PasswordVerdict::NotAtMenu:
      return menuRefusal(check.menu);
    case PasswordVerdict::Accepted:
      break;
  }
  return {};
}

PasswordOutcome obtainPassword(const CommandLine& line, bool confirm, PasswordBuffer& password,
                               PasswordBuffer& scratch, const PasswordPrompts& prompts) {
  const bool typed = line.passwordOrigin == PasswordOrigin::Terminal;
  PasswordOutcome outcome =
      typed ? askPassword(prompts.first, password) : readPasswordLine(line, password);
  if (!outcome.obtained) return outcome;
  const PasswordCheck check = finishPassword(password);
  if (check.verdict != PasswordVerdict::Accepted)
    return failure(outcome.name, passwordRefusal(check));
  if (!typed || !confirm) return outcome;

  PasswordOutcome again = askPassword(prompts.second, scratch);
  if (!again.obtained) return again;
  // The second entry is compared as the password it makes.
  const PasswordCheck checkAgain = finishPassword(scratch);
  const bool same =
      checkAgain.verdict == PasswordVerdict::Accepted && samePassword(password, scratch);
  wipePassword(scratch);
  if (!same) return failure(outcome.name, "the two passwords differ");
  return outcome;
}

}  // namespace sorvane
