// Bytes for the unit tests: the same for the same size, every byte value
// among them, from a small shift register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::testing {

inline std::string someText(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace sorvane::testing
