// File names with accented letters through the real program. The terminal
// sends UTF-8, the program holds code page 437 bytes, the file system's names
// are UTF-8: a typed name reaches the file of its UTF-8 spelling, and UTF-8
// bytes from a redirected input reach the same file. Passwords are not
// converted: a typed ä is the byte 132 wherever it is typed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

const std::string PLAIN = "caf\xc3\xa9 au lait, na\xc3\xafvement\n";

// The names on disk, in UTF-8, and their code page 437 bytes as the program
// holds them once typed.
const std::string INPUT_NAME = "caf\u00E9 na\u00EFve.txt";
const std::string INPUT_CP437 = "caf\x82 na\x8bve.txt";
const std::string OUTPUT_NAME = "\u00DCber K\u00F6ln.sev";
const std::string OUTPUT_CP437 =
    "\x9a"
    "ber K\x94ln.sev";
const std::string BACK_NAME = "zur\u00FCck.txt";

// "pässwörd": typed at the terminal it is these code page 437 bytes.
const std::string PASSWORD_UTF8 = "p\u00E4ssw\u00F6rd";
const std::string PASSWORD_CP437 = "p\x84ssw\x94rd";

constexpr std::string_view SAME_FILE_NOTICE = "   Infile cannot be the same as outfile.";

// --- on a terminal -----------------------------------------------------------

// Both jobs with accented names typed at the terminal: the names are shown as
// typed, the files appear under their UTF-8 names, and the password typed
// with accents is its code page 437 bytes.
TEST(AccentedNamesOnATerminal, EncryptAndDecryptReachTheirFiles) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  writeFileBytes(term.directory() / INPUT_NAME, PLAIN);
  ASSERT_TRUE(waitForMenu(term));

  ASSERT_TRUE(runJob(term, {Job::Encrypt, INPUT_NAME, OUTPUT_NAME, PASSWORD_UTF8}));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(4)), std::string(ENCRYPT_INPUT_PROMPT) + INPUT_NAME);
  EXPECT_EQ(trimmed(term.lineText(5)), std::string(OUTPUT_PROMPT) + OUTPUT_NAME);
  EXPECT_EQ(entries(term.directory()), (std::set<std::string>{INPUT_NAME, OUTPUT_NAME}));
  EXPECT_EQ(readFileBytes(term.directory() / OUTPUT_NAME), encrypted(PLAIN, PASSWORD_CP437));

  ASSERT_TRUE(runJob(term, {Job::Decrypt, OUTPUT_NAME, BACK_NAME, PASSWORD_UTF8}));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_EQ(trimmed(term.lineText(9)), std::string(OUTPUT_PROMPT) + BACK_NAME);
  EXPECT_EQ(readFileBytes(term.directory() / BACK_NAME), PLAIN);

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// Another spelling of an accented input's path is refused as the same file:
// the identity check reads the names as opening them would.
TEST(AccentedNamesOnATerminal, AnotherSpellingOfTheInputIsRefused) {
  PtySession term;
  writeFileBytes(term.directory() / INPUT_NAME, PLAIN);
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt}, JobStep::InputPrompt));
  term.sendKeys(INPUT_NAME + "\r.\\" + INPUT_NAME + "\r");
  ASSERT_TRUE(term.waitForText(7, SAME_FILE_NOTICE));
  ASSERT_TRUE(term.waitForText(9, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("\r");
  ASSERT_TRUE(waitForMenu(term));
  EXPECT_EQ(readFileBytes(term.directory() / INPUT_NAME), PLAIN);
  EXPECT_EQ(entries(term.directory()), (std::set<std::string>{INPUT_NAME}));
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
}

// A name typed at the terminal is always code page 437, even where its bytes
// happen to be valid UTF-8: µüé is E6 81 82 once typed, which as UTF-8 would
// be 恂. The output reaches µüé.txt and the unrelated 恂.txt keeps its bytes.
TEST(AccentedNamesOnATerminal, TypedBytesThatLookLikeUtf8AreStillCodePage437) {
  PtySession term;
  const std::string typedOutput = "\u00B5\u00FC\u00E9.txt";  // E6 81 82 once typed
  const std::string lookalike = "\u6042.txt";                // what E6 81 82 is in UTF-8
  writeFileBytes(term.directory() / "in.txt", PLAIN);
  writeFileBytes(term.directory() / lookalike, "untouched");
  ASSERT_TRUE(waitForMenu(term));

  ASSERT_TRUE(runJob(term, {Job::Encrypt, "in.txt", typedOutput, "pw"}));
  EXPECT_EQ(entries(term.directory()), (std::set<std::string>{"in.txt", lookalike, typedOutput}));
  EXPECT_EQ(readFileBytes(term.directory() / typedOutput), encrypted(PLAIN, "pw"));
  EXPECT_EQ(readFileBytes(term.directory() / lookalike), "untouched");

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// The same-name guard reads typed names as opening them does: é.txt and
// ├⌐.txt, typed, are two files (├⌐ is C3 A9 once typed, the UTF-8 bytes of é),
// so the job goes on and writes ├⌐.txt beside the input.
TEST(AccentedNamesOnATerminal, TypedLookalikeOfTheInputIsAnotherFile) {
  PtySession term;
  const std::string input = "\u00E9.txt";
  const std::string output = "\u251C\u2310.txt";
  writeFileBytes(term.directory() / input, PLAIN);
  ASSERT_TRUE(waitForMenu(term));

  ASSERT_TRUE(runJob(term, {Job::Encrypt, input, output, "pw"}));
  EXPECT_EQ(entries(term.directory()), (std::set<std::string>{input, output}));
  EXPECT_EQ(readFileBytes(term.directory() / input), PLAIN);
  EXPECT_EQ(readFileBytes(term.directory() / output), encrypted(PLAIN, "pw"));

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
}

// --- through pipes -----------------------------------------------------------

struct SpelledNames {
  const char* name;
  std::string typedInput;
  std::string typedOutput;
  std::string inputFile = INPUT_NAME;  // the names on disk
  std::string outputFile = OUTPUT_NAME;
};

class AccentedNamesThroughPipes : public ::testing::TestWithParam<SpelledNames> {};

// UTF-8 bytes of a name are passed on as they are, code page 437 bytes (what
// the terminal's typing gives) are turned into UTF-8: both reach one file.
TEST_P(AccentedNamesThroughPipes, ReachTheFilesOfTheirUtf8Names) {
  const SpelledNames& c = GetParam();
  TempDirectory directory;
  writeFileBytes(directory.path / c.inputFile, PLAIN);

  const PipeRun run = runScript(
      directory.path, jobsScript({{Job::Encrypt, c.typedInput, c.typedOutput, PASSWORD_CP437}}));
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_NE(run.output.find(DONE_NOTICE), std::string::npos) << run.describe();
  EXPECT_EQ(entries(directory.path), (std::set<std::string>{c.inputFile, c.outputFile}));
  EXPECT_EQ(readFileBytes(directory.path / c.outputFile), encrypted(PLAIN, PASSWORD_CP437));
  EXPECT_EQ(readFileBytes(directory.path / c.inputFile), PLAIN);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, AccentedNamesThroughPipes,
    ::testing::Values(SpelledNames{"Utf8Bytes", INPUT_NAME, OUTPUT_NAME},
                      SpelledNames{"CodePage437Bytes", INPUT_CP437, OUTPUT_CP437},
                      SpelledNames{"Mixed", INPUT_NAME, OUTPUT_CP437},
                      // letter case is not folded outside A to Z: two files
                      SpelledNames{"AccentedCapitalsKeepTheirCase", "\x90T\x90", "\x82t\x82",
                                   "\u00C9T\u00C9", "\u00E9t\u00E9"},
                      // the glyphs of the upper half, box drawing and the no-break space included
                      SpelledNames{"GlyphsOfTheUpperHalf", "\x80\xa0\xc9\xe0\xe1", "\xb0\xfe\xffx",
                                   "\u00C7\u00E1\u2554\u03B1\u00DF", "\u2591\u25A0\u00A0x"}),
    [](const ::testing::TestParamInfo<SpelledNames>& p) { return std::string(p.param.name); });

// The same accented name in both character sets is one file: refused, and the
// input is left alone.
TEST(AccentedNamesThroughPipes, OneNameInBothCharacterSetsIsTheSameFile) {
  TempDirectory directory;
  writeFileBytes(directory.path / INPUT_NAME, PLAIN);
  const PipeRun run =
      runScript(directory.path, "1\n" + INPUT_CP437 + "\n" + INPUT_NAME + "\n\n3\n");
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_NE(run.output.find(std::string(SAME_FILE_NOTICE)), std::string::npos) << run.describe();
  EXPECT_EQ(run.output.find("   Password:?"), std::string::npos) << "the password was asked";
  EXPECT_EQ(entries(directory.path), (std::set<std::string>{INPUT_NAME}));
  EXPECT_EQ(readFileBytes(directory.path / INPUT_NAME), PLAIN);
}

// A script gives a password with accents as its code page 437 bytes, as the
// terminal's typing makes it; its UTF-8 bytes are another password.
TEST(AccentedPasswordsThroughPipes, AreTheirBytesAsGiven) {
  for (const std::string& password : {PASSWORD_CP437, PASSWORD_UTF8}) {
    SCOPED_TRACE(escapeBytes(password));
    TempDirectory directory;
    writeFileBytes(directory.path / "in", PLAIN);
    const PipeRun run =
        runScript(directory.path, jobsScript({{Job::Encrypt, "in", "out", password}}));
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(readFileBytes(directory.path / "out"), encrypted(PLAIN, password));
  }
}

}  // namespace
}  // namespace sorvane::e2e
