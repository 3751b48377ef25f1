// Arbitrary file starts into the header decoder: the magic and version are
// the first six bytes, zeros where the bytes end, and encoding the header
// gives those six bytes back.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "cipher/encrypted_file.h"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const EncryptedHeader header = decodeEncryptedHeader(bytes);
  std::array<std::uint8_t, HEADER_SIZE> expected{};
  std::copy_n(bytes.begin(), std::min(size, expected.size()), expected.begin());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::uint8_t actual =
        i < HEADER_FIELD_SIZE ? header.magic[i] : header.version[i - HEADER_FIELD_SIZE];
    if (actual != expected[i]) std::abort();
  }
  if (encodeEncryptedHeader(header) != expected) std::abort();
  return 0;
}
