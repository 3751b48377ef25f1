#include "e2e/process_support.h"

#include <fcntl.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace sorvane::e2e {

ExitStatus ExitStatus::fromWaitStatus(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) return killedBy(WTERMSIG(waitStatus));
  return exitedWith(WEXITSTATUS(waitStatus));
}

std::string ExitStatus::describe() const {
  if (signalled) return "killed by signal " + std::to_string(value) + " (" + strsignal(value) + ")";
  return "exit status " + std::to_string(value);
}

void PrintTo(const ExitStatus& status, std::ostream* out) {
  *out << status.describe();
}

TempDirectory::TempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sorvane-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  }
  path = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeMarkedSparseFile(const std::filesystem::path& path, std::int64_t size,
                           std::int64_t offset, std::int64_t distance, char mark) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool written = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
  for (std::int64_t at = offset; written && at < size; at += distance) {
    written = pwrite(fd, &mark, 1, static_cast<off_t>(at)) == 1;
  }
  if (fd >= 0) close(fd);
  if (!written) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> programEnvironment(const std::filesystem::path& home,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> environment = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + home.string(),
      "LANG=C.UTF-8",
      "TERM=xterm-256color",
  };
  // A sanitizer build reports through these; keep them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
    environment.push_back(entry);
  }
  return environment;
}

namespace {

// Writes `text` to the file at `path`; whether all of it was taken.
bool writeWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// The program makes itself non-dumpable, which gives what /proc tells about
// it (the system calls it sleeps in, what it has read) to root alone: to the
// root of its user namespace, and only to processes with CAP_SYS_PTRACE over
// it. Started by an ordinary user, it is started in a user namespace of its
// own whose root is that same user: the test process owns the namespace, so
// it holds the capability there and watches the program as root does. The
// program keeps no capability in it (no root privilege at exec), so it meets
// the same permissions as the user outside. Where the system allows no such
// namespace, it starts as it is.
void enterWatchableNamespace() {
  if (geteuid() == 0) return;
  const uid_t user = geteuid();
  const gid_t group = getegid();
  if (unshare(CLONE_NEWUSER) != 0) return;
  const bool mapped = writeWhole("/proc/self/setgroups", "deny") &&
                      writeWhole("/proc/self/uid_map", "0 " + std::to_string(user) + " 1") &&
                      writeWhole("/proc/self/gid_map", "0 " + std::to_string(group) + " 1") &&
                      prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) == 0;
  if (!mapped) _exit(127);
}

}  // namespace

void execProgram(const std::string& program, const std::filesystem::path& directory,
                 const std::vector<std::string>& environment,
                 const std::vector<std::string>& arguments, int firstClosed) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  }
  syscall(SYS_close_range, static_cast<unsigned>(firstClosed), ~0U, 0U);
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);

  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  enterWatchableNamespace();
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

int copyProgramForAnyUser() {
  const int program = open(PROGRAM_PATH, O_RDONLY | O_CLOEXEC);
  if (program < 0) return -1;
  const int copy = memfd_create("sorvane", MFD_CLOEXEC);
  struct stat info {};
  bool copied = copy >= 0 && fstat(program, &info) == 0;
  for (off_t done = 0; copied && done < info.st_size;) {
    const ssize_t moved =
        sendfile(copy, program, nullptr, static_cast<std::size_t>(info.st_size - done));
    copied = moved > 0;
    done += moved;
  }
  close(program);
  if (copied && fchmod(copy, 0755) == 0) return copy;
  if (copy >= 0) close(copy);
  return -1;
}

void execProgramOrCopy(int copy, rlim_t addressSpace) {
  // The arguments after this process's own name, as /proc keeps them.
  const std::string commandLine = readFileBytes("/proc/self/cmdline").value_or("");
  std::vector<std::string> arguments;
  for (std::size_t at = 0; at < commandLine.size();) {
    const std::size_t end = commandLine.find('\0', at);
    arguments.push_back(commandLine.substr(at, end - at));
    at = end == std::string::npos ? commandLine.size() : end + 1;
  }
  std::vector<char*> argv = {const_cast<char*>(PROGRAM_PATH)};
  for (std::size_t i = 1; i < arguments.size(); ++i) argv.push_back(arguments[i].data());
  argv.push_back(nullptr);
  // The address space is limited last: the launcher's own start and the
  // arguments above need memory that the program itself is not given.
  if (addressSpace != RLIM_INFINITY) {
    const rlimit both{addressSpace, addressSpace};
    if (setrlimit(RLIMIT_AS, &both) != 0) return;
  }
  execv(PROGRAM_PATH, argv.data());
  if (copy >= 0) fexecve(copy, argv.data(), environ);
}

namespace {

bool findOutWhetherProgramsCanBeWatched() {
  constexpr int CAP_SYS_PTRACE_BIT = 19;
  const std::optional<std::string> status = readFileBytes("/proc/self/status");
  const std::size_t at = status ? status->find("\nCapEff:\t") : std::string::npos;
  if (at == std::string::npos) return false;
  const std::uint64_t effective = std::stoull(status->substr(at + 9), nullptr, 16);
  if ((effective >> CAP_SYS_PTRACE_BIT & 1U) != 0) return true;
  // Without the capability, the programs this process starts run in a user
  // namespace of their own, where it has it: when the system allows one.
  const pid_t child = fork();
  if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int waitStatus = 0;
  return child > 0 && waitpid(child, &waitStatus, 0) == child && WIFEXITED(waitStatus) &&
         WEXITSTATUS(waitStatus) == 0;
}

}  // namespace

bool oneProcessorOnly() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) == 1;
}

bool canWatchPrograms() {
  static const bool watchable = findOutWhetherProgramsCanBeWatched();
  return watchable;
}

int openProcessHandle(pid_t pid) {
  const long fd = syscall(SYS_pidfd_open, pid, 0U);
  if (fd < 0) throw std::runtime_error("pidfd_open failed: " + std::string(std::strerror(errno)));
  return static_cast<int>(fd);
}

std::optional<ExitStatus> reapWithin(pid_t pid, int handle, std::chrono::milliseconds deadline) {
  std::optional<ExitStatus> status;
  pollfd ended{handle, POLLIN, 0};
  if (::poll(&ended, 1, static_cast<int>(deadline.count())) > 0) {
    int waitStatus = 0;
    ::waitpid(pid, &waitStatus, 0);
    status = ExitStatus::fromWaitStatus(waitStatus);
  } else {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(handle);
  return status;
}

namespace {

std::optional<std::string> readProcFile(pid_t pid, const char* name) {
  return readFileBytes("/proc/" + std::to_string(pid) + "/" + name);
}

}  // namespace

std::optional<std::uint64_t> processorTicks(pid_t pid) {
  const std::optional<std::string> stat = readProcFile(pid, "stat");
  if (!stat) return std::nullopt;
  // Fields after the command name, which is in parentheses and may hold blanks:
  // state is field 3, utime field 14, stime field 15.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

std::optional<std::uint64_t> bytesReadBy(pid_t pid) {
  const std::optional<std::string> io = readProcFile(pid, "io");
  if (!io) return std::nullopt;
  const std::size_t at = io->find("rchar: ");
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(io->substr(at + 7));
}

SleepKind currentSleep(pid_t pid) {
  const std::optional<std::string> text = readProcFile(pid, "syscall");
  if (!text || text->starts_with("running")) return SleepKind::NotSleeping;
  std::istringstream in(*text);
  long number = -1;
  in >> number;
  // "-1 SP PC": blocked, but not in a system call (stopped or in a fault);
  // an empty text: the process has just ended.
  if (!in || number < 0) return SleepKind::NotSleeping;
  std::uint64_t args[6] = {};
  for (std::uint64_t& arg : args) {
    std::string word;
    if (!(in >> word)) return SleepKind::NotSleeping;
    arg = std::stoull(word, nullptr, 16);
  }
  // A timeout argument in milliseconds (poll, epoll_wait): negative means none.
  const auto byMilliseconds = [](std::uint64_t arg) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(arg & 0xffffffffU)) < 0
               ? SleepKind::Unlimited
               : SleepKind::TimeLimited;
  };
  // A pointer to a timeout (ppoll, select, pselect6, epoll_pwait2): null means none.
  const auto byPointer = [](std::uint64_t arg) {
    return arg == 0 ? SleepKind::Unlimited : SleepKind::TimeLimited;
  };
  switch (number) {
    case SYS_read:
    case SYS_readv:
    case SYS_rt_sigsuspend:
      return SleepKind::Unlimited;
#ifdef SYS_pause
    case SYS_pause:
      return SleepKind::Unlimited;
#endif
#ifdef SYS_poll
    case SYS_poll:
      return byMilliseconds(args[2]);
#endif
    case SYS_ppoll:
      return byPointer(args[2]);
#ifdef SYS_select
    case SYS_select:
      return byPointer(args[4]);
#endif
    case SYS_pselect6:
      return byPointer(args[4]);
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
      return byMilliseconds(args[3]);
#endif
    case SYS_epoll_pwait:
      return byMilliseconds(args[3]);
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
      return byPointer(args[3]);
#endif
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
      return SleepKind::TimeLimited;
    default:
      return SleepKind::NotSleeping;
  }
}

bool sleepsWithoutTimeout(pid_t pid) {
  return currentSleep(pid) == SleepKind::Unlimited;
}

std::string escapeBytes(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 32 && code < 127 && code != '\\') {
      out += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", code);
      out += buffer;
    }
  }
  return out;
}

}  // namespace sorvane::e2e
