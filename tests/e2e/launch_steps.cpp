#include "e2e/launch_steps.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "e2e/process_support.h"

namespace sorvane::e2e {
namespace {

constexpr const char* LAUNCH_VARIABLE = "SORVANE_E2E_LAUNCH";

// Sets the soft and hard limits alike, so an unprivileged program cannot raise its own. Text
// without leading digits parses as 0, a limit of zero bytes.
bool limit(int resource, std::string_view bytes) {
  const rlim_t value = std::strtoull(std::string(bytes).c_str(), nullptr, 10);
  const rlimit both{value, value};
  return setrlimit(resource, &both) == 0;
}

// Moves the test process, once, into a mount namespace of its own whose
// mounts do not propagate back. Empty on success, else the reason.
std::string privateMountNamespace() {
  // The static runs the lambda on the first call only; later calls get the same result, a failure
  // included.
  static const std::string reason = [] {
    if (unshare(CLONE_NEWNS) != 0) {
      return "unshare(CLONE_NEWNS): " + std::string(std::strerror(errno));
    }
    // A new namespace copies the propagation type of its mounts, so without this a later mount
    // could still spread outside through a shared one.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return "making / private: " + std::string(std::strerror(errno));
    }
    return std::string();
  }();
  return reason;
}

#if defined(__x86_64__)
constexpr std::uint32_t OWN_ARCHITECTURE = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t OWN_ARCHITECTURE = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t OWN_ARCHITECTURE = 0;
#endif

// From now on, and in the program this process becomes, close() of a
// descriptor numbered `first` or higher fails with EIO and leaves it open,
// as a file system that reports a lost write at the close would.
bool failClosesFrom(std::string_view first) {
  if (OWN_ARCHITECTURE == 0) return false;
  const auto lowest = static_cast<std::uint32_t>(std::atoi(std::string(first).c_str()));
  // Jump operands count the instructions to skip when true and when false. With `lowest` 3,
  // close(2) skips one and is allowed, while close(3) falls through to EIO.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OWN_ARCHITECTURE, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The descriptor's low word (little-endian): descriptors are ints.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, lowest, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  // Without CAP_SYS_ADMIN the kernel accepts a filter only after no_new_privs is set, hence the
  // order.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// The address space the step space: gives the program.
rlim_t addressSpace = RLIM_INFINITY;

// `copy` receives the copy of the program that the step nobody makes.
bool carryOut(std::string_view step, int& copy) {
  if (step.starts_with("space:")) {
    // Set just before the program starts (execProgramOrCopy).
    addressSpace = std::strtoull(std::string(step.substr(6)).c_str(), nullptr, 10);
    return addressSpace != 0;
  }
  if (step.starts_with("filesize:")) return limit(RLIMIT_FSIZE, step.substr(9));
  if (step.starts_with("files:")) return limit(RLIMIT_NOFILE, step.substr(6));
  if (step == "nobody") {
    copy = copyProgramForAnyUser();
    return becomeNobody();
  }
  if (step.starts_with("close:")) {
    const int fd = std::atoi(std::string(step.substr(6)).c_str());
    return fd >= 0 && fd <= 2 && close(fd) == 0;
  }
  if (step.starts_with("open:")) {
    const std::string rest(step.substr(5));
    const int fd = std::atoi(rest.c_str());
    const std::size_t colon = rest.find(':');
    if (fd < 0 || fd > 2 || colon == std::string::npos) return false;
    const int opened = open(rest.c_str() + colon + 1, fd == 0 ? O_RDONLY : O_WRONLY);
    return opened >= 0 && (opened == fd || (dup2(opened, fd) == fd && close(opened) == 0));
  }
  if (step == "nodev") {
    return privateMountNamespace().empty() &&
           mount("sorvane-test", "/dev", "tmpfs", 0, "size=4k") == 0;
  }
  if (step.starts_with("closefails:")) return failClosesFrom(step.substr(11));
  return false;
}

// Runs before main when the variable is set; never returns then.
[[maybe_unused]] const bool LAUNCHER = [] {
  const char* value = std::getenv(LAUNCH_VARIABLE);
  if (value == nullptr) return false;
  std::string steps = value;
  unsetenv(LAUNCH_VARIABLE);
  int copy = -1;
  bool nobody = false;
  std::string_view rest = steps;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view step = rest.substr(0, comma);
    if (!carryOut(step, copy)) _exit(LAUNCH_FAILED);
    nobody = nobody || step == "nobody";
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  execProgramOrCopy(copy, addressSpace);
  _exit(nobody ? LAUNCH_FAILED : 127);
}();

}  // namespace

// The user goes last: once setuid gives up root, the groups could no longer be changed.
bool becomeNobody() {
  return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

std::string launcherPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string launchSteps(std::string_view steps) {
  return std::string(LAUNCH_VARIABLE) + "=" + std::string(steps);
}

SmallFileSystem::SmallFileSystem(const std::filesystem::path& directory, const std::string& options)
    : where(directory) {
  failure = privateMountNamespace();
  if (!failure.empty()) return;
  std::filesystem::create_directories(where);
  if (mount("sorvane-test", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    failure = "mounting tmpfs: " + std::string(std::strerror(errno));
  }
}

SmallFileSystem::~SmallFileSystem() {
  // A lazy unmount succeeds even while files there are still open.
  if (failure.empty()) umount2(where.c_str(), MNT_DETACH);
}

}  // namespace sorvane::e2e
