// The real program against hostile files and heavy use: devices, special files
// and links as input or output, names taken or refused, an input that shrinks
// while it is read, thousands of jobs in one run, and a paste far beyond what
// an entry holds. Every fault ends with the answer the program defines, leaves
// nothing behind that should not be there, and never touches the input.
#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// A file as far as a job could have touched it: its bytes and its times.
struct FileState {
  std::optional<std::string> bytes;
  timespec modified{};
  timespec changed{};
  friend bool operator==(const FileState& a, const FileState& b) {
    return a.bytes == b.bytes && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
           a.changed.tv_nsec == b.changed.tv_nsec;
  }
};

FileState fileState(const fs::path& path) {
  FileState state;
  state.bytes = readFileBytes(path);
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
  }
  return state;
}

// ---------------------------------------------------------------------------
// Special files, links and refused places, through redirected input.

constexpr std::string_view PLAIN{"plain text\0\xff\r\n with every kind of byte", 37};
const std::string PASSWORD = "pw";

enum class Answer {
  Fatal,     // the report line, exit status 1
  NotFound,  // the not-found notice, back to the menu
  SameFile,  // the same-file notice, back to the input prompt
};

struct FaultCase {
  const char* name;
  std::function<void(const fs::path&)> setup;  // makes the files of the case in the directory
  std::string input;                           // typed at the input prompt
  std::string output;                          // typed at the output prompt
  Answer answer;
  const char* fatalText = "";
  bool needsUnprivileged = false;  // permission bits that do not stop root: run as nobody
};

void nothing(const fs::path&) {}

class FileFault : public ::testing::TestWithParam<FaultCase> {};

// Every case starts from a directory holding in.txt; afterwards in.txt has
// its bytes and times, and the directory holds exactly what it held.
TEST_P(FileFault, EndsWithItsAnswerAndLeavesEverythingAsItWas) {
  const FaultCase& c = GetParam();
  const bool asNobody = c.needsUnprivileged && geteuid() == 0;
  TempDirectory directory;
  if (asNobody) fs::permissions(directory.path, fs::perms::all);
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  c.setup(directory.path);
  const std::set<std::string> before = entries(directory.path);
  const FileState input = fileState(directory.path / "in.txt");

  std::string script = jobsScript({{Job::Encrypt, c.input, c.output, PASSWORD}});
  // After a same-file refusal the empty input name goes back to the menu.
  if (c.answer == Answer::SameFile) script = "1\n" + c.input + "\n" + c.output + "\n\n3\n";
  const PipeRun run = runScript(directory.path, script, asNobody ? "nobody" : "");
  ASSERT_FALSE(run.timedOut) << run.describe();
  if (asNobody && run.status == ExitStatus::exitedWith(LAUNCH_FAILED)) {
    GTEST_SKIP() << "runs as root and cannot become the user nobody to meet the refusal";
  }

  switch (c.answer) {
    case Answer::Fatal:
      EXPECT_EQ(run.status, ExitStatus::exitedWith(1));
      EXPECT_TRUE(endsWithReport(run.output, c.fatalText));
      break;
    case Answer::NotFound:
      EXPECT_EQ(run.status, ExitStatus::exitedWith(0));
      EXPECT_NE(run.output.find("   Password:? \r\n\r\n"
                                "   Input File not found. Please press a key to continue.\r\n"),
                std::string::npos)
          << run.describe();
      break;
    case Answer::SameFile:
      EXPECT_EQ(run.status, ExitStatus::exitedWith(0));
      EXPECT_NE(run.output.find("   Output File:? " + c.output +
                                "\r\n\r\n   Infile cannot be the same as outfile.\r\n\r\n" +
                                std::string(ENCRYPT_INPUT_PROMPT) + "\r\n"),
                std::string::npos)
          << run.describe();
      EXPECT_EQ(run.output.find("   Password:?"), std::string::npos) << "the password was asked";
      break;
  }
  EXPECT_EQ(entries(directory.path), before) << "files were created or removed";
  EXPECT_TRUE(fileState(directory.path / "in.txt") == input) << "the input was changed";
  // A symbolic link's target is reached through the link: still in.txt's bytes.
  if (fs::is_symlink(directory.path / c.output)) {
    EXPECT_EQ(readFileBytes(directory.path / c.output), std::string(PLAIN));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFault,
    ::testing::Values(
        FaultCase{"OutputOnAFullDevice", nothing, "in.txt", "/dev/full", Answer::Fatal,
                  "Disk full"},
        FaultCase{"OutputBelowARegularFile", nothing, "in.txt", "in.txt/out.sev", Answer::Fatal,
                  "Path not found"},
        FaultCase{"OutputInAMissingDirectory", nothing, "in.txt", "missing/out.sev", Answer::Fatal,
                  "Path not found"},
        FaultCase{"OutputIsADirectory", [](const fs::path& d) { fs::create_directory(d / "sub"); },
                  "in.txt", "sub", Answer::Fatal, "Path/File access error"},
        FaultCase{"OutputInAReadOnlyDirectory",
                  [](const fs::path& d) {
                    fs::create_directory(d / "locked");
                    fs::permissions(d / "locked",
                                    fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
                  },
                  "in.txt", "locked/out.sev", Answer::Fatal, "Path/File access error", true},
        FaultCase{"InputIsADirectory", [](const fs::path& d) { fs::create_directory(d / "sub"); },
                  "sub", "out.sev", Answer::Fatal, "Path/File access error"},
        FaultCase{"InputInAMissingDirectory", nothing, "missing/in.txt", "out.sev", Answer::Fatal,
                  "Path not found"},
        FaultCase{"InputBelowARegularFile", nothing, "in.txt/x", "out.sev", Answer::Fatal,
                  "Path not found"},
        FaultCase{"InputUnreadable",
                  [](const fs::path& d) {
                    writeFileBytes(d / "secret", "abc");
                    fs::permissions(d / "secret", fs::perms::none);
                  },
                  "secret", "out.sev", Answer::Fatal, "Path/File access error", true},
        // A FIFO with no writer opens at once; it has no length: not found.
        FaultCase{"InputIsAFifoWithoutWriter",
                  [](const fs::path& d) { ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0); },
                  "fifo", "out.sev", Answer::NotFound},
        FaultCase{"InputIsDevNull", nothing, "/dev/null", "out.sev", Answer::NotFound},
        FaultCase{"InputMissing", nothing, "absent.txt", "out.sev", Answer::NotFound},
        FaultCase{"InputEmpty", [](const fs::path& d) { writeFileBytes(d / "empty", ""); }, "empty",
                  "out.sev", Answer::NotFound},
        FaultCase{"OutputIsASymlinkToTheInput",
                  [](const fs::path& d) { fs::create_symlink("in.txt", d / "link"); }, "in.txt",
                  "link", Answer::SameFile},
        FaultCase{"OutputIsAHardLinkToTheInput",
                  [](const fs::path& d) { fs::create_hard_link(d / "in.txt", d / "twin"); },
                  "in.txt", "twin", Answer::SameFile},
        FaultCase{"OutputIsTheInputSpelledAnotherWay",
                  [](const fs::path& d) { fs::create_directory(d / "sub"); }, "in.txt",
                  "sub/../in.txt", Answer::SameFile},
        FaultCase{"OutputIsTheInputInOtherCase", nothing, "in.txt", "IN.TXT", Answer::SameFile}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// A medium that fills up under a job: on a small file system, at a limit of
// the file size, or a device that takes nothing (/dev/full). Whatever the
// medium, the streams or the job, the output keeps exactly the bytes that
// fitted, the last progress text names the first byte that did not, the
// report for "Disk full" follows it, and the input is untouched. Through
// pipes the report ends the output; on the terminal it stands below the
// progress line, the key wait follows, a key typed before the wait is
// dropped, the next one ends the program, and the terminal is given back.

enum class Medium {
  SmallFileSystem,  // a tmpfs of `room` bytes
  FileSizeLimit,    // files limited to `room` bytes (the launcher's filesize step)
  FullDevice,       // /dev/full: not even the header fits
};

enum class Streams { Pipes, Terminal };

struct FullMediumCase {
  const char* name;
  Medium medium;
  std::size_t room;  // bytes the medium takes
  Streams streams;
  Job job;
  std::size_t plainSize;  // bytes of the plain text, the body of either job
};

void PrintTo(const FullMediumCase& c, std::ostream* out) {
  *out << c.name;
}

// The output from the last occurrence of `marker` on; empty when it is absent.
// (Patterns are matched against such tails only: the whole output of a long
// job is too much for the recursive matcher.)
std::string tailFrom(const std::string& output, std::string_view marker) {
  const std::size_t at = output.rfind(marker);
  return at == std::string::npos ? std::string() : output.substr(at);
}

// The normal screen, after the end, holds `first` with `second` right below.
::testing::AssertionResult normalScreenShows(const PtySession& term, const std::regex& first,
                                             std::string_view second) {
  const ScreenSnapshot shot = term.snapshot();
  if (shot.altScreen) return ::testing::AssertionFailure() << "still on the alternate screen";
  for (int line = 1; line < shot.lines; ++line) {
    if (std::regex_match(trimmed(shot.lineText(line)), first) &&
        trimmed(shot.lineText(line + 1)).starts_with(second)) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "normal screen:\n" << shot.dump();
}

class FullMedium : public ::testing::TestWithParam<FullMediumCase> {};

TEST_P(FullMedium, EndsWithDiskFullAndKeepsWhatFitted) {
  const FullMediumCase& c = GetParam();
  const bool encrypting = c.job == Job::Encrypt;
  if (c.medium == Medium::FullDevice && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // On the terminal every case waits for the program to be idle before its key.
  if (c.streams == Streams::Terminal) {
    SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  }
  TempDirectory directory;
  std::optional<SmallFileSystem> small;
  std::string output = "out";
  std::string steps;
  switch (c.medium) {
    case Medium::SmallFileSystem:
      small.emplace(directory.path / "small", "size=" + std::to_string(c.room));
      REQUIRE_MOUNTED(*small);
      output = "small/out";
      break;
    case Medium::FileSizeLimit:
      steps = "filesize:" + std::to_string(c.room);
      break;
    case Medium::FullDevice:
      output = "/dev/full";
      break;
  }
  const std::string plain = someBytes(c.plainSize, 31);
  const std::string whole = encrypted(plain, PASSWORD);
  writeFileBytes(directory.path / "in", encrypting ? plain : whole);
  const FileState input = fileState(directory.path / "in");
  // The output a job that ran to its end would write, and its progress texts.
  const std::string& expected = encrypting ? whole : plain;
  const std::string label = encrypting ? "   Encrypting byte " : "   Decrypting byte ";
  const std::string total = " of " + std::to_string(plain.size());
  const std::regex progress(label + "([0-9]+)" + total + "\\.\\.\\.");
  const std::regex report(reportPattern("Disk full"));
  const JobDialogue dialogue{c.job, "in", output, PASSWORD};

  // The header is the first write of an encryption: a device that takes
  // nothing ends it before its body. A decryption writes no header, and
  // there the first byte of the body is the one that does not fit.
  const std::size_t header = encrypting ? ENCRYPTED_HEADER.size() : 0;
  const bool bodyBegun = c.room >= header;
  // The number of the byte that did not fit, as the last progress text gave
  // it.
  std::size_t failedByte = 0;
  if (c.streams == Streams::Pipes) {
    PipeOptions options;
    options.input = jobsScript({dialogue});
    options.workingDirectory = directory.path;
    options.deadline = std::chrono::seconds(30);
    if (!steps.empty()) {
      options.program = launcherPath();
      options.extraEnvironment = {launchSteps(steps)};
    }
    const PipeRun run = runWithPipes(options);
    ASSERT_FALSE(run.timedOut) << run.describe();
    ASSERT_NE(run.status, ExitStatus::exitedWith(LAUNCH_FAILED)) << "cannot limit the file size";
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_TRUE(endsWithReport(run.output, "Disk full"));
    if (!bodyBegun) {
      EXPECT_TRUE(reportRightAfterPassword(run.output, "Disk full"));
    } else {
      const std::string shown = encrypting
                                    ? "\r\n   Encrypting...\r\n"
                                    : "\r\n   SEV\r\n   Version 1.0.3\r\n   Decrypting...\r\n";
      EXPECT_NE(run.output.find(std::string(PASSWORD_PROMPT) + shown), std::string::npos);
      const std::regex ending(label + "([0-9]+)" + total + "\\.\\.\\.  \r\n" +
                              reportPattern("Disk full") + "\r\n");
      const std::string tail = tailFrom(run.output, label);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(tail, match, ending)) << escapeBytes(tail);
      failedByte = std::stoul(match[1].str());
      EXPECT_EQ(run.output.find("byte " + std::to_string(failedByte + 1) + total),
                std::string::npos);
    }
  } else {
    PtyOptions options;
    options.workingDirectory = directory.path;
    if (!steps.empty()) {
      options.program = launcherPath();
      options.extraEnvironment = {launchSteps(steps)};
    }
    PtySession term(options);
    ASSERT_TRUE(waitForMenu(term));
    ASSERT_TRUE(answerJob(term, {c.job, "in", output}, JobStep::PasswordPrompt));
    // The q is typed after Enter, while the job works: it must be discarded.
    term.sendKeys(std::string(PASSWORD) + "\rq");
    EXPECT_TRUE(term.waitForTextAnywhere(reportHead("Disk full")));
    if (bodyBegun) {
      ASSERT_TRUE(term.waitForText(24, KEY_WAIT_LINE, std::chrono::seconds(30)));
    }
    ASSERT_TRUE(term.waitForTextAnywhere(KEY_WAIT_LINE));
    ASSERT_TRUE(term.waitUntilIdle());

    // Below the progress line the view scrolls; a job that failed before
    // its body has the report two lines below its password prompt.
    int reportLine = 22;
    if (bodyBegun) {
      std::smatch match;
      const std::string bottom = trimmed(term.lineText(25));
      ASSERT_TRUE(std::regex_match(bottom, match, progress)) << term.dump();
      failedByte = std::stoul(match[1].str());
    } else {
      reportLine = dialogueLines(c.job).password + 2;
    }
    EXPECT_TRUE(std::regex_match(trimmed(term.lineText(reportLine)), report)) << term.dump();
    EXPECT_EQ(trimmed(term.lineText(reportLine + 1)), "");
    EXPECT_EQ(trimmed(term.lineText(reportLine + 2)), KEY_WAIT_LINE);
    EXPECT_TRUE(term.running()) << "the key typed before the wait ended it";

    term.sendKeys("k");
    ASSERT_TRUE(term.waitForExit());
    EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(1));
    EXPECT_FALSE(term.altScreenActive()) << "left on the alternate screen";
    EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
        << "terminal settings not restored: " << describeSettings(term.terminalSettings());
    EXPECT_TRUE(normalScreenShows(term, report, ""));
    EXPECT_TRUE(normalScreenShows(term, std::regex(""), KEY_WAIT_LINE));
  }

  if (bodyBegun) {
    // Byte number failedByte was shown, then could not be written.
    ASSERT_LT(failedByte, plain.size());
    if (c.medium == Medium::SmallFileSystem) {
      // What fitted on it is known only from the progress text.
      ASSERT_GT(failedByte, 1U);
    } else {
      EXPECT_EQ(failedByte, c.room - header + 1);
    }
    if (c.medium != Medium::FullDevice) {
      const fs::path written =
          (c.medium == Medium::SmallFileSystem ? small->where : directory.path) / "out";
      EXPECT_EQ(readFileBytes(written), expected.substr(0, header + failedByte - 1));
    }
  }
  EXPECT_TRUE(fileState(directory.path / "in") == input) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Media, FullMedium,
    ::testing::Values(
        FullMediumCase{"SmallFileSystemThroughPipes", Medium::SmallFileSystem, 4096, Streams::Pipes,
                       Job::Encrypt, 10000},
        FullMediumCase{"LargerFileSystemThroughPipes", Medium::SmallFileSystem, 65536,
                       Streams::Pipes, Job::Encrypt, 200000},
        FullMediumCase{"SmallFileSystemOnTheTerminal", Medium::SmallFileSystem, 4096,
                       Streams::Terminal, Job::Encrypt, 10000},
        // Early in the body, and past the first of the writes that a long
        // body is moved in.
        FullMediumCase{"FileSizeLimitThroughPipes", Medium::FileSizeLimit, 2048, Streams::Pipes,
                       Job::Encrypt, 7048},
        FullMediumCase{"FileSizeLimitPastTheFirstWriteThroughPipes", Medium::FileSizeLimit, 300000,
                       Streams::Pipes, Job::Encrypt, 305000},
        FullMediumCase{"FileSizeLimitOnTheTerminal", Medium::FileSizeLimit, 2048, Streams::Terminal,
                       Job::Encrypt, 5000},
        FullMediumCase{"FullDeviceOnTheTerminal", Medium::FullDevice, 0, Streams::Terminal,
                       Job::Encrypt, 5000},
        FullMediumCase{"DecryptionOnASmallFileSystemThroughPipes", Medium::SmallFileSystem, 4096,
                       Streams::Pipes, Job::Decrypt, 10000},
        FullMediumCase{"DecryptionOnASmallFileSystemOnTheTerminal", Medium::SmallFileSystem, 4096,
                       Streams::Terminal, Job::Decrypt, 10000},
        FullMediumCase{"DecryptionAtAFileSizeLimitThroughPipes", Medium::FileSizeLimit, 2048,
                       Streams::Pipes, Job::Decrypt, 5000},
        FullMediumCase{"DecryptionAtAFileSizeLimitOnTheTerminal", Medium::FileSizeLimit, 2048,
                       Streams::Terminal, Job::Decrypt, 5000},
        FullMediumCase{"DecryptionToAFullDeviceOnTheTerminal", Medium::FullDevice, 0,
                       Streams::Terminal, Job::Decrypt, 5000},
        FullMediumCase{"DecryptionToAFullDeviceThroughPipes", Medium::FullDevice, 0, Streams::Pipes,
                       Job::Decrypt, 5000}),
    [](const ::testing::TestParamInfo<FullMediumCase>& p) { return std::string(p.param.name); });

// The limit met at the bytes around the places where the body's writes
// end (the output's multiples of 256 KiB), in both jobs: the progress stops
// at the first byte that did not fit, and the output keeps all that fitted.
TEST(MediumFull, AtEachEndOfAWriteDiskFullComesAtTheByteThatDidNotFit) {
  constexpr std::size_t WRITE_END = std::size_t{256} << 10;
  struct LimitCase {
    Job job;
    std::size_t room;  // output bytes that fit
  };
  const LimitCase cases[] = {
      {Job::Encrypt, WRITE_END - 1}, {Job::Encrypt, WRITE_END},     {Job::Encrypt, WRITE_END + 1},
      {Job::Encrypt, 2 * WRITE_END}, {Job::Decrypt, WRITE_END - 1}, {Job::Decrypt, WRITE_END},
      {Job::Decrypt, WRITE_END + 1}, {Job::Decrypt, 2 * WRITE_END},
  };
  const std::string plain = someBytes(2 * WRITE_END + 5000, 47);
  for (const LimitCase& c : cases) {
    const bool encrypting = c.job == Job::Encrypt;
    SCOPED_TRACE(::testing::Message() << (encrypting ? "encryption" : "decryption") << ", room for "
                                      << c.room << " bytes");
    TempDirectory directory;
    const std::string input = encrypting ? plain : encrypted(plain, PASSWORD);
    writeFileBytes(directory.path / "in.bin", input);

    const PipeRun run = runScript(directory.path, jobsScript({{c.job, "in.bin", "out", PASSWORD}}),
                                  "filesize:" + std::to_string(c.room));
    ASSERT_FALSE(run.timedOut) << run.describe();
    ASSERT_NE(run.status, ExitStatus::exitedWith(LAUNCH_FAILED)) << "cannot limit the file size";
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.status.describe();
    EXPECT_TRUE(endsWithReport(run.output, "Disk full"));
    const std::string label = encrypting ? "   Encrypting byte " : "   Decrypting byte ";
    const std::size_t firstMissing = encrypting ? c.room - ENCRYPTED_HEADER.size() + 1 : c.room + 1;
    const std::string last =
        label + std::to_string(firstMissing) + " of " + std::to_string(plain.size()) + "...  \r\n";
    EXPECT_NE(run.output.find(last + "Disk full in module"), std::string::npos)
        << escapeBytes(run.output.substr(run.output.size() - 200));
    const std::string expected = encrypting ? encrypted(plain, PASSWORD) : plain;
    EXPECT_TRUE(readFileBytes(directory.path / "out") == expected.substr(0, c.room));
  }
}

// ---------------------------------------------------------------------------
// Names: bytes 128 to 255 are taken as code page 437 and reach the file of
// their UTF-8 spelling, blanks are taken as typed; the refused characters end
// the program with "Bad file name" whether they stand in the input name or in
// the output name.

std::string byteRange(int first, int last) {
  std::string bytes;
  for (int b = first; b <= last; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// `bytes` read as code page 437, in UTF-8, by the system's iconv: a table
// apart from the program's own. Empty when iconv cannot convert them.
std::string utf8FromCp437(const std::string& bytes) {
  const iconv_t converter = iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "";
  std::string in = bytes;
  std::string out(bytes.size() * 3, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t fromLeft = in.size();
  std::size_t toLeft = out.size();
  const std::size_t converted = iconv(converter, &from, &fromLeft, &to, &toLeft);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || fromLeft != 0) return "";
  out.resize(out.size() - toLeft);
  return out;
}

struct AcceptedName {
  const char* name;
  std::string typedInput;  // as typed at the input prompt
  std::string inputFile;   // the input file's name on disk
  std::string typedOutput;
  std::string outputFile;  // the name on disk the output must appear under
};

class NameTaken : public ::testing::TestWithParam<AcceptedName> {};

TEST_P(NameTaken, AsInputAndAsOutput) {
  const AcceptedName& c = GetParam();
  ASSERT_FALSE(c.inputFile.empty() || c.outputFile.empty()) << "iconv cannot read code page 437";
  TempDirectory directory;
  writeFileBytes(directory.path / c.inputFile, std::string(PLAIN));
  const FileState input = fileState(directory.path / c.inputFile);

  const PipeRun run = runScript(
      directory.path, jobsScript({{Job::Encrypt, c.typedInput, c.typedOutput, PASSWORD}}));
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_NE(run.output.find(DONE_NOTICE), std::string::npos) << run.describe();

  EXPECT_EQ(entries(directory.path), (std::set<std::string>{c.inputFile, c.outputFile}));
  EXPECT_EQ(readFileBytes(directory.path / c.outputFile), encrypted(PLAIN, PASSWORD));
  EXPECT_TRUE(fileState(directory.path / c.inputFile) == input) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTaken,
    ::testing::Values(
        AcceptedName{"Bytes128To191", byteRange(128, 191), utf8FromCp437(byteRange(128, 191)),
                     byteRange(128, 191) + "x", utf8FromCp437(byteRange(128, 191) + "x")},
        AcceptedName{"Bytes192To255", byteRange(192, 255), utf8FromCp437(byteRange(192, 255)),
                     "x" + byteRange(192, 255), utf8FromCp437("x" + byteRange(192, 255))},
        AcceptedName{"InnerBlanks", "a b  c", "a b  c", "d  e f", "d  e f"},
        AcceptedName{"OuterBlanksAreTrimmed", "  in  ", "in", "  out  ", "out"},
        AcceptedName{"QuotedOuterBlanksAreKept", "\"  in  \"", "  in  ", " \" out \" ", " out "},
        // The same-file guard folds A to Z only: these are two names.
        AcceptedName{"HighBytesKeepTheirCase", "\xc9T\xc9", utf8FromCp437("\xc9T\xc9"), "\xe9t\xe9",
                     utf8FromCp437("\xe9t\xe9")}),
    [](const ::testing::TestParamInfo<AcceptedName>& p) { return std::string(p.param.name); });

struct RefusedName {
  const char* name;
  std::string typed;  // as typed; a comma needs the double quotes to reach the name check
};

const std::vector<RefusedName> REFUSED_NAMES = {
    {"DoubleQuote", "a\"b"},  // not the first byte: an ordinary byte of the entry
    {"Plus", "a+b"},
    {"Comma", "\"a,b\""},
    {"Colon", "ab:c"},  // not the drive form: the colon is not the second byte
    {"Semicolon", "a;b"},
    {"Less", "a<b"},
    {"Equals", "a=b"},
    {"Greater", "a>b"},
    {"OpeningBracket", "a[b"},
    {"ClosingBracket", "a]b"},
    {"Bar", "a|b"},
    {"Star", "a*b"},
    {"QuestionMark", "a?b"},
    {"ControlCode",
     "a\x01"
     "b"},
    {"LeadingDot", ".hidden"},
    {"TwoDots", "notes.old.txt"},
    {"ClimbAboveRoot", "/../x"},
};

struct RefusedNameCase {
  RefusedName name;
  bool asInput;
};

class NameRefused : public ::testing::TestWithParam<RefusedNameCase> {};

TEST_P(NameRefused, EndsWithBadFileNameAndCreatesNothing) {
  const RefusedNameCase& c = GetParam();
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  const FileState input = fileState(directory.path / "in.txt");
  const std::set<std::string> before = entries(directory.path);

  JobDialogue dialogue{Job::Encrypt, "in.txt", "out.sev", PASSWORD};
  (c.asInput ? dialogue.input : dialogue.output) = c.name.typed;
  const PipeRun run = runScript(directory.path, jobsScript({dialogue}));
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1));
  EXPECT_TRUE(endsWithReport(run.output, "Bad file name"));
  EXPECT_EQ(entries(directory.path), before) << "files were created or removed";
  EXPECT_TRUE(fileState(directory.path / "in.txt") == input) << "the input was changed";
}

std::vector<RefusedNameCase> refusedNameCases() {
  std::vector<RefusedNameCase> cases;
  for (const RefusedName& name : REFUSED_NAMES) {
    cases.push_back({name, true});
    cases.push_back({name, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Names, NameRefused, ::testing::ValuesIn(refusedNameCases()),
                         [](const ::testing::TestParamInfo<RefusedNameCase>& p) {
                           return std::string(p.param.asInput ? "Input" : "Output") +
                                  p.param.name.name;
                         });

// ---------------------------------------------------------------------------
// An input that shrinks while it is read: the read that finds the file ended
// before the length taken at the start fails the job as a read error does,
// and the output keeps exactly the bytes read before it, never zeros in place
// of the lost bytes (which, transformed, would be the key in clear).

//
// The job is held still while the input is cut: its progress texts go to a
// standard output that the test does not read until then, so the program
// waits in its first block's texts, with at most the blocks read ahead of
// its writing read, and every later read meets the cut.

struct ShrinkCase {
  Job job;
  std::string_view label;  // of the progress texts
  std::int64_t bodyStart;  // where the body begins in the input
  std::string_view headerWritten;
};

void PrintTo(const ShrinkCase& c, std::ostream* out) {
  *out << c.label;
}

class ShrinkingInput : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(ShrinkingInput, AReadPastTheNewEndFailsTheJobKeepingTheBytesBefore) {
  const ShrinkCase& c = GetParam();
  constexpr std::int64_t SIZE = std::int64_t{64} << 20;
  constexpr std::int64_t MARK_DISTANCE = std::int64_t{1} << 20;
  constexpr std::int64_t MARK_OFFSET = 12345;  // within each MiB
  constexpr char MARK = 'Z';
  constexpr std::int64_t CUT = std::int64_t{64} << 10;
  const std::string password = "shrink";

  TempDirectory directory;
  const fs::path inputPath = directory.path / "big.bin";
  const fs::path outputPath = directory.path / "big.out";
  writeMarkedSparseFile(inputPath, SIZE, MARK_OFFSET, MARK_DISTANCE, MARK);
  OpenPipes program(directory.path);
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.send(jobScript({c.job, "big.bin", "big.out", password})));

  // Past the cut in the output: the first block is written.
  const auto deadline = std::chrono::steady_clock::now() + DEFAULT_DEADLINE;
  std::error_code error;
  while (static_cast<std::int64_t>(fs::file_size(outputPath, error)) <
             static_cast<std::int64_t>(c.headerWritten.size()) + CUT + 1 ||
         error) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no block was written";
    std::this_thread::sleep_for(1ms);  // a poll of the file's size
  }
  ASSERT_EQ(truncate(inputPath.c_str(), CUT), 0);

  // Only the transcript's last texts are kept: a progress text per byte.
  std::string tail;
  while (program.receive(DEFAULT_DEADLINE)) {
    tail += program.takeOutput();
    if (tail.size() > 4096) tail.erase(0, tail.size() - 4096);
  }
  const std::optional<ExitStatus> status = program.waitForExit(DEFAULT_DEADLINE);
  ASSERT_TRUE(status) << "the program was still running at the deadline";
  EXPECT_EQ(*status, ExitStatus::exitedWith(1));
  tail += program.takeOutput();

  // The last progress text names the byte the input no longer held; the
  // report follows it.
  const std::string body = std::to_string(SIZE - c.bodyStart);
  const std::regex expected(std::string(c.label) + " ([0-9]+) of " + body + "\\.\\.\\.  \r\n" +
                            reportPattern("Path/File access error") + "\r\n");
  const std::string last = tail.substr(std::min(tail.rfind(c.label), tail.size()));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(last, match, expected)) << escapeBytes(last);
  const std::int64_t failedByte = std::stoll(match[1].str());
  EXPECT_GT(failedByte, CUT);
  EXPECT_LT(failedByte, SIZE / 2);

  // The output holds its header and every body byte before that one, as the
  // input had them.
  const std::string written = readFileBytes(outputPath).value_or("");
  ASSERT_EQ(static_cast<std::int64_t>(written.size()),
            static_cast<std::int64_t>(c.headerWritten.size()) + failedByte - 1);
  EXPECT_EQ(written.substr(0, c.headerWritten.size()), c.headerWritten);
  std::int64_t wrongBytes = 0;
  for (std::int64_t i = 0; i < failedByte - 1; ++i) {
    const std::int64_t at = c.bodyStart + i;
    const char plain = at % MARK_DISTANCE == MARK_OFFSET ? MARK : '\0';
    const char byte = written[static_cast<std::size_t>(i) + c.headerWritten.size()];
    if (static_cast<char>(byte ^ keyByte(password, static_cast<std::uint64_t>(i))) != plain) {
      ++wrongBytes;
    }
  }
  EXPECT_EQ(wrongBytes, 0) << "bytes that the input did not hold when they were read";
  EXPECT_EQ(fs::file_size(inputPath), static_cast<std::uintmax_t>(CUT));
}

INSTANTIATE_TEST_SUITE_P(Jobs, ShrinkingInput,
                         ::testing::Values(ShrinkCase{Job::Encrypt, "   Encrypting byte", 0,
                                                      ENCRYPTED_HEADER},
                                           ShrinkCase{Job::Decrypt, "   Decrypting byte", 6, ""}),
                         [](const ::testing::TestParamInfo<ShrinkCase>& each) {
                           return each.param.job == Job::Encrypt ? "Encryption" : "Decryption";
                         });

// The same on the terminal: the report, the key wait, the status. The job is
// stopped while the input is cut, so that it cannot have read past the cut
// meanwhile (a body far longer than it can move in the time a poll takes).
TEST(ShrinkingInputOnTheTerminal, TheReportWaitsForAKeyAndTheOutputEndsBeforeTheFailingByte) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  constexpr std::int64_t SIZE = std::int64_t{4} << 30;
  constexpr std::int64_t CUT = std::int64_t{4} << 20;
  PtySession term;
  const fs::path inputPath = term.directory() / "big.bin";
  writeMarkedSparseFile(inputPath, SIZE, 12345, std::int64_t{1} << 20, 'Z');

  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "big.bin", "big.sev", "shrink"}));
  ASSERT_TRUE(term.waitFor([&] { return progressShown(term) > 2 * CUT; },
                           "the progress line past 8 MiB", 10s));
  term.sendSignal(SIGSTOP);
  ASSERT_EQ(truncate(inputPath.c_str(), CUT), 0);
  term.sendSignal(SIGCONT);
  ASSERT_TRUE(term.waitForTextAnywhere(reportHead("Path/File access error"), 60s));
  ASSERT_TRUE(term.waitForTextAnywhere(KEY_WAIT_LINE));

  const std::int64_t failedByte = progressShown(term);
  EXPECT_GT(failedByte, 2 * CUT);
  EXPECT_LT(failedByte, SIZE);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(term.directory() / "big.sev")),
            6 + failedByte - 1);

  ASSERT_TRUE(term.waitUntilIdle());
  term.sendKeys("x");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(1));
  EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
      << "terminal settings not restored: " << describeSettings(term.terminalSettings());
}

// ---------------------------------------------------------------------------
// Load: ten thousand jobs in one redirected run hold no descriptor and no
// memory longer than their job.

struct ProcessSample {
  double consumed = 0;  // share of the script read so far, 0 to 1
  int descriptors = 0;
  long residentKiB = 0;
  long peakKiB = 0;
};

// A field of /proc/<pid>/status in KiB, -1 when absent.
long statusKiB(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stol(line.substr(field.size() + 1));
    }
  }
  return -1;
}

std::optional<ProcessSample> sampleProcess(pid_t pid, double scriptSize) {
  const std::string base = "/proc/" + std::to_string(pid);
  ProcessSample sample;
  std::error_code error;
  for (fs::directory_iterator it(base + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++sample.descriptors;
  }
  if (error) return std::nullopt;
  std::ifstream info(base + "/fdinfo/0");
  std::string word;
  long long position = -1;
  while (info >> word) {
    if (word == "pos:") info >> position;
  }
  sample.residentKiB = statusKiB(pid, "VmRSS");
  sample.peakKiB = statusKiB(pid, "VmHWM");
  if (position < 0 || sample.residentKiB < 0 || sample.peakKiB < 0) return std::nullopt;
  sample.consumed = static_cast<double>(position) / scriptSize;
  return sample;
}

TEST(Load, TenThousandJobsInOneRunKeepDescriptorsAndMemoryFlat) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  constexpr int JOBS = 10000;
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "abc");
  const std::string script =
      jobsScript(std::vector<JobDialogue>(JOBS, {Job::Encrypt, "in", "out", "pw"}));
  TempDirectory files;
  writeFileBytes(files.path / "script", script);

  const std::vector<std::string> environment = programEnvironment(directory.path, {});
  const int input = open((files.path / "script").c_str(), O_RDONLY | O_CLOEXEC);
  const int output =
      open((files.path / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(input, 0);
  ASSERT_GE(output, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0) _exit(127);
    execProgram(PROGRAM_PATH, directory.path, environment);
  }
  close(input);
  close(output);

  // Sampled while it runs, as often as /proc answers; the end is awaited
  // with a deadline.
  std::vector<ProcessSample> samples;
  int waitStatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    if (const auto sample = sampleProcess(pid, static_cast<double>(script.size()))) {
      samples.push_back(*sample);
    }
    ended = waitpid(pid, &waitStatus, WNOHANG) == pid;
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &waitStatus, 0);
    FAIL() << "ten thousand jobs did not end within 60 s";
  }
  EXPECT_EQ(ExitStatus::fromWaitStatus(waitStatus), ExitStatus::exitedWith(0));

  const std::string stdoutBytes = readFileBytes(files.path / "stdout").value_or("");
  std::size_t done = 0;
  for (std::size_t at = stdoutBytes.find(DONE_NOTICE); at != std::string::npos;
       at = stdoutBytes.find(DONE_NOTICE, at + 1)) {
    ++done;
  }
  EXPECT_EQ(done, static_cast<std::size_t>(JOBS));
  EXPECT_EQ(readFileBytes(directory.path / "out"), encrypted("abc", "pw"));
  EXPECT_EQ(entries(directory.path), (std::set<std::string>{"in", "out"}));

  // The early samples set the level; once a tenth of the jobs has run every
  // allocation a job makes has been made at least once.
  std::vector<ProcessSample> settled;
  std::copy_if(samples.begin(), samples.end(), std::back_inserter(settled),
               [](const ProcessSample& s) { return s.consumed >= 0.1; });
  ASSERT_GE(settled.size(), 3u) << "too few samples while the jobs ran (" << samples.size()
                                << " in all)";
  const auto [fewest, most] = std::minmax_element(
      settled.begin(), settled.end(),
      [](const ProcessSample& a, const ProcessSample& b) { return a.descriptors < b.descriptors; });
  // Between jobs: standard input, output, error and whatever the program
  // holds for the run; within a job two more at most.
  EXPECT_LE(most->descriptors, fewest->descriptors + 2);
  EXPECT_LE(most->descriptors, 8);
  const ProcessSample& first = settled.front();
  const ProcessSample& last = settled.back();
  EXPECT_GE(last.consumed, 0.5) << "the last sample came too early to show a trend";
  // The sanitizer keeps freed blocks in quarantine: memory grows by design.
  if (SANITIZER_BUILD) {
    GTEST_SKIP() << "memory is not flat under the address sanitizer; descriptors checked";
  }
  EXPECT_LE(last.peakKiB, first.peakKiB + 512)
      << "peak memory grew from " << first.peakKiB << " KiB to " << last.peakKiB << " KiB";
  EXPECT_LE(last.residentKiB, first.residentKiB + 512)
      << "resident memory grew from " << first.residentKiB << " KiB to " << last.residentKiB
      << " KiB";
}

// ---------------------------------------------------------------------------
// Keys typed ahead at full speed: a paste of 64 KiB into an entry keeps the
// keys' order and the 255-byte limit. Characters that arrive while more are
// queued enter in groups of up to 16, and a group that would pass the limit
// is refused whole, so the entry holds at least the first 240 bytes of the
// paste and at most 255 bytes, in the paste's order.

std::string pasteText() {
  std::string text;
  const std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  while (text.size() < 65536) {
    text += letters[(text.size() * 7 + text.size() / letters.size()) % letters.size()];
  }
  return text;
}

// `entry` is what the limit allows a paste to leave: the first 240 bytes of
// `paste`, then at most 15 more taken from later in it, in order.
::testing::AssertionResult fitsThePaste(const std::string& entry, const std::string& paste) {
  if (entry.size() < 240 || entry.size() > 255) {
    return ::testing::AssertionFailure() << "the entry holds " << entry.size() << " bytes";
  }
  if (entry.compare(0, 240, paste, 0, 240) != 0) {
    return ::testing::AssertionFailure() << "the entry does not begin with the paste: " << entry;
  }
  std::size_t from = 240;
  for (std::size_t i = 240; i < entry.size(); ++i) {
    from = paste.find(entry[i], from);
    if (from == std::string::npos) {
      return ::testing::AssertionFailure() << "byte " << i << " of the entry is out of order";
    }
    ++from;
  }
  return ::testing::AssertionSuccess();
}

TEST(TypedAhead, PasteOf64KiBKeepsOrderAndTheLineLimit) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  const std::string zeros(600, '\0');
  writeFileBytes(term.directory() / "zeros.bin", zeros);
  const std::string paste = pasteText();

  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(answerJob(term, {Job::Encrypt, "zeros.bin"}, JobStep::OutputPrompt));

  // The output prompt echoes what it holds: from line 5, column 18 on,
  // wrapping at column 80.
  const int bells = term.bellCount();
  term.sendKeys(paste);
  ASSERT_TRUE(term.waitUntilIdle(20s));
  std::string echo;
  for (int line = 5, column = 18; line <= 8; ++column) {
    if (column > 80) {
      column = 1;
      ++line;
      if (line > 8) break;
    }
    const char32_t c = term.cell(line, column).character;
    if (c == U' ') break;
    echo += static_cast<char>(c);
  }
  EXPECT_TRUE(fitsThePaste(echo, paste)) << term.dump();
  EXPECT_GT(term.bellCount(), bells) << "the refused keys did not sound the bell";

  term.sendKeys("\x15zeros.sev\r");  // Ctrl-U empties the entry first
  ASSERT_TRUE(term.waitForTextAnywhere(PASSWORD_PROMPT));
  term.sendKeys(paste + "\r");
  ASSERT_TRUE(term.waitForTextAnywhere(DONE_NOTICE, 20s));

  // Zeros encrypted are the key itself: the password, then its length.
  const std::string out = readFileBytes(term.directory() / "zeros.sev").value_or("");
  ASSERT_EQ(out.size(), zeros.size() + 6);
  std::string password;
  for (std::size_t n = 240; n <= 255 && password.empty(); ++n) {
    if (static_cast<unsigned char>(out[6 + n]) == n) password = out.substr(6, n);
  }
  ASSERT_FALSE(password.empty()) << "no length byte found after 240 to 255 password bytes";
  EXPECT_TRUE(fitsThePaste(password, paste));
  EXPECT_EQ(out, encrypted(zeros, password));

  term.sendKeys("x3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

}  // namespace
}  // namespace sorvane::e2e
