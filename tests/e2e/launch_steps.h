// Conditions set on the program from inside its own process, which the tests
// cannot set from outside: started with LAUNCH_VARIABLE in its environment,
// the test binary carries out the steps it names and then becomes the
// program (same process, same standard streams).
//
//   PipeOptions options;
//   options.program = launcherPath();
//   options.extraEnvironment = {launchSteps("space:8388608,close:0")};
//
// Steps, joined by commas, in their order:
//   space:N   the address space is limited to N bytes
//   nobody    the user nobody instead of root
//   close:F   descriptor F (0, 1 or 2) is closed
// A step that cannot be carried out ends the process with LAUNCH_FAILED.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::e2e {

inline constexpr int LAUNCH_FAILED = 126;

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

}  // namespace sorvane::e2e
