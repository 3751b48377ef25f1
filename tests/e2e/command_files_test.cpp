// The command form's files through pipes: every kind of INPUT read to its
// end, the password file of any kind, a plain INPUT that changes as it is
// read, an OUTPUT that nothing can leave half-made or take the place of a
// file that came meanwhile, and what --force keeps of the file it replaces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/encrypted_form.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// Runs `script` with bash in `directory`, the program's path in $S.
PipeRun runShell(const fs::path& directory, const std::string& script, PipeOptions options = {}) {
  options.program = "/bin/bash";
  options.workingDirectory = directory;
  options.arguments = {"-c", script};
  options.extraEnvironment.push_back(std::string("S=") + PROGRAM_PATH);
  return runWithPipes(options);
}

// Replaces every `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A plain file, its encrypted form and both again after a first line, as a
// script reads them through the shell's idioms.
struct ShellFixture {
  TempDirectory directory;
  std::string plain = someBytes(300000, 23);
  std::string sealed = encrypted(plain, "secret");
  ShellFixture() {
    writeFileBytes(directory.path / "pw", "secret\n");
    writeFileBytes(directory.path / "in", plain);
    writeFileBytes(directory.path / "sev", sealed);
    writeFileBytes(directory.path / "pre-in", "a first line\n" + plain);
    writeFileBytes(directory.path / "pre-sev", "a first line\n" + sealed);
  }
  fs::path path(const std::string& name) const { return directory.path / name; }
};

// --- every kind of INPUT ---------------------------------------------------------

// Each way a shell hands a file over, both ways: COMMAND is encrypt or
// decrypt, FILE the file to read ("in" or "sev"); standard output is the
// result. A stream is read to its end, never taken for a file of its
// length; a plain standard input is read from where it stands.
TEST(CommandInputs, EveryKindOfInputIsReadToItsEnd) {
  struct Case {
    std::string name;
    std::string script;
  };
  const Case cases[] = {
      {"PlainFile", R"("$S" COMMAND -p pw FILE -)"},
      {"PipeAsDash", R"(cat FILE | "$S" COMMAND -p pw - -)"},
      {"PlainFileAsDashAfterALine", R"({ read -r line; "$S" COMMAND -p pw - -; } < pre-FILE)"},
      {"DevStdinPipe", R"(cat FILE | "$S" COMMAND -p pw /dev/stdin -)"},
      {"DevStdinPipeToAFile", R"(cat FILE | "$S" COMMAND -p pw /dev/stdin out && cat out)"},
      {"DevStdinPlainFileAfterALine",
       R"({ read -r line; "$S" COMMAND -p pw /dev/stdin -; } < pre-FILE)"},
      {"ProcessSubstitution", R"("$S" COMMAND -p pw <(cat FILE) -)"},
      {"InheritedPipeDescriptor", R"("$S" COMMAND -p pw /dev/fd/3 - 3< <(cat FILE))"},
      {"ProcSelfFd", R"(cat FILE | "$S" COMMAND -p pw /proc/self/fd/0 -)"},
      {"Fifo", R"(mkfifo fifo && { cat FILE > fifo & } && "$S" COMMAND -p pw fifo -)"},
  };
  for (const Case& c : cases) {
    for (const bool encrypting : {true, false}) {
      SCOPED_TRACE(c.name + (encrypting ? " encrypt" : " decrypt"));
      ShellFixture fixture;
      const std::string script =
          replaced(replaced(c.script, "COMMAND", encrypting ? "encrypt" : "decrypt"), "FILE",
                   encrypting ? "in" : "sev");
      const PipeRun run = runShell(fixture.directory.path, script);
      ASSERT_FALSE(run.timedOut) << run.describe();
      EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
      EXPECT_EQ(run.errors, "");
      const std::string& expected = encrypting ? fixture.sealed : fixture.plain;
      EXPECT_TRUE(run.output == expected) << run.output.size() << " bytes, not " << expected.size();
    }
  }
}

// Files whose length the system makes up (0 in /proc, a page in /sys) and a
// device: read to their end, and back.
TEST(CommandInputs, MadeUpFilesAreReadToTheirEnd) {
  for (const std::string name :
       {"/proc/version", "/sys/devices/system/cpu/possible", "/dev/null"}) {
    SCOPED_TRACE(name);
    if (!fs::exists(name)) continue;
    ShellFixture fixture;
    const PipeRun run =
        runShell(fixture.directory.path,
                 R"("$S" encrypt -p pw )" + name + R"( sealed && "$S" decrypt -p pw sealed -)");
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.output, readFileBytes(name).value_or("?"));
    EXPECT_EQ(name == "/dev/null", run.output.empty());
  }
}

// The program's own command line, which the system writes as it is read:
// every byte of it, exactly.
TEST(CommandInputs, TheProgramsOwnCommandLineExactly) {
  ShellFixture fixture;
  const PipeRun run =
      runShell(fixture.directory.path, R"("$S" encrypt -p pw /proc/self/cmdline -)");
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  using namespace std::string_literals;
  const std::string line = PROGRAM_PATH + "\0encrypt\0-p\0pw\0/proc/self/cmdline\0-\0"s;
  EXPECT_EQ(run.output, encrypted(line, "secret"));
}

// The password file of any kind: its first line, nothing after it taken
// from a descriptor that INPUT "-" then reads.
TEST(CommandInputs, ThePasswordFromAnyKindOfFile) {
  struct Case {
    std::string name;
    std::string script;
  };
  const Case cases[] = {
      {"ProcessSubstitution", R"("$S" encrypt -p <(echo secret) in -)"},
      {"DevStdinPipe", R"(echo secret | "$S" encrypt -p /dev/stdin in -)"},
      {"Fifo", R"(mkfifo pwfifo && { echo secret > pwfifo & } && "$S" encrypt -p pwfifo in -)"},
      {"InheritedPipeDescriptor", R"("$S" encrypt -p /dev/fd/3 in - 3< <(echo secret))"},
      {"DevStdinThenDashFromAPipe", R"({ echo secret; cat in; } | "$S" encrypt -p /dev/stdin - -)"},
      {"DevStdinThenDashFromAFile",
       R"({ echo secret; cat in; } > both && "$S" encrypt -p /dev/stdin - - < both)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellFixture fixture;
    const PipeRun run = runShell(fixture.directory.path, c.script);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(run.output == fixture.sealed) << run.output.size() << " bytes";
  }
}

// A plain INPUT that another program appends to or cuts while the run reads
// it (a preloaded library changes it at the first read, after the run took
// its length): a failure, and no OUTPUT.
TEST(CommandInputs, APlainInputThatChangesAsItIsReadFails) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer build takes no library preloaded before it";
  struct Case {
    std::string script;
    std::string name;  // in the failure line
  };
  const Case cases[] = {
      {R"(cp in big.grows && "$S" encrypt -p pw big.grows out)", "big.grows"},
      {R"(cp in big.shrinks && "$S" encrypt -p pw big.shrinks out)", "big.shrinks"},
      {R"(cp sev big.grows && "$S" decrypt -p pw big.grows out)", "big.grows"},
      {R"(cp sev big.shrinks && "$S" decrypt -p pw big.shrinks out)", "big.shrinks"},
      {R"(cp in big.grows && "$S" encrypt -p pw - out < big.grows)", "standard input"},
      {R"(cp in big.shrinks && "$S" encrypt -p pw - out < big.shrinks)", "standard input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ShellFixture fixture;
    PipeOptions options;
    options.extraEnvironment = {std::string("LD_PRELOAD=") + SORVANE_CHANGE_ON_READ};
    const PipeRun run = runShell(fixture.directory.path, c.script, options);
    ASSERT_FALSE(run.timedOut) << run.describe();
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.errors, "sorvane: " + c.name + ": file changed as it was read\n");
    EXPECT_FALSE(fs::exists(fixture.path("out")));
    EXPECT_EQ(entriesOf(fixture.directory.path).count(".out"), 0U);
    EXPECT_EQ(entriesOf(fixture.directory.path).size(), 6U) << "a stray file";
  }
}

// --- OUTPUT put in place -----------------------------------------------------------

// Waits until the running program has its new output; how it stands.
NewOutput waitForNewOutput(OpenPipes& program, const fs::path& directory) {
  const auto deadline = std::chrono::steady_clock::now() + DEFAULT_DEADLINE;
  NewOutput output = NewOutput::None;
  while ((output = newOutputOf(program.pid(), directory)) == NewOutput::None &&
         std::chrono::steady_clock::now() < deadline) {
    program.receive(std::chrono::milliseconds(10));
  }
  return output;
}

// SIGKILL, which no clean-up follows, while the output is written: where
// the file system makes files without a name, nothing is left of it.
TEST(CommandOutputs, SigkillMidRunLeavesNothing) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "new");
    ShellFixture fixture;
    if (replacing) writeFileBytes(fixture.path("out"), "the output as it was");
    const Entries before = entriesOf(fixture.directory.path);
    OpenPipes program(fixture.directory.path, {"encrypt", "-f", "-p", "pw", "-", "out"});
    ASSERT_GT(program.pid(), 0);
    ASSERT_TRUE(program.send(someBytes(100000, 5)));
    const NewOutput output = waitForNewOutput(program, fixture.directory.path);
    ASSERT_NE(output, NewOutput::None) << "no output was begun";
    if (output == NewOutput::Hidden) GTEST_SKIP() << "this file system makes no unnamed files";
    ASSERT_EQ(kill(program.pid(), SIGKILL), 0);
    const std::optional<ExitStatus> status = program.waitForExit(DEFAULT_DEADLINE);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitStatus::killedBy(SIGKILL));
    EXPECT_EQ(entriesOf(fixture.directory.path), before);
    if (replacing) {
      EXPECT_EQ(readFileBytes(fixture.path("out")), "the output as it was");
    }
  }
}

// A file that another program creates at OUTPUT while the run works is
// kept: the run fails as for an OUTPUT that was there from the start.
TEST(CommandOutputs, AFileCreatedAtOutputMeanwhileIsKept) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  ShellFixture fixture;
  // The run reads a FIFO that the script holds open until the file is there.
  const std::string script = R"(mkfifo feed
"$S" encrypt -p pw feed out 2>errors & run=$!
exec 3>feed
printf 'some bytes' >&3
begun() {
  ls -A | grep -q '^\.' && return
  for entry in /proc/$run/fd/*; do
    case $(readlink "$entry") in "$PWD"/*' (deleted)') return 0 ;; esac
  done
  return 1
}
until begun; do :; done
echo theirs > out
exec 3>&-
wait $run
echo "status $?"
cat errors)";
  const PipeRun run = runShell(fixture.directory.path, script);
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_EQ(run.output, "status 1\nsorvane: out: File exists; --force replaces it\n");
  EXPECT_EQ(readFileBytes(fixture.path("out")), "theirs\n");
  EXPECT_EQ(entriesOf(fixture.directory.path),
            (Entries{"errors", "feed", "in", "out", "pre-in", "pre-sev", "pw", "sev"}));
}

struct stat statusOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

// --force replaces a file as cp writes onto one: its mode (and, for the
// superuser, its owner and group) kept, through a symbolic link into the
// file the link names, the link kept.
TEST(CommandOutputs, ForceKeepsTheReplacedFilesModeOwnerAndLink) {
  ShellFixture fixture;
  fs::create_directory(fixture.path("dir"));
  writeFileBytes(fixture.path("dir") / "target", "old");
  writeFileBytes(fixture.path("plain"), "old");
  ASSERT_EQ(chmod(fixture.path("dir/target").c_str(), 0604), 0);
  ASSERT_EQ(chmod(fixture.path("plain").c_str(), 0640), 0);
  const bool superuser = geteuid() == 0;
  if (superuser) {
    ASSERT_EQ(chown(fixture.path("plain").c_str(), 1234, 2345), 0);
  }
  fs::create_symlink("dir/target", fixture.path("link"));
  const Entries before = entriesOf(fixture.directory.path);
  for (const std::string output : {"plain", "link"}) {
    SCOPED_TRACE(output);
    const PipeRun run =
        runCommand(fixture.directory.path, {"encrypt", "-f", "-p", "pw", "in", output});
    ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(readFileBytes(fixture.path(output)), fixture.sealed);
  }
  EXPECT_EQ(entriesOf(fixture.directory.path), before);
  EXPECT_EQ(entriesOf(fixture.path("dir")), (Entries{"target"}));
  EXPECT_TRUE(S_ISLNK(statusOf(fixture.path("link")).st_mode));
  EXPECT_EQ(fs::read_symlink(fixture.path("link")), "dir/target");
  EXPECT_EQ(statusOf(fixture.path("dir/target")).st_mode & 07777, 0604U);
  const struct stat plain = statusOf(fixture.path("plain"));
  EXPECT_EQ(plain.st_mode & 07777, 0640U);
  if (superuser) {
    EXPECT_EQ(plain.st_uid, 1234U);
    EXPECT_EQ(plain.st_gid, 2345U);
  }
}

// A link that another user planted in a shared sticky directory is not
// followed, even with --force (only the superuser can plant one here).
TEST(CommandOutputs, ForceRefusesALinkPlantedInASharedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can make a link of another user's";
  ShellFixture fixture;
  fs::create_directory(fixture.path("shared"));
  ASSERT_EQ(chmod(fixture.path("shared").c_str(), 01777), 0);
  writeFileBytes(fixture.path("victim"), "kept");
  fs::create_symlink("../victim", fixture.path("shared/planted"));
  ASSERT_EQ(lchown(fixture.path("shared/planted").c_str(), 4321, 4321), 0);
  const PipeRun run =
      runCommand(fixture.directory.path, {"encrypt", "-f", "-p", "pw", "in", "shared/planted"});
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_EQ(run.errors, "sorvane: shared/planted: Permission denied\n");
  EXPECT_EQ(readFileBytes(fixture.path("victim")), "kept");
  EXPECT_EQ(entriesOf(fixture.path("shared")), (Entries{"planted"}));
}

}  // namespace
}  // namespace sorvane::e2e
