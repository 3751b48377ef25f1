// File contents for the tests: the same bytes for the same seed, every byte
// value among them, none of them a text a test looks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane::e2e {

inline std::string someBytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return bytes;
}

}  // namespace sorvane::e2e
