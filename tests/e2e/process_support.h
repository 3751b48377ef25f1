// What both end-to-end harnesses share: the exit status of a finished program,
// a temporary working directory, the environment a started program gets, and
// what /proc tells about a running program (processor time, bytes read,
// whether it sleeps waiting for input).
#pragma once

#include <sys/resource.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sorvane::e2e {

using namespace std::chrono_literals;

// How long a harness waits for a condition unless told otherwise.
inline constexpr std::chrono::milliseconds DEFAULT_DEADLINE = 5s;

// The program under test.
inline const char* const PROGRAM_PATH = SORVANE_BINARY;

// How a program ended: with an exit code, or killed by a signal.
struct ExitStatus {
  bool signalled = false;
  int value = 0;  // the exit code, or the signal number when signalled

  static ExitStatus exitedWith(int code) { return {false, code}; }
  static ExitStatus killedBy(int signal) { return {true, signal}; }
  static ExitStatus fromWaitStatus(int waitStatus);

  // The status a shell reports: the code, or 128 plus the signal number.
  int shellStatus() const { return signalled ? 128 + value : value; }
  std::string describe() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};
void PrintTo(const ExitStatus& status, std::ostream* out);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value goes away.
struct TempDirectory {
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  std::filesystem::path path;
};

// Writes `bytes` into the file `path`, replacing it.
void writeFileBytes(const std::filesystem::path& path, const std::string& bytes);
// Makes `path` a sparse file of `size` bytes, zeros but for the byte `mark`
// at `offset`, `offset + distance`, `offset + 2 * distance` and so on.
void writeMarkedSparseFile(const std::filesystem::path& path, std::int64_t size,
                           std::int64_t offset, std::int64_t distance, char mark);
// The whole content of a file; nullopt when it cannot be read.
std::optional<std::string> readFileBytes(const std::filesystem::path& path);

// The environment of a started program: a small fixed one (PATH, HOME, LANG,
// TERM=xterm-256color, and the sanitizer options of the test run), then
// `extra` ("NAME=value", overriding an entry of the same name).
std::vector<std::string> programEnvironment(const std::filesystem::path& home,
                                            const std::vector<std::string>& extra);

// In a freshly forked child: default signal dispositions and an empty signal
// mask, every descriptor from `firstClosed` up closed, then `program` run with
// `arguments` (after its name) and `environment` in `directory`. Never
// returns; exits with 127 when the program cannot be run.
[[noreturn]] void execProgram(const std::string& program, const std::filesystem::path& directory,
                              const std::vector<std::string>& environment,
                              const std::vector<std::string>& arguments = {}, int firstClosed = 3);

// For a process that gives up root before it becomes the program under test:
// a copy of the program in memory, made while root can still read it. A user
// for whom the path to the program is closed (a checkout inside a 0700
// directory) can still run the copy. -1 when no copy can be made.
int copyProgramForAnyUser();

// Becomes the program under test, with the current environment and the
// arguments this process was started with: through its path, or through
// `copy` (from copyProgramForAnyUser, -1 for none) when the path cannot be
// run, with its address space limited to `addressSpace`. Returns only when
// neither can be run.
void execProgramOrCopy(int copy, rlim_t addressSpace = RLIM_INFINITY);

// Whether this process may read what /proc tells about a program it started
// (the functions below, and its descriptors and memory). The program makes
// itself non-dumpable, which closes those entries to every process without
// CAP_SYS_PTRACE over it: root may read them, and so may an ordinary user
// whose programs execProgram starts in a user namespace of their own, where
// the system allows one. Found out once per test process.
bool canWatchPrograms();

// Why a test that watches the program cannot run here.
inline constexpr const char* UNWATCHABLE_REASON =
    "needs root or a user namespace: the program is not dumpable, so only root may read its "
    "/proc entries (waitUntilIdle, bytes read, the system call it sleeps in)";

// Skips a test that watches the program through /proc (PtySession's
// waitUntilIdle and the helpers that use it among them), saying why, when
// this process may not.
#define SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED() \
  if (!::sorvane::e2e::canWatchPrograms()) GTEST_SKIP() << ::sorvane::e2e::UNWATCHABLE_REASON

// Whether the tests may run on one processor alone (taskset -c N): the
// program then runs each job without a read-ahead helper.
bool oneProcessorOnly();

// Why a test of the read-ahead helper cannot run here.
inline constexpr const char* ONE_PROCESSOR_REASON =
    "runs on one processor, where a job reads ahead without a helper thread";

#define SKIP_UNLESS_A_HELPER_READS_AHEAD() \
  if (::sorvane::e2e::oneProcessorOnly()) GTEST_SKIP() << ::sorvane::e2e::ONE_PROCESSOR_REASON

// A descriptor that becomes readable when the child `pid` ends (a pidfd).
int openProcessHandle(pid_t pid);

// Waits up to `deadline` for the child `pid`, whose handle is `handle`, to
// end, and reaps it: how it ended, or nothing when it was still running
// then (it is killed and reaped all the same). The handle is closed.
std::optional<ExitStatus> reapWithin(pid_t pid, int handle, std::chrono::milliseconds deadline);

// Processor time used so far by `pid` (user plus system), in clock ticks.
std::optional<std::uint64_t> processorTicks(pid_t pid);

// Bytes `pid` has read so far through read-like system calls.
std::optional<std::uint64_t> bytesReadBy(pid_t pid);

// True when `pid` sleeps in a system call that waits for input or a signal
// with no time limit (read, poll/ppoll/select/epoll without a timeout, pause):
// a program doing nothing and waiting to be woken.
bool sleepsWithoutTimeout(pid_t pid);

// What `pid` is blocked in now: not a wait at all (running, or another system
// call), a wait for input or a signal with no time limit, or a timed wait (a
// poll, select or sleep with a timeout).
enum class SleepKind { NotSleeping, Unlimited, TimeLimited };
SleepKind currentSleep(pid_t pid);

// A readable rendering of bytes: printable ASCII as is, the rest as \xNN.
std::string escapeBytes(const std::string& bytes);

}  // namespace sorvane::e2e
