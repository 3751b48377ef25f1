/*
 * Brings a program on a pseudo-terminal to a chosen point of its run, then judges the files and
 * the terminal it leaves behind. Call prepareFiles before reachPhase with the same phase, since
 * reachPhase types the names of the input files that prepareFiles creates. The steps in reachPhase
 * run in screen order, and each phase returns at its own stop. The large input follows a fixed
 * formula, so a partial output can be checked byte by byte without reading the input again.
 */
#include "e2e/run_phases.h"

#include <cstdio>
#include <fstream>
#include <vector>

#include "e2e/encrypted_form.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {

namespace fs = std::filesystem;

namespace {

// 4294967296 bytes. The operand is 64-bit before the shift because the result does not fit in 32
// bits.
constexpr std::int64_t LARGE_SIZE = std::int64_t{4} << 30;
constexpr std::int64_t MARK_DISTANCE = std::int64_t{1} << 20;
constexpr std::int64_t MARK_OFFSET = 777;
constexpr char MARK = 'M';

// Must agree with the arguments in makeLargeInput: offsets 777, 1049353 and so on hold the mark,
// the others zero.
char largeInputByte(std::int64_t at) {
  return at % MARK_DISTANCE == MARK_OFFSET ? MARK : '\0';
}

}  // namespace

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Menu:
      return "AtTheMenu";
    case Phase::Prompt:
      return "AtAPrompt";
    case Phase::HiddenEntry:
      return "DuringAHiddenEntry";
    case Phase::FileWork:
      return "DuringTheFileWork";
    case Phase::Notice:
      return "AtTheClosingNotice";
    case Phase::FatalWait:
      return "AtTheKeyWaitAfterAFailure";
  }
  return "";
}

void prepareFiles(const fs::path& directory, Phase phase) {
  // Menu and Prompt get no file, as reachPhase submits no file name for them.
  if (phase == Phase::FileWork || phase == Phase::HiddenEntry)
    makeLargeInput(directory / LARGE_INPUT);
  if (phase == Phase::Notice || phase == Phase::FatalWait) {
    writeFileBytes(directory / SMALL_INPUT, std::string(SMALL_CONTENT));
  }
}

::testing::AssertionResult openTheEncryption(PtySession& term) {
  if (auto shown = waitForMenu(term); !shown) return shown;
  term.sendKeys("1");
  return term.waitForText(4, ENCRYPT_INPUT_PROMPT);
}

::testing::AssertionResult reachPhase(PtySession& term, Phase phase) {
  if (phase == Phase::Menu) {
    if (auto shown = waitForMenu(term); !shown) return shown;
    return term.waitUntilIdle();
  }
  if (auto opened = openTheEncryption(term); !opened) return opened;
  if (phase == Phase::Prompt) {
    // No carriage return, so the answer stays unsubmitted at the prompt.
    term.sendKeys("partial");
    return term.waitUntilIdle();
  }
  const std::string input(phase == Phase::Notice || phase == Phase::FatalWait ? SMALL_INPUT
                                                                              : LARGE_INPUT);
  // On Linux, /dev/full opens normally but fails writes with "no space left", which leads to the
  // failure notice.
  const std::string output(phase == Phase::Notice      ? SMALL_OUTPUT
                           : phase == Phase::FatalWait ? "/dev/full"
                                                       : LARGE_OUTPUT);
  // The output name is typed ahead, without waiting for its prompt.
  term.sendKeys(input + "\r" + output + "\r");
  if (auto shown = term.waitForText(6, "   Password:? "); !shown) return shown;
  if (phase == Phase::HiddenEntry) {
    term.sendKeys("sec");
    return term.waitUntilIdle();
  }
  term.sendKeys(std::string(PASSWORD) + "\r");
  if (phase == Phase::Notice) {
    if (auto shown = term.waitForText(9, DONE_NOTICE); !shown) return shown;
    return term.waitUntilIdle();
  }
  if (phase == Phase::FatalWait) {
    if (auto shown = term.waitForTextAnywhere("Hit any key to return to system"); !shown) {
      return shown;
    }
    return term.waitUntilIdle();
  }
  // Waits for a count above 2097152 rather than for idleness, because the work must still be
  // running on return. Until a progress line parses, progressShown gives 0 and the wait goes on.
  return term.waitFor([&] { return progressShown(term) > (std::int64_t{2} << 20); },
                      "the progress line past 2 MiB", 10s);
}

std::set<std::string> entries(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void makeLargeInput(const fs::path& path) {
  writeMarkedSparseFile(path, LARGE_SIZE, MARK_OFFSET, MARK_DISTANCE, MARK);
}

::testing::AssertionResult holdsAPrefixOfTheLargeOutput(const fs::path& path,
                                                        std::string_view password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no output file";
  std::string header(6, '\0');
  in.read(header.data(), 6);
  if (in.gcount() != 6 || header != ENCRYPTED_HEADER) {
    return ::testing::AssertionFailure() << "the output lacks its header";
  }
  std::vector<char> block(static_cast<std::size_t>(MARK_DISTANCE));
  std::int64_t position = 0;
  for (;;) {
    in.read(block.data(), MARK_DISTANCE);
    // The last read usually comes up short and sets the stream's fail state, but gcount still
    // tells how many bytes are valid. A body ending on a block boundary gives 0 on the next read,
    // which ends the loop.
    const std::int64_t got = in.gcount();
    for (std::int64_t i = 0; i < got; ++i) {
      // Counted from the end of the header, so one offset serves both input and key: byte 777 must
      // be 'M' XOR its key byte, byte 778 the bare key byte.
      const std::int64_t at = position + i;
      const char expected =
          static_cast<char>(largeInputByte(at) ^ keyByte(password, static_cast<std::uint64_t>(at)));
      if (block[static_cast<std::size_t>(i)] != expected) {
        return ::testing::AssertionFailure() << "body byte " << at << " is wrong";
      }
    }
    position += got;
    if (got < MARK_DISTANCE) break;
  }
  // A header with no body passes as a prefix; 4294967296 body bytes or more fail.
  if (position >= LARGE_SIZE) {
    return ::testing::AssertionFailure() << "the whole input was written: nothing was interrupted";
  }
  return ::testing::AssertionSuccess();
}

std::int64_t progressShown(const PtySession& term, int line) {
  long long done = 0;
  long long total = 0;
  const std::string text = term.lineText(line);
  // Both numbers must convert; otherwise the other wording is tried, then 0 is returned.
  if (std::sscanf(text.c_str(), "   Encrypting byte %lld of %lld", &done, &total) != 2 &&
      std::sscanf(text.c_str(), "   Decrypting byte %lld of %lld", &done, &total) != 2) {
    return 0;
  }
  return done;
}

::testing::AssertionResult terminalGivenBack(const PtySession& term) {
  const termios now = term.terminalSettings();
  const bool settingsBack = sameSettings(now, term.initialSettings());
  if (settingsBack && !term.altScreenActive() && term.cursorVisible()) {
    return ::testing::AssertionSuccess();
  }
  // Every fault at once, not the first alone.
  ::testing::AssertionResult fault = ::testing::AssertionFailure();
  if (!settingsBack) {
    fault << "terminal settings not restored\nnow:    " << describeSettings(now)
          << "\nbefore: " << describeSettings(term.initialSettings()) << "\n";
  }
  if (!term.cursorVisible()) fault << "the cursor is left hidden\n";
  if (term.altScreenActive()) fault << "still on the alternate screen:\n" << term.dump();
  return fault;
}

}  // namespace sorvane::e2e
