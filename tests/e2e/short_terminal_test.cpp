// A terminal of 80 x 24, the size most terminal emulators open with: the
// program runs as on 80 x 25 and shows 24 of the screen's 25 lines, lines 2
// to 25 (the title line left out), or lines 1 to 24 while the cursor is on
// line 1. Each test runs the same keys on a terminal of 25 lines beside one
// of 24 and compares what the two show.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// `shown`'s rows show `whole`'s lines from `firstLine` on, as many as it
// has, and where a cursor is shown it stands on the same cell of the model.
::testing::AssertionResult showsLinesFrom(const ScreenSnapshot& shown, const ScreenSnapshot& whole,
                                          int firstLine) {
  for (int row = 1; row <= shown.lines; ++row) {
    const int line = firstLine + row - 1;
    const bool same = line <= whole.lines && shown.columns == whole.columns &&
                      std::equal(shown.cells.begin() + (row - 1) * shown.columns,
                                 shown.cells.begin() + row * shown.columns,
                                 whole.cells.begin() + (line - 1) * whole.columns);
    if (!same) {
      return ::testing::AssertionFailure()
             << "row " << row << " does not show line " << line << "\nshown:\n"
             << shown.dump() << "the whole screen:\n"
             << whole.dump();
    }
  }
  if (shown.cursorVisible != whole.cursorVisible || shown.altScreen != whole.altScreen ||
      (whole.cursorVisible &&
       (shown.cursorLine != whole.cursorLine - (firstLine - 1) ||
        shown.cursorColumn != whole.cursorColumn || shown.cursorShape != whole.cursorShape))) {
    return ::testing::AssertionFailure() << "the cursor or screen differs\nshown:\n"
                                         << shown.dump() << "the whole screen:\n"
                                         << whole.dump();
  }
  return ::testing::AssertionSuccess();
}

PtyOptions withLines(PtyOptions options, int lines) {
  options.lines = lines;
  return options;
}

// The same program run on 80 x 25 and on 80 x 24, fed the same keys.
class TwinTerminals {
 public:
  explicit TwinTerminals(const PtyOptions& options = {})
      : whole_(withLines(options, 25)), short_(withLines(options, 24)) {}

  PtySession& whole() { return whole_; }
  PtySession& shortOne() { return short_; }

  void writeFile(std::string_view name, const std::string& bytes) {
    for (PtySession* term : {&whole_, &short_}) writeFileBytes(term->directory() / name, bytes);
  }
  void sendKeys(std::string_view keys) {
    whole_.sendKeys(keys);
    short_.sendKeys(keys);
  }

  // Once both have taken every key: the short terminal shows the whole
  // one's lines from `firstLine` on.
  ::testing::AssertionResult settle(int firstLine = 2) {
    if (auto idle = whole_.waitUntilIdle(); !idle) return idle;
    const ScreenSnapshot whole = whole_.snapshot();
    if (auto shown = short_.waitFor(
            [&] { return bool(showsLinesFrom(short_.snapshot(), whole, firstLine)); },
            "the short terminal to show the same lines");
        !shown) {
      return shown << showsLinesFrom(short_.snapshot(), whole, firstLine).message();
    }
    if (auto idle = short_.waitUntilIdle(); !idle) return idle;
    return showsLinesFrom(short_.snapshot(), whole, firstLine);
  }

 private:
  PtySession whole_;
  PtySession short_;
};

constexpr std::string_view REFUSED_ENTRY = "a,b\r";

TEST(ShortTerminal, TheMenuBothJobsAndAScrollingPromptShowLines2To25) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  TwinTerminals twin;
  const std::string plain = someBytes(300000, 7);
  twin.writeFile("in.bin", plain);
  ASSERT_TRUE(waitForMenu(twin.whole()));
  ASSERT_TRUE(twin.settle());

  twin.sendKeys("1");
  ASSERT_TRUE(twin.whole().waitForText(4, ENCRYPT_INPUT_PROMPT));
  ASSERT_TRUE(twin.settle()) << "at the input prompt";
  twin.sendKeys(answerKeys({Job::Encrypt, "in.bin", "enc.sev", "pw"}));
  ASSERT_TRUE(twin.whole().waitForText(9, DONE_NOTICE));
  ASSERT_TRUE(twin.settle()) << "at the encryption's closing notice";
  EXPECT_TRUE(twin.shortOne().lineText(24).starts_with("   Encrypting byte 300000 of 300000..."))
      << "the progress line on the terminal's last line";

  twin.sendKeys("2");
  ASSERT_TRUE(twin.whole().waitForText(8, DECRYPT_INPUT_PROMPT));
  twin.sendKeys(answerKeys({Job::Decrypt, "enc.sev", "back.bin", "pw"}));
  ASSERT_TRUE(twin.whole().waitForText(15, DONE_NOTICE));
  ASSERT_TRUE(twin.settle()) << "at the decryption's closing notice";
  EXPECT_TRUE(twin.shortOne().lineText(24).starts_with("   Decrypting byte 300000 of 300000..."));
  for (PtySession* term : {&twin.whole(), &twin.shortOne()}) {
    EXPECT_EQ(readFileBytes(term->directory() / "enc.sev"), encrypted(plain, "pw"));
    EXPECT_EQ(readFileBytes(term->directory() / "back.bin"), plain);
  }

  // Refused entries scroll the view: the title block moves up and out.
  twin.sendKeys("1");
  ASSERT_TRUE(twin.whole().waitForText(4, ENCRYPT_INPUT_PROMPT));
  std::string refusals;
  for (int i = 0; i < 8; ++i) refusals += REFUSED_ENTRY;
  twin.sendKeys(refusals + std::string(100, 'w'));
  ASSERT_TRUE(twin.settle()) << "at a prompt that has scrolled";
  EXPECT_FALSE(twin.whole().lineText(1).starts_with("Sorvane")) << twin.whole().dump();

  twin.sendKeys("\x15\r");  // the entry cleared: back to the menu
  ASSERT_TRUE(waitForMenu(twin.whole()));
  ASSERT_TRUE(twin.settle());

  // Key 3 clears the screen and leaves the cursor on line 1: lines 1 to 24.
  twin.sendKeys("3");
  for (PtySession* term : {&twin.whole(), &twin.shortOne()}) {
    ASSERT_TRUE(term->waitForExit());
    EXPECT_EQ(term->exitStatus(), ExitStatus::exitedWith(0));
    EXPECT_TRUE(terminalGivenBack(*term));
    ASSERT_TRUE(term->altScreenAtExit().has_value());
  }
  EXPECT_TRUE(
      showsLinesFrom(*twin.shortOne().altScreenAtExit(), *twin.whole().altScreenAtExit(), 1));
  EXPECT_EQ(twin.shortOne().altScreenAtExit()->cursorLine, 1);
}

// With standard output redirected the screen still shows on the terminal, and
// what reaches standard output is byte for byte the same.
TEST(ShortTerminal, ARedirectedOutputIsTheSame) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtyOptions options;
  options.outputToPipe = true;
  TwinTerminals twin(options);
  twin.writeFile("in.bin", someBytes(5000, 7));
  PtySession& whole = twin.whole();
  ASSERT_TRUE(whole.waitFor([&] { return whole.pipedOutput().ends_with("   Selection:"); },
                            "the menu on standard output"));
  ASSERT_TRUE(twin.settle());
  twin.sendKeys(jobKeys({Job::Encrypt, "in.bin", "enc.sev", "pw"}));
  ASSERT_TRUE(
      whole.waitFor([&] { return whole.pipedOutput().find(DONE_NOTICE) != std::string::npos; },
                    "the closing notice on standard output"));
  ASSERT_TRUE(twin.settle());
  twin.sendKeys("3");
  for (PtySession* term : {&twin.whole(), &twin.shortOne()}) {
    ASSERT_TRUE(term->waitForExit());
    EXPECT_EQ(term->exitStatus(), ExitStatus::exitedWith(0));
  }
  EXPECT_FALSE(twin.whole().pipedOutput().empty());
  EXPECT_EQ(twin.shortOne().pipedOutput(), twin.whole().pipedOutput());
}

// A resize between 24 lines and 25 or more draws the screen again in full.
TEST(ShortTerminal, AResizeBetween24And25LinesRedrawsInFull) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  writeFileBytes(term.directory() / "in.txt", "text");
  ASSERT_TRUE(waitForMenu(term));
  term.sendKeys("1in.txt\rou");
  ASSERT_TRUE(term.waitForText(5, std::string(OUTPUT_PROMPT) + "ou"));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();

  term.resize(24, 80);
  ASSERT_TRUE(term.waitFor([&] { return bool(showsLinesFrom(term.snapshot(), before, 2)); },
                           "lines 2 to 25 on 24 lines"))
      << showsLinesFrom(term.snapshot(), before, 2).message();
  term.resize(30, 80);
  ASSERT_TRUE(term.waitFor(
      [&] {
        const ScreenSnapshot now = term.snapshot();
        ScreenSnapshot top = now;
        top.lines = 25;
        top.cells.resize(25 * 80);
        bool blankBelow = true;
        for (int line = 26; line <= 30; ++line) {
          blankBelow = blankBelow && now.lineText(line) == std::string(80, ' ');
        }
        return blankBelow && bool(showsLinesFrom(top, before, 1));
      },
      "all 25 lines at the top of 30"));
  term.resize(24, 80);
  ASSERT_TRUE(term.waitFor([&] { return bool(showsLinesFrom(term.snapshot(), before, 2)); },
                           "lines 2 to 25 on 24 lines again"));
  term.resize(25, 80);
  ASSERT_TRUE(term.waitFor([&] { return term.snapshot() == before; }, "the screen as before"));

  term.sendKeys("t.sev\rpw\r");
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted("text", "pw"));
}

}  // namespace
}  // namespace sorvane::e2e
