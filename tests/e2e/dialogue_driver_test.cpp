// Another program driving this one as a dialogue, as expect-style tools and
// front ends do: it sends each answer only once the prompt for it has
// arrived, through a standard input that stays open. Everything printed
// before a wait for input must reach standard output, or the terminal, by
// then; else both programs wait for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "e2e/encrypted_form.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view SELECTION = "   Selection:";
constexpr std::string_view OUTPUT_PROMPT = "   Output File:? ";
constexpr std::string_view PASSWORD_PROMPT = "   Password:? ";
constexpr std::string_view PLAIN = "a dialogue, one answer at a time";

// Until what the program wrote so far ends with `text`.
::testing::AssertionResult waitForEnding(OpenPipes& dialogue, std::string_view text) {
  const auto end = Clock::now() + DEFAULT_DEADLINE;
  bool open = true;
  while (!dialogue.output().ends_with(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || !open) {
      const std::string& output = dialogue.output();
      return ::testing::AssertionFailure()
             << "standard output does not end with \"" << text << "\"; it holds: "
             << escapeBytes(
                    output.substr(output.size() - std::min<std::size_t>(output.size(), 200)));
    }
    open = dialogue.receive(left);
  }
  return ::testing::AssertionSuccess();
}

// Standard output a pipe: each prompt is there before its answer is sent, and
// the whole transcript is the one the same answers give when sent at once.
TEST(DialogueDriver, RunsAnEncryptionThroughPipes) {
  TempDirectory place;
  writeFileBytes(place.path / "in.txt", std::string(PLAIN));
  OpenPipes dialogue(place.path);
  ASSERT_GT(dialogue.pid(), 0);
  ASSERT_TRUE(waitForEnding(dialogue, SELECTION));
  ASSERT_TRUE(dialogue.send("1"));
  ASSERT_TRUE(waitForEnding(dialogue, ENCRYPT_INPUT_PROMPT));
  ASSERT_TRUE(dialogue.send("in.txt\r"));
  ASSERT_TRUE(waitForEnding(dialogue, OUTPUT_PROMPT));
  ASSERT_TRUE(dialogue.send("out.sev\r"));
  ASSERT_TRUE(waitForEnding(dialogue, PASSWORD_PROMPT));
  ASSERT_TRUE(dialogue.send("pw\r"));
  ASSERT_TRUE(waitForEnding(dialogue, std::string(DONE_NOTICE) + "\r\n\r\n"));
  ASSERT_TRUE(dialogue.send("x"));  // ends the notice's wait; the menu drops it
  ASSERT_TRUE(waitForEnding(dialogue, SELECTION));
  ASSERT_TRUE(dialogue.send("3"));
  const std::optional<ExitStatus> status = dialogue.waitForExit(DEFAULT_DEADLINE);
  ASSERT_TRUE(status) << "the program was still running at the deadline";
  EXPECT_EQ(*status, ExitStatus::exitedWith(0));
  EXPECT_EQ(readFileBytes(place.path / "out.sev"), encrypted(PLAIN, "pw"));

  PipeOptions atOnce;
  atOnce.input = "1in.txt\rout.sev\rpw\rx3";
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  atOnce.workingDirectory = directory.path;
  const PipeRun run = runWithPipes(atOnce);
  ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_EQ(escapeBytes(dialogue.output()), escapeBytes(run.output));
}

// Standard output the terminal, standard input a pipe: the screen is drawn
// before each wait, so the driver can read each prompt off the terminal.
TEST(DialogueDriver, RunsAnEncryptionOnATerminalWithInputFromAPipe) {
  PtyOptions options;
  options.inputFromPipe = true;
  PtySession term(options);
  writeFileBytes(term.directory() / "in.txt", std::string(PLAIN));
  ASSERT_TRUE(waitForMenu(term));
  term.sendInput("1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
  term.sendInput("in.txt\r");
  ASSERT_TRUE(term.waitForText(5, OUTPUT_PROMPT));
  term.sendInput("out.sev\r");
  ASSERT_TRUE(term.waitForText(6, PASSWORD_PROMPT));
  term.sendInput("pw\r");
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_TRUE(term.lineText(4).starts_with(std::string(ENCRYPT_INPUT_PROMPT) + "in.txt "));
  term.sendInput("x");
  ASSERT_TRUE(waitForMenu(term));
  term.sendInput("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted(PLAIN, "pw"));
}

}  // namespace
}  // namespace sorvane::e2e
