// Arbitrary names into the name check: an accepted name holds none of the
// refused bytes, no backslash reaches the system, the full path of the name
// as typed fits, and the system's name is UTF-8, the typed name itself when
// that was UTF-8 already.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codepage/cp437.h"
#include "files/name_check.h"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view directory = "/home/user/work";
  NameCheck check = checkFileName(name, directory);
  if (name.empty() != (check.verdict == NameVerdict::EmptyName)) std::abort();
  if (check.verdict != NameVerdict::Accepted) return 0;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32) std::abort();
    if (std::string_view("\"+,:;<=>[]|*?").find(c) != std::string_view::npos) {
      std::abort();
    }
  }
  if (check.systemName.find('\\') != std::string::npos) std::abort();
  const bool absolute = name.front() == '/' || name.front() == '\\';
  const std::size_t full = absolute ? name.size() : directory.size() + 1 + name.size();
  if (full > PATH_LIMIT) std::abort();
  if (!isUtf8(check.systemName)) std::abort();
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  if (isUtf8(name) && check.systemName != slashed) std::abort();
  // Typed, the same name passes the same rules and is always read as code page 437.
  const NameCheck typed = checkFileName(name, directory, NameOrigin::Typed);
  if (typed.verdict != NameVerdict::Accepted) std::abort();
  if (typed.systemName != cp437TextUtf8(slashed)) std::abort();
  return 0;
}
