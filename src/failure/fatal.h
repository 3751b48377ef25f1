// The menu's report of a failure and its break ending.
//
// A failure the menu does not handle itself ends it here: the live secrets
// wiped, a one-line report at the cursor naming the site, the open files
// closed, "Hit any key to return to system" and a final key wait when both
// standard streams are the terminal, then the end sequence
// (ending/end_sequence.h) gives the terminal back and exits.
//
// Which calls may end the program: every operation of the console, of the
// file service and of the jobs may, through the endings declared here and in
// ending/end_sequence.h, on a failure it does not handle itself (a signal
// that ends the program, a terminal that went away, a break, a system error,
// the end of a redirected input); pure logic (the screen model, key
// decoding, the line editor, the cipher, the name check) never does, bar the
// fatal texts of its own rules (raiseFatal). No name marks it: each such
// declaration's comment says what ends it, and the endings that never return
// are [[noreturn]].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvane {

// Where the failing operation was called from: only shown in the report.
struct FailureSite {
  std::uint16_t segment = 0;  // the program part (one per subsystem)
  std::uint16_t offset = 0;   // the place within it
};

inline constexpr std::string_view MODULE_NAME = "SOV     ";  // 8 characters

// A break is reported to the calling shell as an orderly end.
inline constexpr int EXIT_AFTER_BREAK = 0;

// The longest failure text a report holds; every text of the program is
// far shorter.
inline constexpr std::size_t FAILURE_TEXT_LIMIT = 200;

// The report's bytes in a buffer of their own, for the end sequence, which
// allocates nothing: it may be ending because nothing could be allocated.
struct FailureReport {
  std::array<char, FAILURE_TEXT_LIMIT + 64> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return {bytes.data(), length}; }
};

// The report's bytes: CR LF, the text, " in module SOV      at address ",
// the site as XXXX:XXXX in upper-case hexadecimal, CR LF.
FailureReport failureReportText(std::string_view text, FailureSite site);

// Ends the program with the report of `text`. Never returns.
[[noreturn]] void raiseFatal(std::string_view text, FailureSite site);

// Ends the program after a break typed at a prompt: the queued keys are
// discarded and "*Break*" is written at the cursor. Never returns.
[[noreturn]] void breakProgram();

// A failure before the frame is drawn: CR LF, the text, CR LF on standard
// output, then exit with no key wait and no console end actions. Needs no
// memory.
[[noreturn]] void raiseStartupFatal(std::string_view text);

// Tests replace the whole ending with a hook that must not return (it throws).
using FatalHook = void (*)(std::string_view text, FailureSite site);
void setFatalHook(FatalHook hook);
using BreakHook = void (*)();
void setBreakHook(BreakHook hook);

}  // namespace sorvane
