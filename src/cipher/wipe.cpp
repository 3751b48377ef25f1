#include "cipher/wipe.h"

#include <string.h>

#include <array>
#include <cstdint>

namespace sorvane {

void wipeBytes(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  ::explicit_bzero(data, size);
}

// Never inlined: its frame is the one just below the caller's.
[[gnu::noinline]] void wipeStackBelowCaller() {
  std::array<std::uint8_t, STACK_WIPE_SIZE> below;
  wipeBytes(below.data(), below.size());
}

}  // namespace sorvane
