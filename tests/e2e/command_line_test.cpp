// The command form through pipes: usage errors, the password sources and
// their refusals, the files it refuses, standard streams, a full medium and
// a signal mid-run. Its terminal side: command_terminal_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// Joins `times` copies of `text`; zero or a negative count gives an empty string. The password
// cases use it with a two-byte UTF-8 character: 255 copies of C3 A9 make 510 bytes in the file,
// but 255 bytes once converted.
std::string repeated(std::string_view text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// A plain input and a password file in a fresh directory.
struct CommandFixture {
  // Declared before the other member and filled by the constructor's body, which runs once both
  // members exist, so the directory is there before the first write into it.
  TempDirectory directory;
  // StandardInputAndOutput builds these bytes a second time with the same two arguments, for a
  // table made before any fixture exists. Change the arguments in both places or its
  // EncryptFileToPipe row fails.
  std::string plain = someBytes(5000, 41);
  CommandFixture() {
    writeFileBytes(directory.path / "in", plain);
    // The line end is not part of the password: the tests that use this file expect what
    // encrypted() gives for "secret" alone.
    writeFileBytes(directory.path / "pw", "secret\n");
  }
  // For names inside the fixture's directory. An absolute name would replace the directory, as the
  // path operator / does, so device paths go straight into the arguments instead.
  fs::path path(const std::string& name) const { return directory.path / name; }
};

// --- usage ---------------------------------------------------------------------

TEST(CommandLineUsage, UsageErrorsGoToStandardErrorWithStatusTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Operands are counted in order: "encrypt" alone lacks both names, "decrypt in" lacks just the
  // second, and a third one is extra. "-q" is a known option, so what that row lacks is the
  // command. "-p" stands last in its row, so no word is left to be its argument, although both
  // operands are there.
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x", "encrypt", "in", "out"}, "unknown option '-x'"},
      {{"encrypt"}, "missing INPUT and OUTPUT"},
      {{"decrypt", "in"}, "missing OUTPUT"},
      {{"encrypt", "in", "out", "more"}, "extra operand 'more'"},
      {{"notes.txt"}, "unknown command 'notes.txt'"},
      {{"-q"}, "missing command: encrypt or decrypt"},
      {{"encrypt", "in", "out", "-p"}, "option '-p' needs an argument"},
      {{"encrypt", "--password-fd", "three", "in", "out"}, "invalid descriptor 'three'"},
  };
  for (const Case& c : cases) {
    // These cases have no name of their own, so the printed argument list tells which one failed.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    CommandFixture fixture;
    const PipeRun run = runCommand(fixture.directory.path, c.arguments);
    // An ASSERT leaves the whole test function, so a run that hangs ends the loop here and the
    // remaining cases are not tried. The EXPECT lines below let the loop go on.
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(2)) << run.describe();
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, usageErrorText(c.message));
    // Several rows name "out" in full, so this shows that the arguments are judged before any
    // output is created.
    EXPECT_EQ(entriesOf(fixture.directory.path), (Entries{"in", "pw"}));
  }
}

TEST(CommandLineUsage, HelpAndVersionOnStandardOutput) {
  struct Case {
    std::vector<std::string> arguments;
    // Compared as a prefix, so the rest of the help may change without touching this table; the
    // next test looks at the whole text.
    std::string begins;
  };
  // The third row is a complete encrypt command with --help after it: the help must win, with
  // status 0 and no "out" made. It gives no password either, so it would fail if the run were
  // tried.
  const Case cases[] = {
      {{"--help"}, "Usage: sorvane encrypt [OPTION]... INPUT OUTPUT\n"},
      {{"-h"}, "Usage: sorvane encrypt [OPTION]... INPUT OUTPUT\n"},
      {{"encrypt", "in", "out", "--help"}, "Usage: sorvane encrypt [OPTION]... INPUT OUTPUT\n"},
      {{"--version"}, "sorvane 1.0.3\n"},
      {{"-V"}, "sorvane 1.0.3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    CommandFixture fixture;
    const PipeRun run = runCommand(fixture.directory.path, c.arguments);
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_TRUE(run.output.starts_with(c.begins)) << run.describe();
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(entriesOf(fixture.directory.path), (Entries{"in", "pw"}));
  }
}

// The help opens with the forms of the manual's synopsis, names every
// option, the batch form's included, and fits 80 columns.
TEST(CommandLineUsage, HelpShowsEveryFormAndOption) {
  CommandFixture fixture;
  const PipeRun run = runCommand(fixture.directory.path, {"--help"});
  ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  // The synopsis is matched as one block from the first byte, so the order of the forms and the
  // blanks that align them count too.
  EXPECT_TRUE(
      run.output.starts_with("Usage: sorvane encrypt [OPTION]... INPUT OUTPUT\n"
                             "  or:  sorvane decrypt [OPTION]... INPUT OUTPUT\n"
                             "  or:  sorvane encrypt [OPTION]... --in-place FILE...\n"
                             "  or:  sorvane decrypt [OPTION]... --in-place FILE.sev...\n"
                             "  or:  sorvane rekey [OPTION]... FILE.sev...\n"
                             "  or:  sorvane            (the menu program)\n"))
      << run.output;
  // The text up to the argument's name is part of the match, so renaming FILE, N or SUF in the
  // help needs the same change here.
  const char* options[] = {"-p, --password-file FILE",
                           "--password-fd N",
                           "-f, --force",
                           "--any-header",
                           "-q, --quiet",
                           "-i, --in-place",
                           "-r, --recursive",
                           "-k, --keep",
                           "-S, --suffix SUF",
                           "-j, --jobs N",
                           "--new-password-file FILE",
                           "--new-password-fd N",
                           "-h, --help",
                           "-V, --version"};
  for (const char* option : options) {
    // The blank put in front makes the option start a word, so a match inside a longer option does
    // not count.
    EXPECT_NE(run.output.find(std::string(" ") + option), std::string::npos) << option;
  }
  // Walks the text line by line: `begin` is the first byte of a line and `end` its line end, so
  // `end - begin` is the length without it. A line of 80 bytes passes and one of 81 fails.
  for (std::size_t begin = 0; begin < run.output.size();) {
    const std::size_t end = run.output.find('\n', begin);
    // The help must finish with a line end. This has to be an ASSERT: with npos for `end`, `end +
    // 1` would wrap round to 0 and the loop would start again from the top without end.
    ASSERT_NE(end, std::string::npos);
    // Counts bytes, which are columns as long as the help is plain ASCII. A UTF-8 character in it
    // would count once for each of its bytes.
    EXPECT_LE(end - begin, 80u) << run.output.substr(begin, end - begin);
    begin = end + 1;
  }
}

// --- the password --------------------------------------------------------------

// Every source gives the key of the same code page 437 bytes: the output is
// what the menu program writes for that password.
TEST(CommandLinePassword, EachSourceGivesTheCodePage437Password) {
  // Each row sets one of `file` and `descriptorThree` and leaves the other empty; the loop takes
  // the option to pass from which one it is.
  struct Case {
    std::string name;
    std::optional<std::string> file;             // the password file's bytes
    std::optional<std::string> descriptorThree;  // or descriptor 3's
    std::string password;                        // the bytes the key is made of
  };
  // In Utf8Converted, C3 A9 becomes 82, E2 94 80 becomes C4 and C3 9F becomes E1. In
  // Cp437TakenAsItIs the lone 82 is not valid UTF-8, so the line counts as code page 437 already
  // and stays as it is. The two longest rows show that the limit of 255 applies after conversion:
  // the second one's line has 510 bytes in the file. Blanks at either end belong to the password;
  // a CR before the line end does not.
  const Case cases[] = {
      {"FileWithLineEnd", "secret\n", std::nullopt, "secret"},
      {"FileWithCrLf", "secret\r\n", std::nullopt, "secret"},
      {"FileWithoutLineEnd", "secret", std::nullopt, "secret"},
      {"FirstLineOnly", "secret\nsecond line\n", std::nullopt, "secret"},
      {"InnerBlanksKept", " se cret \n", std::nullopt, " se cret "},
      {"Descriptor", std::nullopt, "secret\nmore\n", "secret"},
      {"DescriptorCrLf", std::nullopt, "secret\r\n", "secret"},
      {"Utf8Converted", "caf\xc3\xa9 \xe2\x94\x80\xc3\x9f\n", std::nullopt, "caf\x82 \xc4\xe1"},
      {"Utf8OnDescriptor", std::nullopt, "\xc3\x87\xc3\xbc\n", "\x80\x81"},
      {"Cp437TakenAsItIs", "caf\x82\n", std::nullopt, "caf\x82"},
      {"OneByte", "x\n", std::nullopt, "x"},
      {"Longest", std::string(255, 'k') + "\n", std::nullopt, std::string(255, 'k')},
      {"LongestAfterConversion", repeated("\xc3\xa9", 255) + "\n", std::nullopt,
       std::string(255, '\x82')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    // The password option is added after the operands, so these runs also show that options are
    // accepted behind INPUT and OUTPUT.
    std::vector<std::string> arguments = {"encrypt", "in", "out"};
    PipeOptions options;
    if (c.file) {
      writeFileBytes(fixture.path("pwfile"), *c.file);
      arguments.insert(arguments.end(), {"--password-file", "pwfile"});
    } else {
      // Set just for the descriptor rows, so a file row cannot get its password from descriptor 3
      // by mistake.
      options.descriptorThree = c.descriptorThree;
      arguments.insert(arguments.end(), {"--password-fd", "3"});
    }
    const PipeRun run = runCommand(fixture.directory.path, arguments, options);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "");
    // The expected bytes are made from the converted password, so a run that skipped or doubled
    // the conversion would give other bytes. A missing "out" fails here too, since an empty
    // optional equals no string.
    EXPECT_EQ(readFileBytes(fixture.path("out")), encrypted(fixture.plain, c.password));
  }
}

TEST(CommandLinePassword, RefusedPasswordsLeaveNoOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    // Unset and empty differ: "" writes a password file of no bytes, as in EmptyFile, while
    // nullopt writes none, as in MissingFile. In the same way EmptyDescriptor hands over a
    // descriptor 3 with nothing to read.
    std::optional<std::string> file;  // written as "pwfile"
    std::optional<std::string> descriptorThree;
    std::string errors;
  };
  const std::vector<std::string> fromFile = {"encrypt", "-p", "pwfile", "in", "out"};
  const std::vector<std::string> fromThree = {"decrypt", "--password-fd", "3", "in", "out"};
  // TooLong is one byte over the limit of 255. TooLongAfterConversion has 302 bytes in the file
  // and 301 after conversion, so it is too long either way. The characters without a place in code
  // page 437 are named by their code point: E2 82 AC decodes to U+20AC and F0 9F 98 80 to U+1F600.
  // The message names the source as the user gave it, a file name or "descriptor N".
  const Case cases[] = {
      {"EmptyFile", fromFile, "", std::nullopt, "sorvane: pwfile: empty password\n"},
      {"EmptyFirstLine", fromFile, "\nsecret\n", std::nullopt, "sorvane: pwfile: empty password\n"},
      {"OnlyCrLf", fromFile, "\r\n", std::nullopt, "sorvane: pwfile: empty password\n"},
      {"TooLong", fromFile, std::string(256, 'k') + "\n", std::nullopt,
       "sorvane: pwfile: password longer than 255 bytes\n"},
      {"TooLongAfterConversion", fromFile, std::string(300, 'k') + "\xc3\xa9\n", std::nullopt,
       "sorvane: pwfile: password longer than 255 bytes\n"},
      {"FarTooLong", fromFile, std::string(5000, 'k'), std::nullopt,
       "sorvane: pwfile: password longer than 255 bytes\n"},
      {"EuroSign", fromFile,
       "\xe2\x82\xac"
       "uro\n",
       std::nullopt, "sorvane: pwfile: password character U+20AC is not in code page 437\n"},
      {"Emoji", std::vector<std::string>{"encrypt", "--password-fd", "3", "in", "out"},
       std::nullopt, "ok\xf0\x9f\x98\x80\n",
       "sorvane: descriptor 3: password character U+1F600 is not in code page 437\n"},
      {"MissingFile",
       {"encrypt", "-p", "nofile", "in", "out"},
       std::nullopt,
       std::nullopt,
       "sorvane: nofile: No such file or directory\n"},
      {"DirectoryAsFile",
       {"encrypt", "-p", ".", "in", "out"},
       std::nullopt,
       std::nullopt,
       "sorvane: .: Is a directory\n"},
      {"ClosedDescriptor",
       {"encrypt", "--password-fd", "7", "in", "out"},
       std::nullopt,
       std::nullopt,
       "sorvane: descriptor 7: Bad file descriptor\n"},
      {"EmptyDescriptor", fromThree, std::nullopt, "", "sorvane: descriptor 3: empty password\n"},
      // No option and no terminal: a failure at once, no wait.
      {"NoTerminal",
       {"encrypt", "in", "out"},
       std::nullopt,
       std::nullopt,
       "sorvane: /dev/tty: no terminal to ask the password on; give it with -p FILE or "
       "--password-fd N\n"},
      {"NoTerminalToDecrypt",
       {"decrypt", "in", "out"},
       std::nullopt,
       std::nullopt,
       "sorvane: /dev/tty: no terminal to ask the password on; give it with -p FILE or "
       "--password-fd N\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    // Replaces the plain input by an encrypted one, so that the decrypt rows have a valid header
    // and can fail for the password alone. The encrypt rows take any bytes.
    writeFileBytes(fixture.path("in"), encrypted(fixture.plain, "secret"));
    // Listed by hand rather than read back from the directory; "pwfile" joins the list just in the
    // rows that write it.
    Entries before = {"in", "pw"};
    if (c.file) {
      writeFileBytes(fixture.path("pwfile"), *c.file);
      before.insert("pwfile");
    }
    PipeOptions options;
    options.descriptorThree = c.descriptorThree;
    const PipeRun run = runCommand(fixture.directory.path, c.arguments, options);
    // This matters most for the two NoTerminal rows: a program that waited for a password nobody
    // can type would show up here as a timeout.
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(entriesOf(fixture.directory.path), before);
  }
}

// --- both faces on one file format ---------------------------------------------

// What one face encrypts the other decrypts, and both write the same bytes
// for the same password: a UTF-8 password in a file is the code page 437
// password typed at the menu.
TEST(CommandLineInterop, TheCommandAndTheMenuReadEachOthersFiles) {
  CommandFixture fixture;
  writeFileBytes(fixture.path("pwfile"), "caf\xc3\xa9\n");
  // The menu is given the code page 437 byte itself, 82 for the character that "pwfile" holds as
  // C3 A9. The two spellings must lead to one key.
  const std::string menuPassword = "caf\x82";

  const PipeRun commandEncrypts =
      runCommand(fixture.directory.path, {"encrypt", "-p", "pwfile", "in", "bycmd"});
  // The menu's decryption below needs "bycmd", so a failure here ends the test instead of causing
  // a second, misleading one.
  ASSERT_EQ(commandEncrypts.status, ExitStatus::exitedWith(0)) << commandEncrypts.describe();
  const PipeRun menuDecrypts = runScript(
      fixture.directory.path, jobsScript({{Job::Decrypt, "bycmd", "menuback", menuPassword}}));
  ASSERT_EQ(menuDecrypts.status, ExitStatus::exitedWith(0)) << menuDecrypts.describe();
  EXPECT_EQ(readFileBytes(fixture.path("menuback")), fixture.plain);

  const PipeRun menuEncrypts =
      runScript(fixture.directory.path, jobsScript({{Job::Encrypt, "in", "bymenu", menuPassword}}));
  ASSERT_EQ(menuEncrypts.status, ExitStatus::exitedWith(0)) << menuEncrypts.describe();
  // Equal bytes are a stronger claim than two round trips: the header and the body must match, so
  // a file does not show which face wrote it.
  EXPECT_EQ(readFileBytes(fixture.path("bymenu")), readFileBytes(fixture.path("bycmd")));
  const PipeRun commandDecrypts =
      runCommand(fixture.directory.path, {"decrypt", "-p", "pwfile", "bymenu", "cmdback"});
  ASSERT_EQ(commandDecrypts.status, ExitStatus::exitedWith(0)) << commandDecrypts.describe();
  EXPECT_EQ(readFileBytes(fixture.path("cmdback")), fixture.plain);
}

// --- files ---------------------------------------------------------------------

TEST(CommandLineFiles, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string errors;
  };
  // The rows where OUTPUT is the input pass -f, so the refusal cannot be the one for an existing
  // file; they reach the input by its own name, another spelling, a hard link and a symbolic link.
  // ForceDecryptsNothingWithoutTheMagic shows that --force does not stand in for --any-header.
  // DanglingLinkForced shows that a link to nothing is not a way to create its target.
  const Case cases[] = {
      {"ExistingOutput",
       {"encrypt", "-p", "pw", "in", "old"},
       "sorvane: old: File exists; --force replaces it\n"},
      {"ExistingOutputToDecrypt",
       {"decrypt", "-p", "pw", "sev", "old"},
       "sorvane: old: File exists; --force replaces it\n"},
      {"OutputIsTheInput",
       {"encrypt", "-f", "-p", "pw", "in", "in"},
       "sorvane: in: the same file as the input\n"},
      {"OtherSpellingOfTheInput",
       {"encrypt", "--force", "-p", "pw", "in", "./sub/../in"},
       "sorvane: ./sub/../in: the same file as the input\n"},
      {"HardLinkToTheInput",
       {"encrypt", "-f", "-p", "pw", "in", "hard"},
       "sorvane: hard: the same file as the input\n"},
      {"SymbolicLinkToTheInput",
       {"encrypt", "-f", "-p", "pw", "in", "soft"},
       "sorvane: soft: the same file as the input\n"},
      {"NotEncrypted",
       {"decrypt", "-p", "pw", "in", "out"},
       "sorvane: in: not an encrypted file (no \"SEV\" header); --any-header decrypts it all "
       "the same\n"},
      {"ShorterThanTheHeader",
       {"decrypt", "-p", "pw", "short", "out"},
       "sorvane: short: not an encrypted file (no \"SEV\" header); --any-header decrypts it all "
       "the same\n"},
      {"ForceDecryptsNothingWithoutTheMagic",
       {"decrypt", "-f", "-p", "pw", "in", "out"},
       "sorvane: in: not an encrypted file (no \"SEV\" header); --any-header decrypts it all "
       "the same\n"},
      {"DanglingLinkForced",
       {"encrypt", "-f", "-p", "pw", "in", "dangling"},
       "sorvane: dangling: No such file or directory\n"},
      {"MissingInput",
       {"encrypt", "-p", "pw", "nofile", "out"},
       "sorvane: nofile: No such file or directory\n"},
      {"InputIsADirectory",
       {"encrypt", "-p", "pw", "sub", "out"},
       "sorvane: sub: Is a directory\n"},
      {"NoSuchDirectory",
       {"encrypt", "-p", "pw", "in", "nodir/out"},
       "sorvane: nodir/out: No such file or directory\n"},
      {"OutputIsADirectory",
       {"encrypt", "-f", "-p", "pw", "in", "sub"},
       "sorvane: sub: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    writeFileBytes(fixture.path("old"), "old bytes");
    writeFileBytes(fixture.path("sev"), encrypted("plain", "secret"));
    // Starts with the magic but has fewer bytes than the 6 of the header, so looking at the first
    // three alone would let it through.
    writeFileBytes(fixture.path("short"), "SEV\x01\x00");
    fs::create_directory(fixture.path("sub"));
    // A second name of the same file: comparing paths would not find it, and writing through it
    // would destroy the input.
    fs::create_hard_link(fixture.path("in"), fixture.path("hard"));
    fs::create_symlink("in", fixture.path("soft"));
    // "nowhere" is not created, so if the forced run made the link's target, it would show as a
    // new name in the comparison with `before`.
    fs::create_symlink("nowhere", fixture.path("dangling"));
    // Taken after the whole set-up, which is the same for each row, and before the run, so any
    // difference is the program's doing.
    const Entries before = entriesOf(fixture.directory.path);
    const PipeRun run = runCommand(fixture.directory.path, c.arguments);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(entriesOf(fixture.directory.path), before);
    // The same names do not prove the same contents, so the bytes are compared as well. "hard" and
    // "soft" lead to "in", so checking that one covers all three.
    EXPECT_EQ(readFileBytes(fixture.path("old")), "old bytes");
    EXPECT_EQ(readFileBytes(fixture.path("in")), fixture.plain);
    // The listing above shows "sub" just as a name; a new file left inside it by the
    // OutputIsADirectory row would be seen here alone.
    EXPECT_TRUE(entriesOf(fixture.path("sub")).empty());
  }
}

// --force replaces an existing output; --any-header decrypts what lacks the
// magic as the menu program would: its first 6 bytes, whatever they are,
// are the header. Empty inputs give the header alone, or nothing.
TEST(CommandLineFiles, ForcedAndEmptyRuns) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input;  // written as "src"
    std::string output;
  };
  const std::string plain = someBytes(3000, 7);
  // DecryptsWithoutMagic puts six arbitrary bytes before the body and still gets the plain bytes
  // back, so the header has no part in the key. "SEV" has 3 bytes, fewer than the header's 6, so
  // with --any-header it is used up and an empty file is written. The header alone decrypts to
  // nothing without that option, because its magic is there.
  const Case cases[] = {
      {"ReplacesAnExistingOutput",
       {"encrypt", "-f", "-p", "pw", "src", "old"},
       plain,
       encrypted(plain, "secret")},
      {"DecryptsWithoutMagic",
       {"decrypt", "--any-header", "-p", "pw", "src", "out"},
       "ABCDEF" + transformedBody(plain, "secret"),
       plain},
      {"DecryptsAShortFileToNothing",
       {"decrypt", "--any-header", "-p", "pw", "src", "out"},
       "SEV",
       ""},
      {"EncryptsAnEmptyInputToTheHeader",
       {"encrypt", "-p", "pw", "src", "out"},
       "",
       std::string(ENCRYPTED_HEADER)},
      {"DecryptsTheHeaderAloneToNothing",
       {"decrypt", "-p", "pw", "src", "out"},
       std::string(ENCRYPTED_HEADER),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    writeFileBytes(fixture.path("old"), "old bytes");
    writeFileBytes(fixture.path("src"), c.input);
    const PipeRun run = runCommand(fixture.directory.path, c.arguments);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.errors, "");
    // OUTPUT is the last argument in each row, so the table needs no separate field for it.
    const std::string written = c.arguments.back();
    EXPECT_EQ(readFileBytes(fixture.path(written)), c.output);
    // In the first row `written` is "old" again, so the list names it twice and the comparison
    // relies on the two becoming one entry.
    Entries expected = {"in", "pw", "old", "src", written};
    EXPECT_EQ(entriesOf(fixture.directory.path), expected);
  }
}

// Names are the system's, as the shell gives them: none of the menu's name
// rules, UTF-8 names as they are, the new file beside OUTPUT in OUTPUT's
// own directory.
TEST(CommandLineFiles, NamesAreTheSystems) {
  // The last name has 250 bytes, 5 below the 255 that the usual Linux file systems allow, so a new
  // file named by adding much to it would not fit.
  const std::vector<std::string> names = {
      "~a.tar.gz",          "caf\xc3\xa9 notes.txt", "a,b+c;d=e[1].txt", ".hidden",
      "sub/deeper/out.sev", std::string(250, 'n')};  // the new file's name is shortened
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CommandFixture fixture;
    // Made for each name, since the program does not create OUTPUT's directory: the
    // NoSuchDirectory row above expects a failure.
    fs::create_directories(fixture.path("sub/deeper"));
    const PipeRun there = runCommand(fixture.directory.path, {"encrypt", "-p", "pw", "in", name});
    ASSERT_EQ(there.status, ExitStatus::exitedWith(0)) << there.describe();
    EXPECT_EQ(readFileBytes(fixture.path(name)), encrypted(fixture.plain, "secret"));
    // Decrypts to standard output, so the way back adds no second file that the count below would
    // have to allow for.
    const PipeRun back = runCommand(fixture.directory.path, {"decrypt", "-p", "pw", name, "-"});
    ASSERT_EQ(back.status, ExitStatus::exitedWith(0)) << back.describe();
    EXPECT_TRUE(back.output == fixture.plain);
    // For the name under "sub/" the directory must hold that one file: 2 would mean that the file
    // it was written through was left beside it. For the other names, 1 would mean that it was put
    // in the wrong directory.
    EXPECT_EQ(entriesOf(fixture.path("sub/deeper")).size(), name.starts_with("sub/") ? 1U : 0U);
  }
}

// An existing OUTPUT that is no plain file (a device) is written where it
// is, once --force allows it: there is nothing beside it to rename.
TEST(CommandLineFiles, DevicesAreWrittenInPlace) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string errors;
  };
  // The first row shows that a device counts as an existing file and needs --force. /dev/full
  // refuses each write with "No space left on device", so its row shows that an error on a device
  // reaches the user and the exit status.
  const Case cases[] = {
      {{"decrypt", "-p", "pw", "sev", "/dev/null"},
       1,
       "sorvane: /dev/null: File exists; --force replaces it\n"},
      {{"decrypt", "-f", "-p", "pw", "sev", "/dev/null"}, 0, ""},
      {{"encrypt", "-f", "-p", "pw", "in", "/dev/null"}, 0, ""},
      {{"encrypt", "-f", "-p", "pw", "in", "/dev/full"},
       1,
       "sorvane: /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    CommandFixture fixture;
    writeFileBytes(fixture.path("sev"), encrypted(fixture.plain, "secret"));
    const PipeRun run = runCommand(fixture.directory.path, c.arguments);
    EXPECT_EQ(run.status, ExitStatus::exitedWith(c.status)) << run.describe();
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_EQ(entriesOf(fixture.directory.path), (Entries{"in", "pw", "sev"}));
  }
}

// The output gets the input's permission bits less the umask, as a copy.
TEST(CommandLineFiles, OutputHasTheInputsPermissionsLessTheUmask) {
  CommandFixture fixture;
  // 0754 less a umask of 027 is 0750: the owner's 7 stays, the group's 5 has no write bit to lose,
  // and the others' 4 is taken away.
  fs::permissions(fixture.path("in"), fs::perms(0754));
  // The umask belongs to the whole test process and is inherited by the program it starts, so it
  // has to be set before the run.
  const mode_t before = umask(027);
  const PipeRun run = runCommand(fixture.directory.path, {"encrypt", "-p", "pw", "in", "out"});
  // Put back before the first ASSERT, which could leave the function and pass the changed umask on
  // to the tests that follow.
  umask(before);
  ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  struct stat info {};
  ASSERT_EQ(stat(fixture.path("out").c_str(), &info), 0);
  // The mask drops the file type from st_mode but keeps the set-id and sticky bits, so none of
  // those may have been added.
  EXPECT_EQ(info.st_mode & 07777, 0750U);
}

// --- standard streams ----------------------------------------------------------

TEST(CommandLineStreams, StandardInputAndOutput) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input;
    InputKind kind;
    std::string output;  // standard output, or the file "out"
  };
  // More than the 64 KiB a Linux pipe holds by default, so the program has to take and give the
  // stream in several pieces.
  const std::string plain = someBytes(300000, 3);
  const std::string sealed = encrypted(plain, "secret");
  // The two pairs of 300000 bytes run through a pipe and then from a redirected file, with the
  // same result expected. EncryptFileToPipe names its INPUT, so its standard input is /dev/null.
  // "SE" is shorter than the header, which --any-header accepts and decrypts to nothing.
  const Case cases[] = {
      {"EncryptPipeToPipe", {"encrypt", "-p", "pw", "-", "-"}, plain, InputKind::Pipe, sealed},
      {"DecryptPipeToPipe", {"decrypt", "-p", "pw", "-", "-"}, sealed, InputKind::Pipe, plain},
      {"EncryptRedirectedFile", {"encrypt", "-p", "pw", "-", "-"}, plain, InputKind::File, sealed},
      {"DecryptRedirectedFile", {"decrypt", "-p", "pw", "-", "-"}, sealed, InputKind::File, plain},
      {"EncryptFileToPipe",
       {"encrypt", "-p", "pw", "in", "-"},
       "",
       InputKind::DevNull,
       encrypted(someBytes(5000, 41), "secret")},
      {"EncryptEmptyStream",
       {"encrypt", "-p", "pw", "-", "-"},
       "",
       InputKind::Pipe,
       std::string(ENCRYPTED_HEADER)},
      {"DecryptTheHeaderAlone",
       {"decrypt", "-p", "pw", "-", "-"},
       std::string(ENCRYPTED_HEADER),
       InputKind::Pipe,
       ""},
      {"DecryptShortStreamWithAnyHeader",
       {"decrypt", "--any-header", "-p", "pw", "-", "-"},
       "SE",
       InputKind::Pipe,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    const PipeRun run =
        runCommand(fixture.directory.path, c.arguments, {.input = c.input, .inputKind = c.kind});
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.errors, "");  // no progress either: standard error is no terminal
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not 300000 bytes of
    // data twice.
    EXPECT_TRUE(run.output == c.output) << run.output.size() << " bytes, not " << c.output.size();
    EXPECT_EQ(entriesOf(fixture.directory.path), (Entries{"in", "pw"}));
  }
}

TEST(CommandLineStreams, StreamRefusals) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input;
    std::string errors;
  };
  // The second stream holds the magic but ends after 3 of the header's 6 bytes, and gets the same
  // refusal as one without the magic.
  const Case cases[] = {
      {"NotEncrypted",
       {"decrypt", "-p", "pw", "-", "-"},
       "plain text",
       "sorvane: standard input: not an encrypted file (no \"SEV\" header); --any-header "
       "decrypts it all the same\n"},
      {"ShortStream",
       {"decrypt", "-p", "pw", "-", "-"},
       "SEV",
       "sorvane: standard input: not an encrypted file (no \"SEV\" header); --any-header "
       "decrypts it all the same\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    const PipeRun run = runCommand(fixture.directory.path, c.arguments, {.input = c.input});
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    // Nothing may have gone out before the header was judged: bytes written to a pipe cannot be
    // taken back.
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, c.errors);
  }
}

// A standard stream closed at the start is no stream to read or write:
// refused rather than read as empty or written away.
TEST(CommandLineStreams, ClosedStandardStreamsAreRefused) {
  struct Case {
    std::string name;
    std::string steps;
    std::vector<std::string> arguments;
    std::string errors;
  };
  // The rows that name standard output by a path pass -f, so the refusal cannot be the one for an
  // existing file. The last two close descriptor 0 and ask for the password there, with a plain
  // INPUT, so it is the password source that fails.
  const Case cases[] = {
      {"InputClosed",
       "close:0",
       {"encrypt", "-p", "pw", "-", "out"},
       "sorvane: standard input: Bad file descriptor\n"},
      {"OutputClosed",
       "close:1",
       {"encrypt", "-p", "pw", "in", "-"},
       "sorvane: standard output: Bad file descriptor\n"},
      // The names of the standard streams, and the password's descriptor,
      // are the same streams.
      {"InputClosedByName",
       "close:0",
       {"encrypt", "-p", "pw", "/dev/stdin", "out"},
       "sorvane: /dev/stdin: Bad file descriptor\n"},
      {"InputClosedByDescriptorName",
       "close:0",
       {"encrypt", "-p", "pw", "/dev/fd/0", "out"},
       "sorvane: /dev/fd/0: Bad file descriptor\n"},
      {"OutputClosedByName",
       "close:1",
       {"encrypt", "-f", "-p", "pw", "in", "/dev/stdout"},
       "sorvane: /dev/stdout: Bad file descriptor\n"},
      {"OutputClosedByDescriptorName",
       "close:1",
       {"encrypt", "-f", "-p", "pw", "in", "/proc/self/fd/1"},
       "sorvane: /proc/self/fd/1: Bad file descriptor\n"},
      {"PasswordDescriptorClosed",
       "close:0",
       {"encrypt", "--password-fd", "0", "in", "out"},
       "sorvane: descriptor 0: Bad file descriptor\n"},
      {"PasswordFileClosed",
       "close:0",
       {"encrypt", "-p", "/dev/stdin", "in", "out"},
       "sorvane: /dev/stdin: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandFixture fixture;
    PipeOptions options;
    // The launcher is started in the program's place and finds its steps in the environment, so
    // the argument list stays the one meant for the program.
    options.program = launcherPath();
    options.extraEnvironment = {launchSteps(c.steps)};
    const PipeRun run = runCommand(fixture.directory.path, c.arguments, options);
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.errors, c.errors);
    // Had the closed input been read as empty, "out" would be here, holding just the header.
    EXPECT_EQ(entriesOf(fixture.directory.path), (Entries{"in", "pw"}));
  }
}

// --- a medium that fills up ----------------------------------------------------

// No room for the whole output: the failure names OUTPUT with the system's
// reason, nothing new is left on the medium, and an output being replaced
// stays as it was.
TEST(CommandLineFullMedium, LeavesNothingAndKeepsTheReplacedOutput) {
  CommandFixture fixture;
  SmallFileSystem small(fixture.path("small"), "size=64k");
  // Has to come before the files are written: "kept" must land on the small file system, not in
  // the plain directory beneath its mount point, where the mount would hide it.
  REQUIRE_MOUNTED(small);
  // Lies in the fixture's directory, outside the small file system. Its 200000 bytes are about
  // three times the 65536 that fit there, so the writing fails partway.
  writeFileBytes(fixture.path("big"), someBytes(200000, 9));
  writeFileBytes(fixture.path("small") / "kept", "the output as it was");

  const PipeRun fresh =
      runCommand(fixture.directory.path, {"encrypt", "-p", "pw", "big", "small/new"});
  EXPECT_EQ(fresh.status, ExitStatus::exitedWith(1)) << fresh.describe();
  EXPECT_EQ(fresh.errors, "sorvane: small/new: No space left on device\n");
  // A partial output left behind would show as a second name, and would go on filling the medium.
  EXPECT_EQ(entriesOf(fixture.path("small")), (Entries{"kept"}));

  const PipeRun replacing =
      runCommand(fixture.directory.path, {"encrypt", "-f", "-p", "pw", "big", "small/kept"});
  EXPECT_EQ(replacing.status, ExitStatus::exitedWith(1)) << replacing.describe();
  EXPECT_EQ(replacing.errors, "sorvane: small/kept: No space left on device\n");
  EXPECT_EQ(entriesOf(fixture.path("small")), (Entries{"kept"}));
  // The old bytes can survive just if the new ones go elsewhere until they are complete;
  // truncating "kept" at the start would lose them.
  EXPECT_EQ(readFileBytes(fixture.path("small") / "kept"), "the output as it was");
}

// The same for any user: a file size limit stops the writing as a full
// medium would.
TEST(CommandLineFullMedium, FileSizeLimitLeavesNothing) {
  CommandFixture fixture;
  writeFileBytes(fixture.path("big"), someBytes(200000, 9));
  writeFileBytes(fixture.path("kept"), "the output as it was");
  PipeOptions options;
  options.program = launcherPath();
  // The output of 200006 bytes, header included, goes past this limit. The system also raises
  // SIGXFSZ for such a write, which ends a process by default; the status 1 expected below means
  // that the run must live on and report the failed write.
  options.extraEnvironment = {launchSteps("filesize:65536")};
  for (const std::string output : {"new", "kept"}) {
    SCOPED_TRACE(output);
    const PipeRun run =
        runCommand(fixture.directory.path, {"encrypt", "-f", "-p", "pw", "big", output}, options);
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.errors, "sorvane: " + output + ": File too large\n");
    // The same names are expected in both rounds, which share one directory, so a "new" left by
    // the first would be found in the second too.
    EXPECT_EQ(entriesOf(fixture.directory.path), (Entries{"big", "in", "kept", "pw"}));
    EXPECT_EQ(readFileBytes(fixture.path("kept")), "the output as it was");
  }
}

// --- signals -------------------------------------------------------------------

// A signal while the output is being written: no output left (nor the new
// file beside it), a replaced output as it was, the death by that signal.
// The run notices the signal at the end of the block it was reading.
TEST(CommandLineSignals, SignalMidRunLeavesNoOutput) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::to_string(signalNumber) + (replacing ? " replacing" : " new"));
      CommandFixture fixture;
      if (replacing) writeFileBytes(fixture.path("out"), "the output as it was");
      // INPUT is standard input, held open by the test, so the run cannot finish before the signal
      // is sent. The -f is passed in both rounds and matters in the one where "out" exists.
      OpenPipes program(fixture.directory.path, {"encrypt", "-f", "-p", "pw", "-", "out"});
      ASSERT_GT(program.pid(), 0);
      ASSERT_TRUE(program.send(someBytes(100000, 5)));
      const auto deadline = std::chrono::steady_clock::now() + DEFAULT_DEADLINE;
      // Polls until the run has begun its output or the deadline passes. Each turn waits up to 10
      // ms in receive(), which also takes in what the program writes meanwhile.
      while (newOutputOf(program.pid(), fixture.directory.path) == NewOutput::None &&
             std::chrono::steady_clock::now() < deadline) {
        program.receive(std::chrono::milliseconds(10));
      }
      // Tells the two ways out of the loop apart. A signal sent before there was an output would
      // leave the directory clean without showing any clean-up.
      ASSERT_NE(newOutputOf(program.pid(), fixture.directory.path), NewOutput::None);
      ASSERT_EQ(kill(program.pid(), signalNumber), 0);
      // More input, then its end: the run goes on to a block's end and stops.
      program.send(someBytes(3 << 20, 6));
      // The end of input also frees a run that is still waiting for a block to fill, so it comes
      // to the point where it notices the signal.
      program.closeInput();
      const std::optional<ExitStatus> status = program.waitForExit(DEFAULT_DEADLINE);
      ASSERT_TRUE(status.has_value());
      // The run must die by the signal itself, not exit with a number, so that a calling shell can
      // tell it was interrupted.
      EXPECT_EQ(*status, ExitStatus::killedBy(signalNumber));
      EXPECT_EQ(program.output(), "");
      const Entries expected = replacing ? Entries{"in", "out", "pw"} : Entries{"in", "pw"};
      EXPECT_EQ(entriesOf(fixture.directory.path), expected);
      if (replacing) {
        // The name alone would also be there if "out" had been cut short or replaced by a partial
        // result, so its bytes are checked.
        EXPECT_EQ(readFileBytes(fixture.path("out")), "the output as it was");
      }
    }
  }
}

}  // namespace
}  // namespace sorvane::e2e
