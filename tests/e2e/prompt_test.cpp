// Prompted line input through the real program: the echo, wrapping and
// scrolling of an entry, the cursor while the editor waits, the hidden
// password, refused lines, the editing keys of a real terminal and the break,
// first on a terminal read back through the emulator, then through pipes with
// exact bytes.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

constexpr std::string_view REDO = "Redo from start";

// Where the entry of each prompt begins on its line.
constexpr int OUTPUT_ENTRY_COLUMN = static_cast<int>(OUTPUT_PROMPT.size()) + 1;      // 18
constexpr int PASSWORD_ENTRY_COLUMN = static_cast<int>(PASSWORD_PROMPT.size()) + 1;  // 15

// Keys as an xterm sends them.
constexpr std::string_view LEFT = "\x1b[D";
constexpr std::string_view HOME = "\x1b[H";
constexpr std::string_view END = "\x1b[F";
constexpr std::string_view INS = "\x1b[2~";
constexpr std::string_view DEL = "\x1b[3~";
constexpr std::string_view BACKSPACE = "\x7f";
constexpr std::string_view ESC = "\x1b";
constexpr std::string_view CTRL_C = "\x03";

const std::string PLAIN = "hello, world";

// Brings a fresh program on `term` to the output-name prompt of the encryption
// job (line 5), with the input file "in" in its directory, and waits there.
void openOutputPrompt(PtySession& term) {
  writeFileBytes(term.directory() / "in", PLAIN);
  ASSERT_TRUE(term.waitForText(8, "   Selection:"));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "in"}, JobStep::OutputPrompt));
  ASSERT_TRUE(term.waitUntilIdle());
}

// Sends each group of keys and lets it take its whole effect before the next:
// a lone Esc must reach the program on its own to be the Esc key.
void sendEach(PtySession& term, const std::vector<std::string>& keys) {
  for (const std::string& group : keys) {
    term.sendKeys(group);
    ASSERT_TRUE(term.waitUntilIdle()) << "after keys " << escapeBytes(group);
  }
}

// ---------------------------------------------------------------- terminal

class PromptOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
    ASSERT_NO_FATAL_FAILURE(openOutputPrompt(term));
  }
  PtySession term;
};

// An entry that reaches column 80 goes on at column 1 of the line below, and
// the cursor just after a byte in column 80 stands at column 1 there.
TEST_F(PromptOnTerminal, EntryWrapsAtColumnEighty) {
  const std::string first(80 - OUTPUT_ENTRY_COLUMN + 1, 'w');  // fills line 5 exactly
  term.sendKeys(first);
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(term.lineText(5), std::string(OUTPUT_PROMPT) + first);
  EXPECT_EQ(trimmed(term.lineText(6)), "");
  EXPECT_EQ(term.cursorLine(), 6);
  EXPECT_EQ(term.cursorColumn(), 1);

  term.sendKeys("Z");
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(6)), "Z");
  EXPECT_EQ(term.cursorColumn(), 2);

  // Backspace takes the wrapped byte away again; Left goes back over the wrap.
  ASSERT_NO_FATAL_FAILURE(sendEach(term, {std::string(BACKSPACE)}));
  EXPECT_EQ(trimmed(term.lineText(6)), "");
  EXPECT_EQ(term.cursorLine(), 6);
  EXPECT_EQ(term.cursorColumn(), 1);
  ASSERT_NO_FATAL_FAILURE(sendEach(term, {std::string(LEFT)}));
  EXPECT_EQ(term.cursorLine(), 5);
  EXPECT_EQ(term.cursorColumn(), 80);
  EXPECT_EQ(term.lineText(5), std::string(OUTPUT_PROMPT) + first);
}

// Refused lines push the dialogue down to line 23; an entry of 150 bytes then
// runs past line 24, the view (lines 1 to 24) scrolls up by one, and line 25
// stays as it was.
TEST_F(PromptOnTerminal, EntryNearTheBottomScrollsTheViewButNotLineTwentyFive) {
  for (int line = 5; line < 23; line += 3) {
    term.sendKeys("a,b\r");
    ASSERT_TRUE(term.waitForText(line + 3, OUTPUT_PROMPT));
  }
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot before = term.snapshot();
  ASSERT_EQ(before.lineText(23), padded(OUTPUT_PROMPT)) << before.dump();

  std::string entry;
  for (int i = 0; i < 150; ++i) entry += static_cast<char>('a' + i % 26);
  term.sendKeys(entry);
  ASSERT_TRUE(term.waitUntilIdle());
  const ScreenSnapshot after = term.snapshot();

  for (int line = 1; line <= 21; ++line) {
    EXPECT_EQ(after.lineText(line), before.lineText(line + 1)) << "line " << line;
  }
  const std::size_t onFirst = 80 - OUTPUT_PROMPT.size();  // 63
  EXPECT_EQ(after.lineText(22), std::string(OUTPUT_PROMPT) + entry.substr(0, onFirst));
  EXPECT_EQ(after.lineText(23), entry.substr(onFirst, 80));
  EXPECT_EQ(after.lineText(24), padded(entry.substr(onFirst + 80)));
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(after.cell(25, column), before.cell(25, column)) << "line 25, column " << column;
    // The line that scrolled in is blank in the dialogue's colours, light grey on blue.
    if (column > 7) {
      EXPECT_EQ(after.cell(24, column).background, 1) << "column " << column;
    }
  }
  EXPECT_EQ(after.cursorLine, 24);
  EXPECT_EQ(after.cursorColumn, 8);
  EXPECT_TRUE(after.cursorVisible);
}

// While the editor waits the cursor is shown where the next byte goes: a thin
// line when typing replaces, a block in insert mode.
TEST_F(PromptOnTerminal, CursorShowsInsertModeAndWaitsAtTheEntryPosition) {
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorShape(), CURSOR_UNDERLINE);
  EXPECT_EQ(term.cursorLine(), 5);
  EXPECT_EQ(term.cursorColumn(), OUTPUT_ENTRY_COLUMN);

  struct Step {
    std::string keys;
    int shape;
    int column;  // on line 5
    std::string shown;
  };
  const Step steps[] = {
      {"ab", CURSOR_UNDERLINE, OUTPUT_ENTRY_COLUMN + 2, "ab"},
      {std::string(INS), CURSOR_BLOCK, OUTPUT_ENTRY_COLUMN + 2, "ab"},
      {"c", CURSOR_BLOCK, OUTPUT_ENTRY_COLUMN + 3, "abc"},
      {std::string(LEFT), CURSOR_UNDERLINE, OUTPUT_ENTRY_COLUMN + 2, "abc"},
      {std::string(INS), CURSOR_BLOCK, OUTPUT_ENTRY_COLUMN + 2, "abc"},
      {"X", CURSOR_BLOCK, OUTPUT_ENTRY_COLUMN + 3, "abXc"},
      {std::string(INS), CURSOR_UNDERLINE, OUTPUT_ENTRY_COLUMN + 3, "abXc"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("after keys " + escapeBytes(step.keys));
    ASSERT_NO_FATAL_FAILURE(sendEach(term, {step.keys}));
    EXPECT_TRUE(term.cursorVisible());
    EXPECT_EQ(term.cursorShape(), step.shape);
    EXPECT_EQ(term.cursorLine(), 5);
    EXPECT_EQ(term.cursorColumn(), step.column);
    EXPECT_EQ(trimmed(term.lineText(5)), std::string(OUTPUT_PROMPT) + step.shown);
  }

  // The next entry starts afresh in overwrite mode, even after Ins and Enter.
  ASSERT_NO_FATAL_FAILURE(sendEach(term, {std::string(INS), "\r"}));
  ASSERT_TRUE(term.waitForText(6, PASSWORD_PROMPT));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.cursorVisible());
  EXPECT_EQ(term.cursorShape(), CURSOR_UNDERLINE);
  EXPECT_EQ(term.cursorLine(), 6);
  EXPECT_EQ(term.cursorColumn(), PASSWORD_ENTRY_COLUMN);

  // Once the entries are over the cursor is hidden again.
  term.sendKeys("pw\r");
  ASSERT_TRUE(term.waitForTextAnywhere(DONE_NOTICE));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_FALSE(term.cursorVisible());
}

// The password shows nothing, whatever is typed or edited; the cursor stays
// right after "? " and the text is still edited as typed.
TEST_F(PromptOnTerminal, HiddenEntryShowsNothingAndYieldsTheEditedText) {
  term.sendKeys("out\r");
  ASSERT_TRUE(term.waitForText(6, PASSWORD_PROMPT));
  ASSERT_TRUE(term.waitUntilIdle());
  const std::string promptLine = padded(PASSWORD_PROMPT);

  // s3cr3tPW, Left, Home, Backspace at the start (removes the first byte),
  // Ins, then X inserted in front: X3cr3tPW.
  const std::vector<std::string> keys = {"s3cr3tPW",        std::string(LEFT),
                                         std::string(HOME), std::string(BACKSPACE),
                                         std::string(INS),  "X"};
  for (const std::string& group : keys) {
    SCOPED_TRACE("after keys " + escapeBytes(group));
    ASSERT_NO_FATAL_FAILURE(sendEach(term, {group}));
    EXPECT_EQ(term.lineText(6), promptLine);
    EXPECT_EQ(trimmed(term.lineText(7)), "");
    EXPECT_TRUE(term.cursorVisible());
    EXPECT_EQ(term.cursorLine(), 6);
    EXPECT_EQ(term.cursorColumn(), PASSWORD_ENTRY_COLUMN);
  }

  // Enter ends the line: what follows starts at column 1 of line 7.
  term.sendKeys("\r");
  ASSERT_TRUE(term.waitForText(7, "   Encrypting..."));
  ASSERT_TRUE(term.waitForTextAnywhere(DONE_NOTICE));
  EXPECT_EQ(term.lineText(6), promptLine);
  EXPECT_EQ(readFileBytes(term.directory() / "out"), encrypted(PLAIN, "X3cr3tPW"));
  for (const std::string_view piece : {"s3cr3tPW", "3cr3tPW", "cr3t"}) {
    EXPECT_EQ(term.terminalOutput().find(piece), std::string::npos)
        << "the terminal received password bytes " << piece;
  }
}

// A refused line stays, then one empty line, "Redo from start" at column 1,
// and the prompt again on the next line with an empty entry.
TEST_F(PromptOnTerminal, RefusedLinesAreFollowedByRedoFromStartAndThePromptAgain) {
  const std::string refused[] = {"a,b", "\"abc\"x", ",", "  abc,", "\"a\",b"};
  int line = 5;
  for (const std::string& entry : refused) {
    SCOPED_TRACE("refused line " + entry);
    term.sendKeys(entry + "\r");
    ASSERT_TRUE(term.waitForText(line + 3, OUTPUT_PROMPT));
    ASSERT_TRUE(term.waitUntilIdle());
    EXPECT_EQ(trimmed(term.lineText(line)), std::string(OUTPUT_PROMPT) + entry);
    EXPECT_EQ(trimmed(term.lineText(line + 1)), "");
    EXPECT_EQ(trimmed(term.lineText(line + 2)), REDO);
    EXPECT_EQ(term.lineText(line + 3), padded(OUTPUT_PROMPT));
    EXPECT_EQ(term.cursorLine(), line + 3);
    EXPECT_EQ(term.cursorColumn(), OUTPUT_ENTRY_COLUMN);
    line += 3;
  }
  // The prompt after the last refusal takes a name as usual.
  term.sendKeys("out\r");
  ASSERT_TRUE(term.waitForText(line + 1, PASSWORD_PROMPT));
}

// ------------------------------------------------------------ editing keys

struct EditCase {
  const char* name;
  std::vector<std::string> keys;
  std::string shown;  // the entry as the terminal shows it, and the name the job uses
  int cursorIndex;    // bytes before the cursor
};

void PrintTo(const EditCase& c, std::ostream* out) {
  *out << c.name;
}

class PromptEditing : public ::testing::TestWithParam<EditCase> {};

// The keys of a real terminal edit the output name as the editor says, the
// echo shows the result, and the job then creates exactly that file.
TEST_P(PromptEditing, TerminalKeysChangeTheEchoAndTheEntry) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const EditCase& c = GetParam();
  PtySession term;
  ASSERT_NO_FATAL_FAILURE(openOutputPrompt(term));
  ASSERT_NO_FATAL_FAILURE(sendEach(term, c.keys));

  EXPECT_EQ(term.lineText(5), padded(std::string(OUTPUT_PROMPT) + c.shown));
  EXPECT_EQ(term.cursorLine(), 5);
  EXPECT_EQ(term.cursorColumn(), OUTPUT_ENTRY_COLUMN + c.cursorIndex);
  EXPECT_TRUE(term.cursorVisible());

  term.sendKeys("\r");
  ASSERT_TRUE(term.waitForText(6, PASSWORD_PROMPT));
  term.sendKeys("pw\r");
  ASSERT_TRUE(term.waitForTextAnywhere(DONE_NOTICE));
  EXPECT_EQ(readFileBytes(term.directory() / c.shown), encrypted(PLAIN, "pw"))
      << "no file named " << c.shown;
}

INSTANTIATE_TEST_SUITE_P(
    PromptKeys, PromptEditing,
    ::testing::Values(
        EditCase{
            "LeftThenTypeReplaces", {"abc", std::string(LEFT), std::string(LEFT), "X"}, "aXc", 2},
        EditCase{"HomeThenType", {"abc", std::string(HOME), "X"}, "Xbc", 1},
        EditCase{"EndAfterHome", {"abc", std::string(HOME), std::string(END), "d"}, "abcd", 4},
        EditCase{"HomeEndAsVt220Keys", {"abc", "\x1b[1~", "X", "\x1b[4~", "d"}, "Xbcd", 4},
        EditCase{"HomeEndInApplicationMode", {"abc", "\x1bOH", "Y", "\x1bOF", "e"}, "Ybce", 4},
        EditCase{"BackspaceByte127", {"abc", std::string(BACKSPACE)}, "ab", 2},
        EditCase{"CtrlHIsBackspace", {"abc", "\x08"}, "ab", 2},
        EditCase{
            "BackspaceInTheMiddle", {"abcd", std::string(LEFT), std::string(BACKSPACE)}, "abd", 2},
        EditCase{"BackspaceAtTheStartTakesTheFirstByte",
                 {"abc", std::string(HOME), std::string(BACKSPACE)},
                 "bc",
                 0},
        EditCase{"DelAtTheStart", {"abc", std::string(HOME), std::string(DEL)}, "bc", 0},
        EditCase{"DelAtTheEndDoesNothing", {"abc", std::string(DEL)}, "abc", 3},
        EditCase{"EscClearsTheLine", {"abcdef", std::string(ESC), "z"}, "z", 1},
        EditCase{"InsInserts", {"ac", std::string(LEFT), std::string(INS), "b"}, "abc", 2},
        EditCase{
            "HomeSwitchesInsertOff", {"abc", std::string(INS), std::string(HOME), "X"}, "Xbc", 1}),
    [](const ::testing::TestParamInfo<EditCase>& each) { return std::string(each.param.name); });

// ------------------------------------------------------------------ break

struct BreakCase {
  const char* name;
  std::string keysToPrompt;  // after the output prompt is shown
  int line;                  // the line of the prompt where the break is typed
  std::vector<std::string> keys;
  std::string shown;  // that line afterwards
};

void PrintTo(const BreakCase& c, std::ostream* out) {
  *out << c.name;
}

class PromptBreak : public ::testing::TestWithParam<BreakCase> {};

// Ctrl-C at a prompt writes "*Break*" right after the entry as shown, then
// "Hit any key to return to system" on the next line; one key ends the
// program with status 0, the terminal is given back, and the last lines are
// written again on the normal screen.
TEST_P(PromptBreak, CtrlCEndsTheProgramAfterTheKeyWait) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const BreakCase& c = GetParam();
  PtySession term;
  ASSERT_NO_FATAL_FAILURE(openOutputPrompt(term));
  term.sendKeys(c.keysToPrompt);
  ASSERT_TRUE(term.waitForText(c.line, c.line == 5 ? OUTPUT_PROMPT : PASSWORD_PROMPT));
  ASSERT_TRUE(term.waitUntilIdle());
  ASSERT_NO_FATAL_FAILURE(sendEach(term, c.keys));

  term.sendKeys(CTRL_C);
  ASSERT_TRUE(term.waitForText(c.line + 1, KEY_WAIT_LINE));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(c.line)), c.shown);
  EXPECT_EQ(trimmed(term.lineText(c.line + 1)), KEY_WAIT_LINE);
  EXPECT_TRUE(term.running()) << "the program did not wait for a key";

  term.sendKeys("k");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << describeSettings(term.terminalSettings());
  EXPECT_FALSE(term.altScreenActive());
  EXPECT_TRUE(term.cursorVisible());

  // The normal screen holds the break line with the key-wait line below it.
  const ScreenSnapshot normal = term.snapshot();
  bool found = false;
  for (int line = 1; line < normal.lines && !found; ++line) {
    found = trimmed(normal.lineText(line)) == c.shown &&
            trimmed(normal.lineText(line + 1)) == KEY_WAIT_LINE;
  }
  EXPECT_TRUE(found) << "normal screen after the end:\n" << normal.dump();
}

INSTANTIATE_TEST_SUITE_P(
    PromptAt, PromptBreak,
    ::testing::Values(
        BreakCase{"AfterTypingOut", "", 5, {"OUT"}, std::string(OUTPUT_PROMPT) + "OUT*Break*"},
        BreakCase{"CursorMovedBackFirst",
                  "",
                  5,
                  {"OUT", std::string(HOME)},
                  std::string(OUTPUT_PROMPT) + "OUT*Break*"},
        BreakCase{"OnAnEmptyEntry", "", 5, {}, std::string(OUTPUT_PROMPT) + "*Break*"},
        BreakCase{"AtThePassword", "out\r", 6, {"abc"}, std::string(PASSWORD_PROMPT) + "*Break*"}),
    [](const ::testing::TestParamInfo<BreakCase>& each) { return std::string(each.param.name); });

// ------------------------------------------------------------------ pipes

// Runs `script` as standard input in a directory holding the input file "in".
struct ScriptRun {
  TempDirectory directory;
  PipeRun run;
};

void runScript(ScriptRun& into, const std::string& script) {
  writeFileBytes(into.directory.path / "in", PLAIN);
  into.run = runWithPipes({.input = script, .workingDirectory = into.directory.path});
  ASSERT_FALSE(into.run.timedOut) << into.run.describe();
}

// The bytes from the first output prompt on, as long as `expected`.
std::string fromOutputPrompt(const std::string& output, std::size_t length) {
  const std::size_t at = output.find(OUTPUT_PROMPT);
  return at == std::string::npos ? std::string() : output.substr(at, length);
}

TEST(PromptThroughPipes, RefusedLineIsWrittenWithRedoFromStartAndThePromptAgain) {
  for (const std::string refused : {"a,b", "\"abc\"x", ","}) {
    SCOPED_TRACE("refused line " + refused);
    ScriptRun s;
    ASSERT_NO_FATAL_FAILURE(runScript(s, "1\nin\n" + refused + "\nout\npw\n3\n"));
    const std::string expected = std::string(OUTPUT_PROMPT) + refused + "\r\n\r\n" +
                                 std::string(REDO) + "\r\n" + std::string(OUTPUT_PROMPT) +
                                 "out\r\n" + std::string(PASSWORD_PROMPT) + "\r\n";
    EXPECT_EQ(escapeBytes(fromOutputPrompt(s.run.output, expected.size())), escapeBytes(expected));
    EXPECT_EQ(s.run.status, ExitStatus::exitedWith(0));
    EXPECT_EQ(readFileBytes(s.directory.path / "out"), encrypted(PLAIN, "pw"));
  }
}

// Only the line end follows the password prompt, also after a refused
// password; no byte of the password appears anywhere in the output.
TEST(PromptThroughPipes, HiddenEntryWritesOnlyTheLineEnd) {
  struct Case {
    std::string lines;  // the password lines of the script
    std::string expected;
    std::string password;
    std::vector<std::string> secretPieces;
  };
  const std::string promptAndEnd = std::string(PASSWORD_PROMPT) + "\r\n";
  const Case cases[] = {
      {"Zq9secret\n", promptAndEnd, "Zq9secret", {"Zq9secret", "secret"}},
      {"Qx,Zj\n\"Qx,Zj\"\n",
       promptAndEnd + "\r\n" + std::string(REDO) + "\r\n" + promptAndEnd,
       "Qx,Zj",
       {"Qx", "Zj"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("password lines " + escapeBytes(c.lines));
    ScriptRun s;
    ASSERT_NO_FATAL_FAILURE(runScript(s, "1\nin\nout\n" + c.lines + "3\n"));
    const std::size_t at = s.run.output.find(PASSWORD_PROMPT);
    ASSERT_NE(at, std::string::npos) << s.run.describe();
    EXPECT_EQ(escapeBytes(s.run.output.substr(at, c.expected.size() + 16)),
              escapeBytes(c.expected + "   Encrypting..."));
    for (const std::string& piece : c.secretPieces) {
      EXPECT_EQ(s.run.output.find(piece), std::string::npos) << "password bytes " << piece;
    }
    EXPECT_EQ(readFileBytes(s.directory.path / "out"), encrypted(PLAIN, c.password));
    EXPECT_EQ(s.run.status, ExitStatus::exitedWith(0));
  }
}

// Standard input that ends before an entry is ended: the report right after
// the prompt (nothing of the unfinished line is written), then exit status 1.
TEST(PromptThroughPipes, EndOfInputInsideAnEntryIsFatal) {
  struct Case {
    std::string script;
    std::string_view prompt;
  };
  const Case cases[] = {
      {"1", ENCRYPT_INPUT_PROMPT},       {"1\ni", ENCRYPT_INPUT_PROMPT},
      {"1\nin\nou", OUTPUT_PROMPT},      {"1\nin\na,b\n", OUTPUT_PROMPT},
      {"1\nin\nout\n", PASSWORD_PROMPT}, {"1\nin\nout\nTopSecret", PASSWORD_PROMPT},
  };
  const std::regex report("\r\n" + reportPattern("Input past end of file") + "\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE("script " + escapeBytes(c.script));
    ScriptRun s;
    ASSERT_NO_FATAL_FAILURE(runScript(s, c.script));
    EXPECT_EQ(s.run.status, ExitStatus::exitedWith(1)) << s.run.describe();
    const std::size_t at = s.run.output.rfind(c.prompt);
    ASSERT_NE(at, std::string::npos) << s.run.describe();
    const std::string tail = s.run.output.substr(at + c.prompt.size());
    EXPECT_TRUE(std::regex_match(tail, report)) << escapeBytes(tail);
    EXPECT_EQ(s.run.output.find("TopSecret"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(s.directory.path / "out"));
  }
}

// One dialogue written with LF, CR LF or CR line ends gives the same output
// bytes and the same file. A LF that follows a CR, or the menu key, is not a
// line end of its own.
TEST(PromptThroughPipes, ScriptsWithLfCrLfAndCrLineEndsBehaveAlike) {
  const std::string scripts[] = {
      "1\nin\nout\npw\n3\n",
      "1in\r\nout\r\npw\r\n3\r\n",
      "1in\rout\rpw\r3",
      "1\nin\r\nout\npw\r\n3",
  };
  ScriptRun reference;
  ASSERT_NO_FATAL_FAILURE(runScript(reference, scripts[0]));
  const std::string dialogue = std::string(ENCRYPT_INPUT_PROMPT) + "in\r\n" +
                               std::string(OUTPUT_PROMPT) + "out\r\n" +
                               std::string(PASSWORD_PROMPT) + "\r\n";
  EXPECT_NE(reference.run.output.find(dialogue), std::string::npos) << reference.run.describe();
  for (const std::string& script : scripts) {
    SCOPED_TRACE("script " + escapeBytes(script));
    ScriptRun s;
    ASSERT_NO_FATAL_FAILURE(runScript(s, script));
    EXPECT_EQ(s.run.status, ExitStatus::exitedWith(0));
    EXPECT_EQ(escapeBytes(s.run.output), escapeBytes(reference.run.output));
    EXPECT_EQ(readFileBytes(s.directory.path / "out"), encrypted(PLAIN, "pw"));
  }
}

// A LF that follows neither a CR nor the menu key ends an entry as Enter
// does, and a CR right after the menu key is an empty entry.
TEST(PromptThroughPipes, LoneLineEndsEndEntries) {
  {
    ScriptRun s;
    ASSERT_NO_FATAL_FAILURE(runScript(s, "1\nin\n\nout\npw\n3\n"));
    const std::string expected = std::string(OUTPUT_PROMPT) + "\r\n\r\n" +
                                 "   Please enter an output file name.\r\n\r\n" +
                                 std::string(OUTPUT_PROMPT) + "out\r\n";
    EXPECT_EQ(escapeBytes(fromOutputPrompt(s.run.output, expected.size())), escapeBytes(expected));
    EXPECT_EQ(readFileBytes(s.directory.path / "out"), encrypted(PLAIN, "pw"));
  }
  {
    // The CR ends an empty input name: the job goes back to the menu, which
    // drops the rest up to the 3.
    ScriptRun s;
    ASSERT_NO_FATAL_FAILURE(runScript(s, "1\r\nin\r\nout\r\npw\r\n3\r\n"));
    EXPECT_NE(s.run.output.find(std::string(ENCRYPT_INPUT_PROMPT) + "\r\n"), std::string::npos)
        << s.run.describe();
    EXPECT_EQ(s.run.output.find(OUTPUT_PROMPT), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(s.directory.path / "out"));
    EXPECT_EQ(s.run.status, ExitStatus::exitedWith(0));
  }
}

}  // namespace
}  // namespace sorvane::e2e
