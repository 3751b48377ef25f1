// The program with redirected standard input and output: the frame and menu
// come out as bytes, and the input's end or its key 3 ends the program.
#include <gtest/gtest.h>

#include <string>

#include "e2e/job_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

const std::string TITLE_BYTES = "Sorvane (SORVANE (sor-vane))";

// The notice line: the bytes between the title's line end and the next one.
std::string noticeLineOf(const std::string& output) {
  const std::string start = TITLE_BYTES + "\r\n";
  if (!output.starts_with(start)) return {};
  const std::size_t end = output.find("\r\n", start.size());
  return output.substr(start.size(), end == std::string::npos ? 0 : end - start.size());
}

// The frame and menu as bytes. Every line end is CR LF, and the fit rule
// counts columns since the stream's last line end against 80:
//   the title and the notice line, each with its line end;
//   the upper rule, 80 x 196, without a line end: the stream is at column 80;
//   the lower rule (76 x 196) no longer fits on that line: a line end first;
//   "   Menu:" (8) does not fit in the 4 columns left: a line end first;
//   the other menu lines fit, the last one without a line end.
// setColour, clearScreen and locate write nothing to the stream.
std::string menuBytes(const std::string& notice) {
  return TITLE_BYTES + "\r\n" + notice + "\r\n" + std::string(80, '\xC4') + "\r\n" +
         std::string(76, '\xC4') + "\r\n" +
         "   Menu:\r\n"
         "   1) Encrypt a file\r\n"
         "   2) Decrypt a file\r\n"
         "   3) Exit\r\n"
         "   Selection:";
}

::testing::AssertionResult isNoticeLine(const std::string& notice) {
  if (notice.size() > 80) return ::testing::AssertionFailure() << "longer than 80 bytes";
  for (const char c : notice) {
    if (static_cast<unsigned char>(c) < 32) {
      return ::testing::AssertionFailure() << "holds a control code: " << escapeBytes(notice);
    }
  }
  return ::testing::AssertionSuccess();
}

struct RedirectedInput {
  const char* name;
  std::string bytes;
  InputKind kind;
};

class RedirectedMenu : public ::testing::TestWithParam<RedirectedInput> {};

// Whatever ends the menu, key 3 or the input's end, the output is the frame
// and the menu and nothing else: no screen clearing, no cursor, no colours.
TEST_P(RedirectedMenu, PrintsFrameAndMenuAsBytesAndEndsWithStatusZero) {
  PipeOptions options;
  options.input = GetParam().bytes;
  options.inputKind = GetParam().kind;
  const PipeRun run = runWithPipes(options);
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();

  const std::string notice = noticeLineOf(run.output);
  EXPECT_TRUE(isNoticeLine(notice));
  EXPECT_EQ(escapeBytes(run.output), escapeBytes(menuBytes(notice)));
  EXPECT_EQ(run.errors, "");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RedirectedMenu,
    ::testing::Values(RedirectedInput{"DevNull", "", InputKind::DevNull},
                      RedirectedInput{"EmptyFile", "", InputKind::File},
                      RedirectedInput{"EmptyPipe", "", InputKind::Pipe},
                      RedirectedInput{"ThreeFromPipe", "3", InputKind::Pipe},
                      RedirectedInput{"ThreeFromFile", "3", InputKind::File},
                      RedirectedInput{"LetterThenThree", "x3", InputKind::Pipe},
                      // Bytes after the 3 are never read.
                      RedirectedInput{"ThreeThenMore", "3\r\n1\r\nabc", InputKind::Pipe},
                      // Every byte is a key of its own, and all are dropped.
                      RedirectedInput{"IgnoredBytesThenEnd", "ab\r\n\x1b[A\x03\t",
                                      InputKind::File}),
    [](const ::testing::TestParamInfo<RedirectedInput>& param) {
      return std::string(param.param.name);
    });

// The notice line is the same text on the terminal and on the stream.
TEST(RedirectedMenu, NoticeLineMatchesTheTerminalsLineTwo) {
  const PipeRun run = runWithPipes(PipeOptions{});
  ASSERT_FALSE(run.timedOut) << run.describe();
  const std::string notice = noticeLineOf(run.output);
  for (const char c : notice) {
    if (static_cast<unsigned char>(c) >= 128) GTEST_SKIP() << "notice line is not plain ASCII";
  }

  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  EXPECT_EQ(trimmed(term.lineText(2)), trimmed(notice));
}

// Keys from the terminal, printed text to a pipe: the pipe receives exactly
// the redirected bytes and the terminal is given back on key 3.
TEST(RedirectedMenu, OutputToPipeWithKeysFromTheTerminal) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const PipeRun reference = runWithPipes(PipeOptions{});
  const std::string expected = menuBytes(noticeLineOf(reference.output));

  PtyOptions options;
  options.outputToPipe = true;
  PtySession term(options);
  ASSERT_TRUE(term.waitFor([&] { return term.pipedOutput() == expected; },
                           "the frame and menu on the pipe"))
      << "piped so far: " << escapeBytes(term.pipedOutput());
  ASSERT_TRUE(term.waitUntilIdle());
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(escapeBytes(term.pipedOutput()), escapeBytes(expected));
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << describeSettings(term.terminalSettings());
}

// Every cell of the screen is a blank on blue.
bool blankOnBlue(const ScreenSnapshot& shot) {
  for (int line = 1; line <= shot.lines; ++line) {
    for (int column = 1; column <= shot.columns; ++column) {
      const CellView& cell = shot.cell(line, column);
      if (cell.character != U' ' || cell.background != 1) return false;
    }
  }
  return true;
}

// Keys from the terminal, printed text to a pipe: the terminal shows the
// alternate screen in blue with no text on it but the lines being typed, in
// light grey from column 1 of line 4 down; a password shows nothing, and the
// menu after the job empties the screen again.
TEST(RedirectedMenu, TheTerminalShowsOnlyTheLinesTyped) {
  PtySession term(PtyOptions{.outputToPipe = true});
  writeFileBytes(term.directory() / "in", "abc");
  const auto pipedTimes = [&](std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = term.pipedOutput().find(text); at != std::string::npos;
         at = term.pipedOutput().find(text, at + 1)) {
      ++count;
    }
    return count;
  };
  const auto waitForPiped = [&](std::string_view text, std::size_t times = 1) {
    return term.waitFor([&] { return pipedTimes(text) >= times; },
                        "\"" + std::string(text) + "\" on the pipe");
  };

  ASSERT_TRUE(
      term.waitFor([&] { return pipedTimes("   Selection:") == 1 && blankOnBlue(term.snapshot()); },
                   "the menu on the pipe and a blank blue screen"))
      << term.dump();
  EXPECT_TRUE(term.altScreenActive());

  term.sendKeys("1");
  ASSERT_TRUE(waitForPiped(ENCRYPT_INPUT_PROMPT));
  term.sendKeys("in\r");
  ASSERT_TRUE(waitForPiped(OUTPUT_PROMPT));
  term.sendKeys("out\r");
  ASSERT_TRUE(waitForPiped(PASSWORD_PROMPT));
  term.sendKeys("pw\r");
  ASSERT_TRUE(waitForPiped(DONE_NOTICE));
  ASSERT_TRUE(term.waitForText(5, "out"));
  const ScreenSnapshot atTheNotice = term.snapshot();
  EXPECT_EQ(trimmed(atTheNotice.lineText(4)), "in") << atTheNotice.dump();
  EXPECT_EQ(trimmed(atTheNotice.lineText(5)), "out") << atTheNotice.dump();
  EXPECT_EQ(atTheNotice.cell(4, 1).foreground, 7);
  for (int line : {1, 2, 3, 6, 7, 8, 25}) {
    EXPECT_EQ(trimmed(atTheNotice.lineText(line)), "") << "line " << line << atTheNotice.dump();
  }

  term.sendKeys("x");
  ASSERT_TRUE(
      term.waitFor([&] { return pipedTimes("   Selection:") == 2 && blankOnBlue(term.snapshot()); },
                   "the menu again and a blank blue screen"))
      << term.dump();
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(readFileBytes(term.directory() / "out")->size(), 9u);
}

}  // namespace
}  // namespace sorvane::e2e
