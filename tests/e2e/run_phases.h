// The phases of a run that a test brings a fresh program to on a terminal, to
// do something to it there (send it a signal, shrink its terminal), and what
// is checked afterwards: the terminal given back, the output of an
// interrupted job.
//
//   PtySession term;
//   prepareFiles(term.directory(), Phase::FileWork);
//   ASSERT_TRUE(reachPhase(term, Phase::FileWork));
//   term.sendSignal(SIGTERM);
//   ASSERT_TRUE(term.waitForExit());
//   EXPECT_TRUE(terminalGivenBack(term));
//   EXPECT_TRUE(holdsAPrefixOfTheLargeOutput(term.directory() / LARGE_OUTPUT, PASSWORD));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "e2e/pty_harness.h"

namespace sorvane::e2e {

enum class Phase {
  Menu,         // idle at the main menu
  Prompt,       // a few letters typed at the encryption's input prompt
  HiddenEntry,  // a few letters of the password typed
  FileWork,     // encrypting the large input, past its first 2 MiB
  Notice,       // idle at the closing notice of a small input's encryption
  FatalWait,    // idle at the key wait after a failure (the output /dev/full)
};

// "AtTheMenu", "DuringTheFileWork", ...: for test names.
const char* phaseName(Phase phase);

inline constexpr Phase ALL_PHASES[] = {Phase::Menu,     Phase::Prompt, Phase::HiddenEntry,
                                       Phase::FileWork, Phase::Notice, Phase::FatalWait};

// The password of every job the phases start.
inline constexpr std::string_view PASSWORD = "secret";
inline constexpr std::string_view ENCRYPT_INPUT_PROMPT =
    "   Input File (leave blank to go back):? ";
inline constexpr std::string_view DONE_NOTICE = "   Done. Press a key to return...";

// The files the phases use, in the program's working directory.
inline constexpr std::string_view LARGE_INPUT = "large.bin";
inline constexpr std::string_view LARGE_OUTPUT = "large.sev";
inline constexpr std::string_view SMALL_INPUT = "small.txt";
inline constexpr std::string_view SMALL_OUTPUT = "small.sev";
inline constexpr std::string_view SMALL_CONTENT = "small input";

// Makes the files that `phase` needs in `directory`.
void prepareFiles(const std::filesystem::path& directory, Phase phase);

// Brings a fresh program from its menu to the encryption's input prompt,
// nothing typed at it yet.
::testing::AssertionResult openTheEncryption(PtySession& term);

// Brings a fresh program, on an 80 x 25 terminal, to `phase`.
::testing::AssertionResult reachPhase(PtySession& term, Phase phase);

// The names in `directory`.
std::set<std::string> entries(const std::filesystem::path& directory);

// A large sparse input whose file work lasts long enough to be interrupted:
// zeros with one mark per MiB.
void makeLargeInput(const std::filesystem::path& path);

// The encrypted large input has `path`'s bytes as a true prefix: the header,
// then body bytes as far as they go, each the right one.
::testing::AssertionResult holdsAPrefixOfTheLargeOutput(const std::filesystem::path& path,
                                                        std::string_view password);

// The byte number the progress line of an encryption or a decryption on line
// `line` shows, 0 while there is none.
std::int64_t progressShown(const PtySession& term, int line = 25);

// The terminal as the program found it: the same settings exactly, the cursor
// shown, the normal screen. A failure names every fault.
::testing::AssertionResult terminalGivenBack(const PtySession& term);

}  // namespace sorvane::e2e
