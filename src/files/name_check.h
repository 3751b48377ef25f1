// The name check: which typed names the file service passes on to the
// system, and in what form.
//
// Pure: it looks at the bytes of the name and of the given current directory
// only, never at the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane {

// Longest full path a name may have, the current directory put in front of a
// relative name; counted in the name's bytes as typed.
inline constexpr std::size_t PATH_LIMIT = 129;

enum class NameVerdict : std::uint8_t {
  Accepted,
  EmptyName,          // "Bad file name or number"
  BadName,            // "Bad file name"
  DeviceUnavailable,  // a drive letter: there are no drives
};

// Where a name's bytes come from, which tells how they become UTF-8.
enum class NameOrigin : std::uint8_t {
  // Typed at the terminal: code page 437 bytes, whatever they look like. E6 81
  // 82 is the name typed as µüé, though the same bytes are valid UTF-8.
  Typed,
  // Read from a redirected input, which may hold UTF-8 names: valid UTF-8 is
  // kept, any other name is read as code page 437.
  Redirected,
};

struct NameCheck {
  NameVerdict verdict = NameVerdict::Accepted;
  // The name for the system: every \ turned into /, and in UTF-8, the file
  // system's character set, as the name's origin says. Every ASCII name is
  // kept as it is.
  std::string systemName;
};

// Checks a typed name; `currentDirectory` is the absolute path put in front of
// a relative name for the length limit and the climb above the root.
NameCheck checkFileName(std::string_view name, std::string_view currentDirectory,
                        NameOrigin origin = NameOrigin::Redirected);

}  // namespace sorvane
