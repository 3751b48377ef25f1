// Conditions set on the program that the tests cannot set from outside it.
//
// Steps carried out from inside its own process: started with LAUNCH_VARIABLE
// in its environment, the test binary carries out the steps it names and then
// becomes the program (same process, same standard streams).
//
//   PipeOptions options;
//   options.program = launcherPath();
//   options.extraEnvironment = {launchSteps("space:8388608,close:0")};
//
// Steps, joined by commas, in their order:
//   space:N     the address space is limited to N bytes
//   filesize:N  the files the program writes are limited to N bytes: a
//               medium that is full at N
//   files:N     the program may have N descriptors open at most, a limit
//               it cannot raise
//   nobody      the user nobody instead of root (permission bits refuse
//               nothing to root); where the path to the program is closed
//               to nobody, a copy of it made while still root is run
//   close:F     descriptor F (0, 1 or 2) is closed
//   open:F:P    descriptor F (0, 1 or 2) is the path P, for reading (0) or
//               writing (1, 2): a directory, /dev/full
//   nodev       an empty /dev, in a mount namespace of its own (no /dev/null)
//   closefails:F  closing descriptor F or any higher one fails with EIO (and
//               leaves it open), as a file system that finds at the close
//               that it lost a write; needs no privilege
// A step that cannot be carried out ends the process with LAUNCH_FAILED, and
// so does a program that the user nobody cannot run.
//
// And a file system of its own size for the test process and the programs it
// starts: SmallFileSystem.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvane::e2e {

inline constexpr int LAUNCH_FAILED = 126;

// The user nobody, whom permission bits refuse what they refuse any
// ordinary user.
inline constexpr uid_t NOBODY = 65534;

// Makes the calling process, run as root, the user nobody with no
// supplementary groups; whether it could.
bool becomeNobody();

// Whether the test binary, and so the program built with the same flags, is
// a sanitizer build: that reserves terabytes of address space, and cannot run
// under a limit of it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZER_BUILD = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool SANITIZER_BUILD = true;
#else
inline constexpr bool SANITIZER_BUILD = false;
#endif
#else
inline constexpr bool SANITIZER_BUILD = false;
#endif

// The test binary itself, to be started as the program.
std::string launcherPath();

// The environment entry that tells the launcher its steps.
std::string launchSteps(std::string_view steps);

// A tmpfs mounted on `where` for the life of the value, in a mount namespace
// of the test process's own whose mounts do not propagate back: the programs
// the test process starts see it, nothing outside does. `options` are the
// mount's ("size=4k", "size=64k,ro", ...).
struct SmallFileSystem {
  std::filesystem::path where;
  std::string failure;  // why it could not be mounted; empty when mounted
  SmallFileSystem(const std::filesystem::path& directory, const std::string& options);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
};

// Skips the test, saying why, where the test process may not mount one.
#define REQUIRE_MOUNTED(fs)                                                              \
  do {                                                                                   \
    if (!(fs).failure.empty()) GTEST_SKIP() << "no small file system: " << (fs).failure; \
  } while (false)

}  // namespace sorvane::e2e
