// Replies that a terminal sends to the queries of this program or of another
// one, arriving while the program runs: they start no job, end nothing and
// type nothing, and the keys typed around them act as typed. A typed
// Alt-Shift-P, whose ESC P begins like a reply, stays the key it is.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "e2e/job_runs.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

// The input prompt as a line holds it with an empty entry.
const std::string INPUT_PROMPT_LINE = trimmed(std::string(ENCRYPT_INPUT_PROMPT));

struct Reply {
  const char* name;
  std::string bytes;
};

void PrintTo(const Reply& reply, std::ostream* os) {
  *os << reply.name;
}

class TerminalReply : public ::testing::TestWithParam<Reply> {};

// Leaves the input prompt with an empty entry, back to the menu, and ends the
// program with key 3.
void endFromInputPrompt(PtySession& term) {
  term.sendKeys("\x15\r");  // Ctrl-U empties the entry
  ASSERT_TRUE(waitForMenu(term));
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// At the menu the reply is no key: the screen stays as it was, nothing
// sounds, the program runs on. Sent again with key 1 in the same write, the 1
// starts the encryption job and nothing of the reply reaches its prompt.
TEST_P(TerminalReply, AtTheMenuStartsNoJobAndEndsNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();

  term.sendKeys(GetParam().bytes);
  ASSERT_TRUE(term.waitUntilIdle());
  ASSERT_TRUE(term.running()) << "the reply ended the program";
  const ScreenSnapshot after = term.snapshot();
  EXPECT_TRUE(after == before) << "before:\n" << before.dump() << "after:\n" << after.dump();
  EXPECT_EQ(term.bellCount(), 0);

  term.sendKeys(GetParam().bytes + "1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(4)), INPUT_PROMPT_LINE) << term.dump();
  EXPECT_EQ(trimmed(term.lineText(5)), "") << term.dump();
  EXPECT_EQ(term.bellCount(), 0);

  endFromInputPrompt(term);
}

// At a prompt the reply types nothing, edits nothing and sounds nothing; the
// letters typed before and after it, in the same write, are the entry.
TEST_P(TerminalReply, AtAPromptTypesNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt}, JobStep::InputPrompt));

  term.sendKeys("ab" + GetParam().bytes + "cd");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(4)), std::string(ENCRYPT_INPUT_PROMPT) + "abcd") << term.dump();
  EXPECT_EQ(term.bellCount(), 0);

  endFromInputPrompt(term);
}

// Several replies in one write, as answers to a burst of queries.
std::string allReplies() {
  return "\x1bP>|xterm(327)\x1b\\\x1b]11;rgb:1111/2222/3333\x07\x90"
         "1$r0m\x9c\x1b[12;3R\x1b[?2004;2$y\x1b_1\x1b\\";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TerminalReply,
    ::testing::Values(
        Reply{"DcsVersion", "\x1bP>|xterm(327)\x1b\\"}, Reply{"DcsSetting", "\x1bP1$r0;1m\x1b\\"},
        Reply{"DcsCapability", "\x1bP1+r436f=323536\x1b\\"},
        Reply{"DcsEndedByBel", "\x1bP1$r2 q\x07"},
        Reply{"OscColourEndedByBel", "\x1b]11;rgb:1111/2222/3333\x07"},
        Reply{"OscColourEndedBySt", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\"},
        Reply{"OscTitleInUtf8",
              "\x1b]l\xc3\x9c"
              "ber 1\x1b\\"},
        Reply{"Apc", "\x1b_Gi=31;OK\x1b\\"}, Reply{"Pm", "\x1b^1;2\x1b\\"},
        Reply{"Sos", "\x1bX3\x1b\\"}, Reply{"C1Dcs", "\x90>|xterm(327)\x9c"},
        Reply{"C1Osc",
              "\x9d"
              "11;rgb:1111/2222/3333\x9c"},
        Reply{"C1OscEndedByBel",
              "\x9d"
              "10;rgb:1/2/3\x07"},
        Reply{"C1Apc",
              "\x9f"
              "1;2\x9c"},
        Reply{"CursorPosition", "\x1b[12;3R"}, Reply{"DeviceAttributes", "\x1b[?62;1;2;6;22c"},
        Reply{"SecondaryDeviceAttributes", "\x1b[>41;327;0c"},
        Reply{"ModeReport", "\x1b[?2004;1$y"},
        Reply{"EightBitCursorPosition",
              "\x9b"
              "12;40R"},
        Reply{"EightBitDeviceAttributes", "\x9b?62;1;2;6;22c"},
        Reply{"CursorPositionInRow1", "\x1b[1;40R"},
        Reply{"OscWithLineFeed", "\x1b]52;c;YWJj\nZGVm\x07"},
        Reply{"DcsWithCarriageReturn", "\x1bP1$r0m\r\x1b\\"}, Reply{"AllBackToBack", allReplies()}),
    [](const ::testing::TestParamInfo<Reply>& param) { return std::string(param.param.name); });

// A reply in two pieces with a pause between them, as a slow link brings it.
struct SplitReply {
  const char* name;
  std::string first;
  std::string rest;
};

void PrintTo(const SplitReply& reply, std::ostream* os) {
  *os << reply.name;
}

class SplitTerminalReply : public ::testing::TestWithParam<SplitReply> {};

// How long the program waits for the rest of a reply it has begun to read.
constexpr auto REPLY_REST_WAIT = 1s;

// The pieces, typed into a prompt between letters with a pause longer than a
// lone Esc's timeout between them, type nothing, edit nothing, sound nothing:
// the letters are the entry. A pause that a busy machine stretched to the
// program's wait for the rest proves nothing, and skips.
TEST_P(SplitTerminalReply, AtAPromptTypesNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt}, JobStep::InputPrompt));

  term.sendKeys("ab" + GetParam().first);
  const auto firstSent = std::chrono::steady_clock::now();
  term.observeFor(150ms);  // the pause of the link: part of what is sent
  term.sendKeys(GetParam().rest + "cd");
  if (std::chrono::steady_clock::now() - firstSent >= REPLY_REST_WAIT) {
    GTEST_SKIP() << "the pause between the pieces took longer than the program waits";
  }
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(4)), std::string(ENCRYPT_INPUT_PROMPT) + "abcd") << term.dump();
  EXPECT_EQ(term.bellCount(), 0);

  endFromInputPrompt(term);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, SplitTerminalReply,
    ::testing::Values(SplitReply{"DcsInTheMiddle", "\x1bP1$r0", ";1m\x1b\\"},
                      SplitReply{"OscBeforeItsBel", "\x1b]11;rgb:1111/2222/3333", "\x07"},
                      SplitReply{"LateSt", "\x1bP>|xterm(327)", "\x1b\\"},
                      SplitReply{"StCutInTwo", "\x1b]10;rgb:1/2/3\x1b", "\\"},
                      SplitReply{"LineFeedInOsc", "\x1b]52;c;YWJj\n", "ZGVm\x07"},
                      SplitReply{"CarriageReturnInDcs", "\x1bP1$r0m\r", "\x1b\\"},
                      SplitReply{"EightBitDcs",
                                 "\x90"
                                 "1$r",
                                 "0m\x9c"}),
    [](const ::testing::TestParamInfo<SplitReply>& param) {
      return std::string(param.param.name);
    });

// Alt-Shift-P sends ESC P, and Alt-Shift-] sends ESC ]: typed by hand, with a
// pause after them, they are Alt-P (a bell at a prompt) and Esc with ']'
// (the entry emptied, then ']' typed), and the keys after them act.
TEST(IntroducerTypedByHand, StaysTheKeyItIs) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt}, JobStep::InputPrompt));
  term.sendKeys("ab");
  ASSERT_TRUE(term.waitUntilIdle());

  term.sendKeys("\x1bP");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(term.bellCount(), 1);
  term.sendKeys("c");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(4)), std::string(ENCRYPT_INPUT_PROMPT) + "abc") << term.dump();

  term.sendKeys("\x1b]");
  ASSERT_TRUE(term.waitUntilIdle());
  term.sendKeys("d");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(4)), std::string(ENCRYPT_INPUT_PROMPT) + "]d") << term.dump();
  EXPECT_EQ(term.bellCount(), 1);

  endFromInputPrompt(term);
}

}  // namespace
}  // namespace sorvane::e2e
