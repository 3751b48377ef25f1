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

struct NameCheck {
  NameVerdict verdict = NameVerdict::Accepted;
  // The name for the system: every \ turned into /, and in UTF-8, the file
  // system's character set. A name that is UTF-8 already (every ASCII name,
  // or UTF-8 bytes from a redirected input) is kept; any other is read as
  // the code page 437 text that typing it at the terminal makes.
  std::string systemName;
};

// Checks a typed name; `currentDirectory` is the absolute path put in front of
// a relative name for the length limit and the climb above the root.
NameCheck checkFileName(std::string_view name, std::string_view currentDirectory);

}  // namespace sorvane
