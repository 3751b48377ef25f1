#include "e2e/launch_steps.h"

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/process_support.h"

namespace sorvane::e2e {
namespace {

constexpr const char* LAUNCH_VARIABLE = "SORVANE_E2E_LAUNCH";
constexpr uid_t NOBODY = 65534;

bool carryOut(std::string_view step) {
  if (step.starts_with("space:")) {
    const rlim_t bytes = std::strtoull(std::string(step.substr(6)).c_str(), nullptr, 10);
    const rlimit limit{bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
  }
  if (step == "nobody") {
    return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
  }
  if (step.starts_with("close:")) {
    const int fd = std::atoi(std::string(step.substr(6)).c_str());
    return fd >= 0 && fd <= 2 && close(fd) == 0;
  }
  return false;
}

// Runs before main when the variable is set; never returns then.
[[maybe_unused]] const bool LAUNCHER = [] {
  const char* value = std::getenv(LAUNCH_VARIABLE);
  if (value == nullptr) return false;
  std::string steps = value;
  unsetenv(LAUNCH_VARIABLE);
  std::string_view rest = steps;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (!carryOut(rest.substr(0, comma))) _exit(LAUNCH_FAILED);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  char* const argv[] = {const_cast<char*>(PROGRAM_PATH), nullptr};
  execv(PROGRAM_PATH, argv);
  _exit(127);
}();

}  // namespace

std::string launcherPath() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string launchSteps(std::string_view steps) {
  return std::string(LAUNCH_VARIABLE) + "=" + std::string(steps);
}

}  // namespace sorvane::e2e
