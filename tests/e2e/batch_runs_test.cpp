// The batch form through the real binary: a tree in place and back, times
// and modes kept; each rule that passes a name over; a failure midway (a
// full file system, a read-only folder) that leaves the other files done;
// a signal midway; rekey; and the same files whatever the number of jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// What a file is, as cp -p keeps it.
struct FileState {
  std::string bytes;
  mode_t mode = 0;
  timespec accessed{};
  timespec modified{};
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && mode == other.mode && accessed.tv_sec == other.accessed.tv_sec &&
           accessed.tv_nsec == other.accessed.tv_nsec && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

void PrintTo(const FileState& state, std::ostream* out) {
  *out << state.bytes.size() << " bytes, mode " << std::oct << state.mode << std::dec << ", times "
       << state.accessed.tv_sec << "." << state.accessed.tv_nsec << " " << state.modified.tv_sec
       << "." << state.modified.tv_nsec;
}

// The bytes of a file read without changing its access time.
std::string bytesWithoutTouching(const fs::path& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (file < 0) return "(unreadable)";
  std::string bytes;
  char block[65536];
  for (ssize_t got = 0; (got = ::read(file, block, sizeof block)) > 0;)
    bytes.append(block, static_cast<std::size_t>(got));
  ::close(file);
  return bytes;
}

// Every file below `root` by its name from there, read without changing
// their access times.
using Tree = std::map<std::string, FileState>;
Tree treeOf(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    FileState state;
    state.mode = info.st_mode;
    state.accessed = info.st_atim;
    state.modified = info.st_mtim;
    state.bytes = bytesWithoutTouching(entry.path());
    tree[fs::relative(entry.path(), root).string()] = state;
  }
  return tree;
}

void writeFile(const fs::path& path, const std::string& bytes, mode_t mode, time_t when) {
  writeFileBytes(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  const timespec times[2] = {{when - 1000, 111}, {when, 222333444}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A tree of a few folders, files of every size class (empty, one byte, a
// block and more), odd modes and times of their own.
void makeTree(const fs::path& root) {
  fs::create_directories(root / "a" / "deeper");
  fs::create_directories(root / "empty");
  writeFile(root / "one", "x", 0600, 1'000'000'000);
  writeFile(root / "none", "", 0640, 1'100'000'000);
  writeFile(root / "a" / "page", someBytes(5000, 1), 0755, 1'200'000'000);
  writeFile(root / "a" / "deeper" / "large", someBytes(3 << 20, 2), 0644, 1'300'000'000);
  writeFile(root / "a" / "deeper" / "read-only", someBytes(70000, 3), 0444, 1'400'000'000);
}

PipeRun runBatch(const fs::path& directory, const std::vector<std::string>& arguments) {
  PipeOptions options;
  options.deadline = 60s;
  return runCommand(directory, arguments, options);
}

// The tree with each name given the suffix, as an encryption in place makes
// it; the bytes are compared elsewhere.
std::vector<std::string> namesOf(const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& [name, state] : tree) names.push_back(name);
  return names;
}

std::vector<std::string> withSuffix(const Tree& tree) {
  std::vector<std::string> names;
  for (const auto& [name, state] : tree) names.push_back(name + ".sev");
  return names;
}

TEST(BatchRuns, ATreeInPlaceAndBackKeepsBytesModesAndTimes) {
  TempDirectory directory;
  writeFileBytes(directory.path / "pw", "secret\n");
  makeTree(directory.path / "t");
  const Tree plain = treeOf(directory.path / "t");

  const PipeRun encrypted = runBatch(directory.path, {"encrypt", "-i", "-r", "-p", "pw", "t"});
  ASSERT_EQ(encrypted.status, ExitStatus::exitedWith(0)) << encrypted.describe();
  EXPECT_EQ(encrypted.errors, "");
  const Tree sealed = treeOf(directory.path / "t");
  EXPECT_EQ(namesOf(sealed), withSuffix(plain));
  for (const auto& [name, state] : plain) {
    SCOPED_TRACE(name);
    const FileState& output = sealed.at(name + ".sev");
    EXPECT_EQ(output.bytes.size(), state.bytes.size() + 6);
    EXPECT_EQ(output.bytes.substr(0, 3), "SEV");
    EXPECT_EQ(output.mode, state.mode);
    EXPECT_EQ(output.modified.tv_nsec, state.modified.tv_nsec);
    EXPECT_EQ(output.modified.tv_sec, state.modified.tv_sec);
    EXPECT_EQ(output.accessed.tv_sec, state.accessed.tv_sec);
  }

  const PipeRun decrypted = runBatch(directory.path, {"decrypt", "-i", "-r", "-p", "pw", "t"});
  ASSERT_EQ(decrypted.status, ExitStatus::exitedWith(0)) << decrypted.describe();
  EXPECT_EQ(decrypted.errors, "");
  EXPECT_EQ(treeOf(directory.path / "t"), plain);
}

// The tree of makeTree with forty more files in one folder, enough for
// several workers at once.
void makeWiderTree(const fs::path& root) {
  makeTree(root);
  for (int i = 0; i < 40; ++i) {
    writeFile(root / "a" / ("f" + std::to_string(i)),
              someBytes(static_cast<std::size_t>(i) * 9000, static_cast<std::uint32_t>(i)), 0600,
              1'500'000'000 + i);
  }
}

// A copy of the tree at `from`, with its times. Copying reads the first
// tree, which may take new access times: the copy gets them as they are
// after.
void copyWithTimes(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  for (const auto& [name, state] : treeOf(from)) {
    const timespec times[2] = {state.accessed, state.modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, (to / name).c_str(), times, 0), 0);
  }
  ASSERT_EQ(treeOf(from), treeOf(to));
}

TEST(BatchRuns, OneJobAndEightGiveTheSameFiles) {
  TempDirectory directory;
  writeFileBytes(directory.path / "pw", "secret\n");
  makeWiderTree(directory.path / "one");
  copyWithTimes(directory.path / "one", directory.path / "eight");
  for (const auto& [jobs, tree] : {std::pair{"1", "one"}, std::pair{"8", "eight"}}) {
    const PipeRun run =
        runBatch(directory.path, {"encrypt", "-i", "-r", "-j", jobs, "-p", "pw", tree});
    ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  }
  EXPECT_EQ(treeOf(directory.path / "one"), treeOf(directory.path / "eight"));
  for (const auto& [jobs, tree] : {std::pair{"1", "one"}, std::pair{"8", "eight"}}) {
    const PipeRun run =
        runBatch(directory.path, {"decrypt", "-i", "-r", "-j", jobs, "-p", "pw", tree});
    ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  }
  EXPECT_EQ(treeOf(directory.path / "one"), treeOf(directory.path / "eight"));
}

// A system that gives fewer threads than the batch asks for (a limit on
// processes or threads): the batch does every file with those it gets, and
// with none on the main thread alone, and the files are those of a run that
// got all of them.
TEST(BatchRuns, FewerThreadsThanAskedForStillDoEveryFile) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer build takes no library preloaded before it";
  TempDirectory directory;
  writeFileBytes(directory.path / "pw", "secret\n");
  makeWiderTree(directory.path / "all");
  for (const char* allowed : {"0", "1", "3"}) {
    copyWithTimes(directory.path / "all", directory.path / allowed);
  }
  const Tree plain = treeOf(directory.path / "all");
  const PipeRun all =
      runBatch(directory.path, {"encrypt", "-i", "-r", "-j", "8", "-p", "pw", "all"});
  ASSERT_EQ(all.status, ExitStatus::exitedWith(0)) << all.describe();
  const Tree sealed = treeOf(directory.path / "all");
  ASSERT_EQ(namesOf(sealed), withSuffix(plain));
  for (const char* allowed : {"0", "1", "3"}) {
    SCOPED_TRACE(std::string("threads allowed: ") + allowed);
    PipeOptions options;
    options.deadline = 60s;
    options.extraEnvironment = {std::string("LD_PRELOAD=") + SORVANE_REFUSED_THREADS,
                                std::string("SORVANE_THREADS_ALLOWED=") + allowed};
    const PipeRun run = runCommand(
        directory.path, {"encrypt", "-i", "-r", "-j", "8", "-p", "pw", allowed}, options);
    ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(treeOf(directory.path / allowed), sealed);
  }
}

// A limit of descriptors the program cannot raise, close to what it keeps
// for other files: the groups shrink to fit, and every file is done.
TEST(BatchRuns, ATightLimitOfDescriptorsLeavesNoFileUndone) {
  TempDirectory directory;
  writeFileBytes(directory.path / "pw", "secret\n");
  fs::create_directories(directory.path / "t");
  constexpr int FILES = 600;
  for (int i = 0; i < FILES; ++i) {
    writeFileBytes(directory.path / "t" / ("f" + std::to_string(i)),
                   someBytes(10, static_cast<std::uint32_t>(i)));
  }
  PipeOptions options;
  options.deadline = 60s;
  options.program = launcherPath();
  options.extraEnvironment = {launchSteps("files:300")};
  const PipeRun run =
      runCommand(directory.path, {"encrypt", "-i", "-r", "-j", "4", "-p", "pw", "t"}, options);
  ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_EQ(run.errors, "");
  const Tree sealed = treeOf(directory.path / "t");
  EXPECT_EQ(sealed.size(), static_cast<std::size_t>(FILES));
  for (const auto& [name, state] : sealed) EXPECT_TRUE(name.ends_with(".sev")) << name;
}

// Each rule on a name given as an operand: its line, status 1, and the
// directory as it was.
TEST(BatchRuns, EachRuleOnAnOperandGetsItsLine) {
  struct Case {
    std::string command;
    std::string operand;
    std::string line;
  };
  const Case cases[] = {
      {"encrypt", "x.sev", "x.sev: already ends with .sev; --force encrypts it again"},
      {"encrypt", "magic",
       "magic: already encrypted (it begins with \"SEV\"); --force encrypts it again"},
      {"decrypt", "plain", "plain: does not end with .sev"},
      {"decrypt", "fake.sev",
       "fake.sev: not an encrypted file (no \"SEV\" header); --any-header decrypts it all the "
       "same"},
      {"encrypt", "link", "link: a symbolic link, not followed"},
      {"encrypt", "fifo", "fifo: a FIFO, not a regular file"},
      {"encrypt", "hard",
       "hard: has other hard links, which would keep the old content; --force works on it all "
       "the same"},
      {"encrypt", "taken", "taken.sev: File exists; --force replaces it"},
      {"rekey", "plain", "plain: does not end with .sev"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.operand);
    TempDirectory directory;
    const fs::path& d = directory.path;
    writeFileBytes(d / "pw", "pw\n");
    writeFileBytes(d / "x.sev", "plain text");
    writeFileBytes(d / "magic", "SEV and more");
    writeFileBytes(d / "plain", "plain text");
    writeFileBytes(d / "fake.sev", "no header here");
    writeFileBytes(d / "hard", "plain text");
    fs::create_hard_link(d / "hard", d / "hard-too");
    fs::create_symlink("plain", d / "link");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    writeFileBytes(d / "taken", "plain text");
    writeFileBytes(d / "taken.sev", "there already");
    const Entries before = entriesOf(d);
    std::vector<std::string> arguments = {c.command, "-p", "pw", c.operand};
    if (c.command == "rekey") {
      arguments.insert(arguments.end(), {"--new-password-file", "pw"});
    } else {
      arguments.insert(arguments.begin() + 1, "-i");
    }
    const PipeRun run = runBatch(d, arguments);
    EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
    EXPECT_EQ(run.errors, "sorvane: " + c.line + "\n");
    EXPECT_EQ(entriesOf(d), before);
    EXPECT_EQ(readFileBytes(d / "plain"), "plain text");
  }
}

// Names met inside a walked directory that the rule passes over by their
// suffix alone get no line and do not change the status; a directory
// operand without -r is a usage error.
TEST(BatchRuns, WalkedNamesPassedOverBySuffixAreSilent) {
  TempDirectory directory;
  const fs::path& d = directory.path;
  writeFileBytes(d / "pw", "pw\n");
  fs::create_directories(d / "t");
  writeFileBytes(d / "t" / "done.sev", "not touched");
  writeFileBytes(d / "t" / "plain", "plain text");

  const PipeRun usage = runBatch(d, {"encrypt", "-i", "-p", "pw", "t"});
  EXPECT_EQ(usage.status, ExitStatus::exitedWith(2)) << usage.describe();
  EXPECT_EQ(usage.errors, usageErrorText("'t' is a directory; -r walks it"));
  EXPECT_EQ(entriesOf(d / "t"), (Entries{"done.sev", "plain"}));

  const PipeRun encrypted = runBatch(d, {"encrypt", "-i", "-r", "-p", "pw", "t"});
  EXPECT_EQ(encrypted.status, ExitStatus::exitedWith(0)) << encrypted.describe();
  EXPECT_EQ(encrypted.errors, "");
  EXPECT_EQ(entriesOf(d / "t"), (Entries{"done.sev", "plain.sev"}));
  EXPECT_EQ(readFileBytes(d / "t" / "done.sev"), "not touched");

  writeFileBytes(d / "t" / "left", "plain too");
  const PipeRun decrypted = runBatch(d, {"decrypt", "-i", "-r", "-p", "pw", "t"});
  EXPECT_EQ(decrypted.status, ExitStatus::exitedWith(1)) << decrypted.describe();
  // The walked file without the magic gets its line: it has the suffix.
  EXPECT_EQ(decrypted.errors,
            "sorvane: t/done.sev: not an encrypted file (no \"SEV\" header); --any-header "
            "decrypts it all the same\n");
  EXPECT_EQ(entriesOf(d / "t"), (Entries{"done.sev", "left", "plain"}));
  EXPECT_EQ(readFileBytes(d / "t" / "plain"), "plain text");
}

// Keeps each input beside its output.
TEST(BatchRuns, KeepLeavesEachInputBesideItsOutput) {
  TempDirectory directory;
  const fs::path& d = directory.path;
  writeFileBytes(d / "pw", "pw\n");
  writeFileBytes(d / "a", "alpha");
  writeFileBytes(d / "b", "beta");
  const PipeRun run = runBatch(d, {"encrypt", "-i", "-k", "-S", ".x", "-p", "pw", "a", "b"});
  EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_EQ(entriesOf(d), (Entries{"a", "a.x", "b", "b.x", "pw"}));
  EXPECT_EQ(readFileBytes(d / "a"), "alpha");
}

// A mount of its own for a test run as root, taken away at the end.
struct Mount {
  fs::path where;
  bool mounted = false;
  ~Mount() {
    if (mounted) ::umount2(where.c_str(), MNT_DETACH);
  }
};

// Files before and after the one that fails are done; that one is left as
// it was, with its line, and nothing else stays.
TEST(BatchRuns, AFullFileSystemMidwayLeavesTheOthersDone) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root to mount";
  TempDirectory directory;
  Mount small{directory.path / "small"};
  fs::create_directories(small.where);
  if (::mount("none", small.where.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs to mount here: " << std::strerror(errno);
  }
  small.mounted = true;
  const fs::path& d = small.where;
  writeFileBytes(directory.path / "pw", "pw\n");
  writeFileBytes(d / "a", someBytes(8000, 1));
  writeFileBytes(d / "big", someBytes(700 << 10, 2));
  writeFileBytes(d / "c", someBytes(8000, 3));
  const PipeRun run = runBatch(
      directory.path, {"encrypt", "-i", "-j", "1", "-p", "pw", "small/a", "small/big", "small/c"});
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_EQ(run.errors, "sorvane: small/big.sev: No space left on device\n");
  EXPECT_EQ(entriesOf(d), (Entries{"a.sev", "big", "c.sev"}));
  EXPECT_EQ(readFileBytes(d / "big"), someBytes(700 << 10, 2));
  const PipeRun back =
      runBatch(directory.path, {"decrypt", "-i", "-p", "pw", "small/a.sev", "small/c.sev"});
  EXPECT_EQ(back.status, ExitStatus::exitedWith(0)) << back.describe();
  EXPECT_EQ(readFileBytes(d / "a"), someBytes(8000, 1));
  EXPECT_EQ(readFileBytes(d / "c"), someBytes(8000, 3));
}

TEST(BatchRuns, AReadOnlyFolderMidwayLeavesTheOthersDone) {
  TempDirectory directory;
  const fs::path& d = directory.path;
  writeFileBytes(d / "pw", "pw\n");
  fs::create_directories(d / "open");
  fs::create_directories(d / "shut");
  writeFileBytes(d / "open" / "a", "alpha");
  writeFileBytes(d / "shut" / "b", "beta");
  writeFileBytes(d / "open" / "c", "gamma");
  Mount shut{d / "shut"};
  std::string reason = "Permission denied";
  if (::geteuid() == 0) {
    // Root writes into any folder whatever its mode: a read-only mount.
    if (::mount(shut.where.c_str(), shut.where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
    }
    shut.mounted = true;
    if (::mount(nullptr, shut.where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
        0) {
      GTEST_SKIP() << "no read-only mount here: " << std::strerror(errno);
    }
    reason = "Read-only file system";
  } else {
    ASSERT_EQ(::chmod(shut.where.c_str(), 0555), 0);
  }
  const PipeRun run =
      runBatch(d, {"encrypt", "-i", "-j", "1", "-p", "pw", "open/a", "shut/b", "open/c"});
  if (::geteuid() != 0) ::chmod(shut.where.c_str(), 0755);
  EXPECT_EQ(run.status, ExitStatus::exitedWith(1)) << run.describe();
  EXPECT_EQ(run.errors, "sorvane: shut/b.sev: " + reason + "\n");
  EXPECT_EQ(entriesOf(d / "open"), (Entries{"a.sev", "c.sev"}));
  EXPECT_EQ(entriesOf(d / "shut"), (Entries{"b"}));
  EXPECT_EQ(readFileBytes(d / "shut" / "b"), "beta");
}

TEST(BatchRuns, RekeyGivesThePlainTextWithTheNewPasswordOnly) {
  TempDirectory directory;
  const fs::path& d = directory.path;
  writeFileBytes(d / "old", "old one\n");
  writeFileBytes(d / "new", "the new one\n");
  makeTree(d / "t");
  const Tree plain = treeOf(d / "t");
  ASSERT_EQ(runBatch(d, {"encrypt", "-i", "-r", "-p", "old", "t"}).status,
            ExitStatus::exitedWith(0));
  const Tree underOld = treeOf(d / "t");

  const PipeRun rekeyed =
      runBatch(d, {"rekey", "-r", "-p", "old", "--new-password-file", "new", "t"});
  ASSERT_EQ(rekeyed.status, ExitStatus::exitedWith(0)) << rekeyed.describe();
  EXPECT_EQ(rekeyed.errors, "");
  const Tree underNew = treeOf(d / "t");
  EXPECT_EQ(namesOf(underNew), namesOf(underOld));
  for (const auto& [name, state] : underOld) {
    SCOPED_TRACE(name);
    const FileState& now = underNew.at(name);
    EXPECT_EQ(now.mode, state.mode);
    EXPECT_EQ(now.modified.tv_sec, state.modified.tv_sec);
    EXPECT_EQ(now.modified.tv_nsec, state.modified.tv_nsec);
    EXPECT_EQ(now.bytes.size(), state.bytes.size());
    if (state.bytes.size() > 6) {
      EXPECT_NE(now.bytes, state.bytes);
    }
  }

  ASSERT_EQ(runBatch(d, {"decrypt", "-i", "-r", "-p", "new", "t"}).status,
            ExitStatus::exitedWith(0));
  EXPECT_EQ(treeOf(d / "t"), plain);
  // The old password on the new files gives other bytes.
  makeTree(d / "u");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"encrypt", "-i", "-r", "-p", "old", "u"},
        {"rekey", "-r", "-p", "old", "--new-password-file", "new", "u"},
        {"decrypt", "-i", "-r", "-p", "old", "u"}}) {
    ASSERT_EQ(runBatch(d, arguments).status, ExitStatus::exitedWith(0));
  }
  const Tree wrong = treeOf(d / "u");
  for (const auto& [name, state] : plain) {
    if (!state.bytes.empty()) {
      EXPECT_NE(wrong.at(name).bytes, state.bytes) << name;
    }
  }
}

// A signal while a file is under way: the files done stay done (their
// group flushed, their inputs gone), the one under way and the ones not
// reached are left as they were, the last line counts them, and the run
// dies by the signal.
TEST(BatchRuns, ASignalMidwayStopsTheBatchByTheRule) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer's runtime must come before a preloaded shim";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    TempDirectory directory;
    const fs::path& d = directory.path;
    writeFileBytes(d / "pw", "pw\n");
    fs::create_directories(d / "t");
    const std::vector<std::string> names = {"a", "b", "c.stalls", "d", "e"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      writeFileBytes(d / "t" / names[i], someBytes(3 << 20, static_cast<std::uint32_t>(i)));
    }
    const fs::path mark = d / "stalled";
    std::vector<std::string> arguments = {"encrypt", "-i", "-j", jobs, "-p", "pw"};
    for (const std::string& name : names) arguments.push_back("t/" + name);
    const std::vector<std::string> environment =
        programEnvironment(d, {std::string("LD_PRELOAD=") + SORVANE_STALL_ON_READ,
                               "SORVANE_STALL_MARK=" + mark.string()});
    const fs::path errors = d / "errors";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int nothing = ::open("/dev/null", O_RDWR);
      const int written = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(nothing, STDIN_FILENO);
      ::dup2(nothing, STDOUT_FILENO);
      ::dup2(written, STDERR_FILENO);
      execProgram(PROGRAM_PATH, d, environment, arguments);
    }
    ASSERT_GT(pid, 0);
    const int handle = openProcessHandle(pid);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!fs::exists(mark) && std::chrono::steady_clock::now() < deadline) {
      pollfd ended{handle, POLLIN, 0};
      if (::poll(&ended, 1, 5) > 0) break;
    }
    EXPECT_TRUE(fs::exists(mark)) << "the stalled file was never reached";
    ::kill(pid, SIGTERM);
    const std::optional<ExitStatus> status = reapWithin(pid, handle, 60s);
    ASSERT_TRUE(status.has_value()) << "still running a minute after the signal";
    EXPECT_EQ(*status, ExitStatus::killedBy(SIGTERM));
    const std::string told = readFileBytes(errors).value_or("");
    std::size_t done = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const std::string bytes = someBytes(3 << 20, static_cast<std::uint32_t>(i));
      const bool sealed = fs::exists(d / "t" / (names[i] + ".sev"));
      EXPECT_NE(sealed, fs::exists(d / "t" / names[i])) << "one whole copy, and only one";
      if (sealed) {
        ++done;
        EXPECT_EQ(readFileBytes(d / "t" / (names[i] + ".sev"))->size(), bytes.size() + 6);
      } else {
        EXPECT_EQ(readFileBytes(d / "t" / names[i]), bytes);
      }
    }
    EXPECT_FALSE(fs::exists(d / "t" / "c.stalls.sev"));
    EXPECT_EQ(entriesOf(d / "t").size(), names.size()) << "a stray file";
    EXPECT_EQ(told, "sorvane: " + std::to_string(done) + " done, " +
                        std::to_string(names.size() - done) + " left as they were\n");
    if (std::string(jobs) == "1") {
      EXPECT_EQ(done, 2U);
    }
  }
}

}  // namespace
}  // namespace sorvane::e2e
