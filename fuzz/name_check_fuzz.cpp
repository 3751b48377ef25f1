// Arbitrary names into the name check: an accepted name holds none of the
// refused bytes, no backslash reaches the system, and the full path fits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "files/file_service.h"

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
  std::size_t full = check.systemName.front() == '/'
                         ? check.systemName.size()
                         : directory.size() + 1 + check.systemName.size();
  if (full > PATH_LIMIT) std::abort();
  return 0;
}
