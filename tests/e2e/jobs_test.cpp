// The two cipher jobs through the real program: the rows they leave on the
// terminal, the dialogue's notices and counters, the files they write, the
// exact bytes of a redirected run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// The progress texts of bytes 1 to n on a redirected output, each printed
// where the stream stands under the fit rule (80 columns from the last line
// end, a line end first when a text does not fit on a begun line).
std::string progressStream(const std::string& label, std::int64_t total, int& column) {
  std::string out;
  for (std::int64_t i = 1; i <= total; ++i) {
    const std::string text =
        label + " " + std::to_string(i) + " of " + std::to_string(total) + "...  ";
    if (static_cast<int>(text.size()) > 80 - column && column != 0) {
      out += "\r\n";
      column = 0;
    }
    out += text;
    column += static_cast<int>(text.size());
  }
  return out;
}

// --- on a terminal -------------------------------------------------------

// Both jobs with every entry accepted at once, on a file just over a block of
// the body loop: the rows of both screens, the colours of the Done notice,
// and the file restored byte for byte.
TEST(CipherJobsOnATerminal, EncryptThenDecryptShowTheirRowsAndRestoreTheFile) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  const std::string plain = someBytes((std::size_t{1} << 20) + 1, 7);
  writeFileBytes(term.directory() / "in.bin", plain);
  ASSERT_TRUE(waitForMenu(term));

  // Each job's rows at its Done notice, as {line, text}, and the file it
  // wrote.
  struct JobScreen {
    JobDialogue dialogue;
    std::vector<std::pair<int, std::string>> rows;
    std::string written;
  };
  const JobScreen screens[] = {
      {{Job::Encrypt, "in.bin", "enc.sev", "pw"},
       {{4, "   Input File (leave blank to go back):? in.bin"},
        {5, "   Output File:? enc.sev"},
        {6, "   Password:?"},
        {7, "   Encrypting..."},
        {8, ""},
        {10, ""},
        {25, "   Encrypting byte 1048577 of 1048577..."}},
       encrypted(plain, "pw")},
      // The key that ends the Done notice's wait is the menu's next key.
      {{Job::Decrypt, "enc.sev", "back.bin", "pw"},
       {{4, "   The SOV file DOES NOT contain the password, so this program can't tell you"},
        {5, "   if you have the correct password. If you get a bunch of jumbled up"},
        {6, "   letters in you text document, you probaly have the wrong password."},
        {7, ""},
        {11, "   SEV"},
        {12, "   Version 1.0.3"},
        {13, "   Decrypting..."},
        {14, ""},
        {25, "   Decrypting byte 1048577 of 1048577..."}},
       plain},
  };
  for (const JobScreen& screen : screens) {
    ASSERT_TRUE(runJob(term, screen.dialogue));
    ASSERT_TRUE(term.waitUntilIdle());
    for (const auto& [line, text] : screen.rows) {
      EXPECT_EQ(trimmed(term.lineText(line)), text) << "line " << line;
    }
    // The Done notice in red on blue, the working line above it in grey.
    const int done = dialogueLines(screen.dialogue.job).done;
    EXPECT_EQ(term.cell(done, 4).foreground, 4);
    EXPECT_EQ(term.cell(done, 4).background, 1);
    EXPECT_EQ(term.cell(done - 2, 4).foreground, 7);
    EXPECT_EQ(readFileBytes(term.directory() / screen.dialogue.output), screen.written);
  }

  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// Two empty output names, a same-file refusal, then two more: the second of
// those is the 4th of the job and gives up, since the counter is never reset.
TEST(CipherJobsOnATerminal, EmptyOutputNamesCountAcrossASameFileRefusal) {
  PtySession term;
  writeFileBytes(term.directory() / "a.txt", "abc");
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt}, JobStep::InputPrompt));
  term.sendKeys("a.txt\r\r\r");
  ASSERT_TRUE(term.waitForText(13, OUTPUT_PROMPT));
  EXPECT_EQ(trimmed(term.lineText(7)), "   Please enter an output file name.");
  EXPECT_EQ(trimmed(term.lineText(11)), "   Please enter an output file name.");
  term.sendKeys("A.TXT\r");
  ASSERT_TRUE(term.waitForText(15, "   Infile cannot be the same as outfile."));
  ASSERT_TRUE(term.waitForText(17, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("a.txt\r\r");
  ASSERT_TRUE(term.waitForText(20, "   Please enter an output file name."));
  ASSERT_TRUE(term.waitForText(22, OUTPUT_PROMPT));
  term.sendKeys("\r");
  ASSERT_TRUE(term.waitForTextAnywhere(
      "   No output file name entered, returning to main screen. Please wait."));
  // Back at the menu after the wait of up to 2 seconds; no file was made.
  ASSERT_TRUE(waitForMenu(term, std::chrono::seconds(2) + DEFAULT_DEADLINE));
  EXPECT_EQ(std::distance(fs::directory_iterator(term.directory()), fs::directory_iterator()), 1);
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
}

// Another spelling of the input's path, and a link to it, are refused as the
// same file, with the same notice and the same return to the input prompt.
TEST(CipherJobsOnATerminal, AnotherNameOfTheInputIsRefused) {
  PtySession term;
  writeFileBytes(term.directory() / "a.txt", "abc");
  fs::create_symlink("a.txt", term.directory() / "link.txt");
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt}, JobStep::InputPrompt));
  term.sendKeys("a.txt\r.\\a.txt\r");
  ASSERT_TRUE(term.waitForText(7, "   Infile cannot be the same as outfile."));
  ASSERT_TRUE(term.waitForText(9, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("link.txt\ra.txt\r");
  ASSERT_TRUE(term.waitForText(12, "   Infile cannot be the same as outfile."));
  ASSERT_TRUE(term.waitForText(14, ENCRYPT_INPUT_PROMPT));
  term.sendKeys("\r");  // an empty input name goes back at once
  ASSERT_TRUE(waitForMenu(term));
  EXPECT_EQ(readFileBytes(term.directory() / "a.txt"), "abc");
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
}

// The give-up notice's wait ended by key 2: the 2 stays queued, and the menu
// starts the decryption job with it.
TEST(CipherJobsOnATerminal, KeyEndingTheGiveUpWaitStartsTheNextJob) {
  PtySession term;
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "x"}, JobStep::OutputPrompt));
  term.sendKeys("y\r\r\r\r\r");  // the 4th empty password gives up
  ASSERT_TRUE(
      term.waitForTextAnywhere("   No password entered. Returning to main screen. Please wait."));
  ASSERT_TRUE(answerJob(term, {Job::Decrypt}, JobStep::InputPrompt));
  term.sendKeys("\r");
  ASSERT_TRUE(waitForMenu(term));
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
}

// Round trips of random files around the body's block boundaries, with
// passwords of 1 and 255 bytes; one session per file, so that no row of an
// earlier job is taken for a later one.
TEST(CipherJobsOnATerminal, RoundTripsAcrossBlockBoundaries) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  const std::size_t sizes[] = {MiB - 1, MiB, MiB + 1, 2 * MiB + 6};
  const std::string passwords[] = {"p", std::string(255, 'Q')};
  std::uint32_t seed = 1;
  for (const std::size_t size : sizes) {
    for (const std::string& password : passwords) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, password of " << password.size());
      PtySession term;
      const std::string plain = someBytes(size, ++seed);
      writeFileBytes(term.directory() / "in", plain);
      ASSERT_TRUE(waitForMenu(term));
      ASSERT_TRUE(runJob(term, {Job::Encrypt, "in", "enc", password}));
      ASSERT_TRUE(runJob(term, {Job::Decrypt, "enc", "back", password}));
      const auto sealed = readFileBytes(term.directory() / "enc");
      ASSERT_TRUE(sealed.has_value());
      EXPECT_TRUE(*sealed == encrypted(plain, password));
      const auto back = readFileBytes(term.directory() / "back");
      ASSERT_TRUE(back.has_value());
      EXPECT_TRUE(*back == plain);
      term.sendKeys("3");
      ASSERT_TRUE(term.waitForExit());
    }
  }
}

// --- through pipes --------------------------------------------------------

// The whole encryption part of a redirected run, byte for byte: the prompts
// with their echo, the working line, every progress text under the fit rule,
// and the Done notice.
TEST(CipherJobsThroughPipes, RedirectedEncryptionWritesEveryProgressText) {
  TempDirectory directory;
  const std::string plain = someBytes(2500, 11);
  writeFileBytes(directory.path / "in", plain);
  const PipeRun run = runScript(directory.path, jobsScript({{Job::Encrypt, "in", "out", "pw"}}));
  ASSERT_FALSE(run.timedOut) << run.describe();

  const std::string start(ENCRYPT_INPUT_PROMPT);
  const std::size_t at = run.output.find(start);
  ASSERT_NE(at, std::string::npos) << escapeBytes(run.output);
  int column = 0;
  std::string expected = start + "in\r\n   Output File:? out\r\n   Password:? \r\n" +
                         "   Encrypting...\r\n" +
                         progressStream("   Encrypting byte", 2500, column) +
                         "\r\n   Done. Press a key to return...\r\n\r\n";
  EXPECT_EQ(escapeBytes(run.output.substr(at, expected.size())), escapeBytes(expected));
  EXPECT_EQ(readFileBytes(directory.path / "out"), encrypted(plain, "pw"));
}

// Decryption of files of every shape: the header lines shown, the output
// written, through a redirected run.
TEST(CipherJobsThroughPipes, DecryptionShowsTheHeaderAndWritesTheBody) {
  struct Case {
    const char* name;
    std::string input;
    std::string password;
    std::string magicLine;
    std::string versionLine;
    std::string output;
  };
  const std::string edgeBytes = std::string("\x00\xff\r\n\x1a\x00", 6) + "end";
  const Case cases[] = {
      {"one byte", encrypted("x", "pw"), "pw", "   SEV", "   Version 1.0.3", "x"},
      {"zeros, 255 and line ends", encrypted(edgeBytes, "k"), "k", "   SEV", "   Version 1.0.3",
       edgeBytes},
      {"header only", std::string("SEV\x01\x00\x03", 6), "pw", "   SEV", "   Version 1.0.3", ""},
      {"four bytes", "ABCD", "pw", "   ABC", "   Version 68.0.0", ""},
      {"never encrypted", "plain text file", "pw", "   pla", "   Version 105.110.32",
       transformedBody("text file", "pw")},
      {"version 255.255.255", std::string("SEV\xff\xff\xff", 6) + transformedBody("hi", "pw"), "pw",
       "   SEV", "   Version 255.255.255", "hi"},
      {"wrong password", encrypted("secret", "right"), "wrong", "   SEV", "   Version 1.0.3",
       transformedBody(transformedBody("secret", "right"), "wrong")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    writeFileBytes(directory.path / "in", c.input);
    const PipeRun run =
        runScript(directory.path, jobsScript({{Job::Decrypt, "in", "out", c.password}}));
    ASSERT_FALSE(run.timedOut) << run.describe();
    const std::string shown =
        "   Password:? \r\n" + c.magicLine + "\r\n" + c.versionLine + "\r\n   Decrypting...\r\n";
    EXPECT_NE(run.output.find(shown), std::string::npos) << escapeBytes(run.output);
    EXPECT_NE(run.output.find(DONE_NOTICE), std::string::npos);
    EXPECT_EQ(readFileBytes(directory.path / "out"), c.output);
  }
}

// Inputs shorter than the header, the header's length and one byte more,
// decrypted on a terminal and through pipes: the magic and the version show
// the bytes present and zeros for the rest; without a body no progress comes
// before the Done notice and the output is created empty, with one byte of
// body its progress and the byte.
TEST(CipherJobsInBothFaces, DecryptionOfShortInputsShowsProgressOnlyForABody) {
  struct Case {
    std::size_t size;  // the first bytes of "ABCDEFG"
    std::string magic;
    std::string versionLine;
  };
  const Case cases[] = {
      {1, std::string("A\0\0", 3), "   Version 0.0.0"},
      {2, std::string("AB\0", 3), "   Version 0.0.0"},
      {3, "ABC", "   Version 0.0.0"},
      {4, "ABC", "   Version 68.0.0"},
      {5, "ABC", "   Version 68.69.0"},
      {6, "ABC", "   Version 68.69.70"},
      {7, "ABC", "   Version 68.69.70"},
  };
  const std::string label = "   Decrypting byte";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes");
    const std::string input = std::string("ABCDEFG").substr(0, c.size);
    const std::size_t bodySize = c.size > 6 ? c.size - 6 : 0;
    const std::string body = transformedBody(input.substr(c.size - bodySize), "pw");
    const JobDialogue dialogue{Job::Decrypt, "in", "out", "pw"};

    TempDirectory directory;
    writeFileBytes(directory.path / "in", input);
    const PipeRun run = runScript(directory.path, jobsScript({dialogue}));
    ASSERT_FALSE(run.timedOut) << run.describe();
    int column = 0;
    const std::string shown = "   Password:? \r\n   " + c.magic + "\r\n" + c.versionLine +
                              "\r\n   Decrypting...\r\n" +
                              progressStream(label, static_cast<std::int64_t>(bodySize), column) +
                              "\r\n" + std::string(DONE_NOTICE) + "\r\n\r\n";
    EXPECT_NE(run.output.find(shown), std::string::npos) << escapeBytes(shown) << "\nnot in\n"
                                                         << escapeBytes(run.output);
    EXPECT_EQ(readFileBytes(directory.path / "out"), body);

    PtySession term;
    writeFileBytes(term.directory() / "in", input);
    ASSERT_TRUE(waitForMenu(term));
    ASSERT_TRUE(runJob(term, dialogue));  // the Done notice comes after every other row
    std::string magicShown = "   " + c.magic;
    std::replace(magicShown.begin(), magicShown.end(), '\0', ' ');  // the glyph of 0 is a blank
    EXPECT_EQ(trimmed(term.lineText(11)), trimmed(magicShown)) << term.dump();
    EXPECT_EQ(trimmed(term.lineText(12)), c.versionLine) << term.dump();
    EXPECT_EQ(trimmed(term.lineText(13)), "   Decrypting...") << term.dump();
    EXPECT_EQ(trimmed(term.lineText(25)), bodySize == 0 ? "" : label + " 1 of 1...") << term.dump();
    EXPECT_EQ(readFileBytes(term.directory() / "out"), body);
    term.sendKeys("3");
    ASSERT_TRUE(term.waitForExit());
    EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  }
}

// An existing, longer output file is replaced: none of its old bytes remain.
TEST(CipherJobsThroughPipes, LongerExistingOutputIsReplaced) {
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "abc");
  writeFileBytes(directory.path / "out", std::string(5000, 'z'));
  const PipeRun run = runScript(directory.path, jobsScript({{Job::Encrypt, "in", "out", "pw"}}));
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(readFileBytes(directory.path / "out"), encrypted("abc", "pw"));
}

// With redirected input a notice's wait ends at the next byte and leaves it to
// the menu: the 2 after each notice starts the decryption job, whose prompt
// then follows the notice, and the empty line after it returns to the menu.
TEST(CipherJobsThroughPipes, ANoticeWaitLeavesTheNextByteToTheMenu) {
  struct Case {
    const char* what;
    std::string script;
    std::string notice;
  };
  const Case cases[] = {
      {"Done", "1\nin\nout\npw\n2\n\n3", std::string(DONE_NOTICE)},
      {"not found", "1\nmissing\nout\npw\n2\n\n3",
       "   Input File not found. Please press a key to continue."},
      {"no output name, the wait of two seconds", "1\nin\n\n\n\n\n2\n\n3",
       "   No output file name entered, returning to main screen. Please wait."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory directory;
    writeFileBytes(directory.path / "in", "abc");
    const PipeRun run = runScript(directory.path, c.script);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    const std::size_t notice = run.output.find(c.notice);
    ASSERT_NE(notice, std::string::npos) << run.describe();
    EXPECT_NE(run.output.find(DECRYPT_INPUT_PROMPT, notice), std::string::npos) << run.describe();
  }
}

// A missing or empty input gives the not-found notice and creates nothing.
TEST(CipherJobsThroughPipes, MissingOrEmptyInputCreatesNothing) {
  struct Case {
    JobDialogue dialogue;
    const char* notice;
  };
  const Case cases[] = {
      {{Job::Encrypt, "missing", "out", "pw"},
       "   Input File not found. Please press a key to continue."},
      {{Job::Encrypt, "empty", "out", "pw"},
       "   Input File not found. Please press a key to continue."},
      {{Job::Decrypt, "missing", "out", "pw"},
       "   Input File not found. Please press a key to return."},
      {{Job::Decrypt, "empty", "out", "pw"},
       "   Input File not found. Please press a key to return."},
  };
  for (const Case& c : cases) {
    const std::string script = jobsScript({c.dialogue});
    SCOPED_TRACE(escapeBytes(script));
    TempDirectory directory;
    writeFileBytes(directory.path / "empty", "");
    const PipeRun run = runScript(directory.path, script);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_NE(run.output.find(std::string("\r\n\r\n") + c.notice + "\r\n\r\n"), std::string::npos)
        << escapeBytes(run.output);
    EXPECT_FALSE(fs::exists(directory.path / "out"));
    EXPECT_EQ(readFileBytes(directory.path / "empty"), "");
  }
}

}  // namespace
}  // namespace sorvane::e2e
