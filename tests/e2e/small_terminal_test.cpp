// A terminal too small for the screen (below 80 x 24): a message tells what
// is needed and how to leave; keys typed at it are dropped, Ctrl-C ends the
// program in the orderly way (during the file work, once the work is
// complete, as a break), the file work goes on, and a resize brings the
// screen back whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/encrypted_form.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CTRL_C = "\x03";

std::string sizeMessage(int lines, int columns) {
  return "Sorvane needs a terminal of at least 80x24; this one is " + std::to_string(columns) +
         "x" + std::to_string(lines) + ". Enlarge it, or press Ctrl-C to leave.";
}

// The message from the top left, wrapped by the terminal where it is
// narrower, naming the terminal's own size, and nothing else on the screen.
bool showsSizeMessage(const ScreenSnapshot& shot) {
  std::string all;
  for (int line = 1; line <= shot.lines; ++line) all += shot.lineText(line);
  const std::string message = sizeMessage(shot.lines, shot.columns);
  return all.starts_with(message) &&
         all.find_first_not_of(' ', message.size()) == std::string::npos;
}

::testing::AssertionResult waitForSizeMessage(PtySession& term) {
  return term.waitFor([&] { return showsSizeMessage(term.snapshot()); },
                      "the size message for the terminal's size");
}

struct Size {
  const char* name;
  int lines;
  int columns;
};

class TooSmall : public ::testing::TestWithParam<Size> {};

// Keys typed at the message are typed blind: the menu does not act on them.
TEST_P(TooSmall, TerminalShowsTheSizeNeededUntilItIsResizedTo80x25) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtyOptions options;
  options.lines = GetParam().lines;
  options.columns = GetParam().columns;
  PtySession term(options);
  ASSERT_TRUE(waitForSizeMessage(term));
  term.sendKeys("3q\x1b");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(showsSizeMessage(term.snapshot())) << term.dump();

  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(matchesScreen(term.snapshot(), menuScreen()));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooSmall,
                         ::testing::Values(Size{"OneLineShort", 23, 80},
                                           Size{"OneColumnShort", 25, 79},
                                           Size{"OneColumnShortOf24Lines", 24, 79},
                                           Size{"WideButShort", 23, 100}, Size{"Small", 20, 70}),
                         [](const ::testing::TestParamInfo<Size>& param) {
                           return std::string(param.param.name);
                         });

// Shrinking the terminal at the menu gives the size message; growing it back
// draws the frame and menu again in full.
TEST(TerminalSize, ShrinkingAtTheMenuAndGrowingBackRedrawsTheMenu) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  term.resize(23, 80);
  ASSERT_TRUE(waitForSizeMessage(term));
  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// A size change to the size the terminal already has is no reason to show
// anything different.
TEST(TerminalSize, ResizeToTheSameSizeChangesNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();
  term.resize(25, 80);
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.snapshot() == before) << term.dump();
}

// Keys typed while the message shows do not reach the prompt behind it.
TEST(SmallTerminal, KeysTypedAtTheMessageDoNotReachAPrompt) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(openTheEncryption(term));
  term.sendKeys("ab");
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot prompt = term.snapshot();
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));
  term.sendKeys("cd\r");
  ASSERT_TRUE(term.waitUntilIdle());
  term.resize(25, 80);
  ASSERT_TRUE(term.waitFor([&] { return term.snapshot() == prompt; },
                           "the prompt as it was, with \"ab\" and the cursor after it"))
      << "before the shrink:\n"
      << prompt.dump();
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.snapshot() == prompt) << term.dump();
}

struct CtrlCCase {
  Phase phase;
  int status;
};

class CtrlCAtTheSizeMessage : public ::testing::TestWithParam<CtrlCCase> {};

// Ctrl-C ends the program at once in the orderly way: no key wait, the
// terminal given back, status 0 (in the key wait after a failure it ends the
// wait as any key does, with that ending's status).
TEST_P(CtrlCAtTheSizeMessage, EndsTheProgramAtOnce) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const CtrlCCase& c = GetParam();
  PtySession term;
  prepareFiles(term.directory(), c.phase);
  ASSERT_TRUE(reachPhase(term, c.phase));
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));

  term.sendKeys(CTRL_C);
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(c.status));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_EQ(term.terminalOutput().find("*Break*"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Phases, CtrlCAtTheSizeMessage,
                         ::testing::Values(CtrlCCase{Phase::Menu, 0}, CtrlCCase{Phase::Prompt, 0},
                                           CtrlCCase{Phase::HiddenEntry, 0},
                                           CtrlCCase{Phase::Notice, 0},
                                           CtrlCCase{Phase::FatalWait, 1}),
                         [](const ::testing::TestParamInfo<CtrlCCase>& p) {
                           return std::string(phaseName(p.param.phase));
                         });

// The input of the Ctrl-C test below: long enough to be interrupted, zeros
// with a mark every MiB.
constexpr std::int64_t HELD_INPUT_SIZE = std::int64_t{1} << 30;
constexpr std::int64_t HELD_MARK_DISTANCE = std::int64_t{1} << 20;
constexpr std::int64_t HELD_MARK_OFFSET = 333;

// The whole encrypted input, byte for byte.
::testing::AssertionResult holdsTheWholeHeldOutput(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return ::testing::AssertionFailure() << "no output: " << error.message();
  if (size != static_cast<std::uintmax_t>(HELD_INPUT_SIZE) + ENCRYPTED_HEADER.size()) {
    return ::testing::AssertionFailure() << "the output holds " << size << " bytes";
  }
  std::ifstream in(path, std::ios::binary);
  std::string header(ENCRYPTED_HEADER.size(), '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  if (header != ENCRYPTED_HEADER) return ::testing::AssertionFailure() << "no header";
  std::vector<char> block(static_cast<std::size_t>(HELD_MARK_DISTANCE));
  for (std::int64_t position = 0; position < HELD_INPUT_SIZE; position += HELD_MARK_DISTANCE) {
    in.read(block.data(), HELD_MARK_DISTANCE);
    for (std::int64_t i = 0; i < HELD_MARK_DISTANCE; ++i) {
      const std::int64_t at = position + i;
      const char plain = i == HELD_MARK_OFFSET ? 'M' : '\0';
      if (block[static_cast<std::size_t>(i)] !=
          static_cast<char>(plain ^ keyByte(PASSWORD, static_cast<std::uint64_t>(at)))) {
        return ::testing::AssertionFailure() << "body byte " << at << " is wrong";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// During the file work Ctrl-C at the message does not cut the output short:
// it is held until the work is complete, the output whole and closed, and
// then ends the program as a break at a prompt does ("*Break*", status 0).
// With the message still showing, that Ctrl-C is also the key of the end's
// key wait.
TEST(SmallTerminal, CtrlCDuringTheFileWorkEndsAsABreakOnceTheOutputIsWhole) {
  PtySession term;
  writeMarkedSparseFile(term.directory() / "held.bin", HELD_INPUT_SIZE, HELD_MARK_OFFSET,
                        HELD_MARK_DISTANCE, 'M');
  ASSERT_TRUE(openTheEncryption(term));
  term.sendKeys("held.bin\rheld.sev\r");
  ASSERT_TRUE(term.waitForText(6, "   Password:? "));
  term.sendKeys(std::string(PASSWORD) + "\r");
  ASSERT_TRUE(term.waitFor([&] { return progressShown(term) > 0; }, "the progress line"));
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));
  const auto written = fs::file_size(term.directory() / "held.sev");
  ASSERT_LT(written, static_cast<std::uintmax_t>(HELD_INPUT_SIZE)) << "the job ended too soon";

  term.sendKeys(CTRL_C);
  ASSERT_TRUE(term.waitForExit(180s));  // the rest of a GiB: some 15 s in a sanitizer build
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_TRUE(holdsTheWholeHeldOutput(term.directory() / "held.sev"));
  // The break's word is written again on the normal screen.
  EXPECT_NE(term.terminalOutput().find("*Break*"), std::string::npos);
}

// While the message shows the job goes on writing; grown back, the terminal
// shows the job's screen whole, its progress further on.
TEST(SmallTerminal, TheFileWorkGoesOnAndTheScreenComesBackWhole) {
  PtySession term;
  prepareFiles(term.directory(), Phase::FileWork);
  ASSERT_TRUE(reachPhase(term, Phase::FileWork));
  term.resize(20, 70);
  ASSERT_TRUE(waitForSizeMessage(term));
  const std::int64_t shownBefore = progressShown(term, 25);
  const auto written = fs::file_size(term.directory() / LARGE_OUTPUT);
  ASSERT_TRUE(term.waitFor([&] { return fs::file_size(term.directory() / LARGE_OUTPUT) > written; },
                           "the output growing behind the message"));
  EXPECT_TRUE(showsSizeMessage(term.snapshot())) << term.dump();

  term.resize(25, 80);
  ASSERT_TRUE(term.waitFor(
      [&] {
        return term.lineText(1).starts_with("Sorvane (SORVANE (sor-vane))") &&
               term.lineText(4).starts_with(std::string(ENCRYPT_INPUT_PROMPT) + "large.bin") &&
               term.lineText(5).starts_with("   Output File:? large.sev") &&
               term.lineText(7).starts_with("   Encrypting...") &&
               progressShown(term, 25) > shownBefore;
      },
      "the job's screen whole, the progress line further on"));
  term.sendSignal(SIGTERM);
  ASSERT_TRUE(term.waitForExit());
  EXPECT_TRUE(terminalGivenBack(term));
}

}  // namespace
}  // namespace sorvane::e2e
