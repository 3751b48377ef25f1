/*
 * Lays out the header record as magic then version and reads it back, without judging the values.
 */
#include "cipher/encrypted_file.h"

#include <algorithm>

namespace sorvane {

std::array<std::uint8_t, HEADER_SIZE> encodeEncryptedHeader(const EncryptedHeader& header) {
  std::array<std::uint8_t, HEADER_SIZE> bytes{};
  std::copy(header.magic.begin(), header.magic.end(), bytes.begin());
  std::copy(header.version.begin(), header.version.end(), bytes.begin() + HEADER_FIELD_SIZE);
  return bytes;
}

EncryptedHeader decodeEncryptedHeader(std::span<const std::uint8_t> bytes) {
  // Zero filling lets short input through: 4 bytes give the whole magic, one version byte and two
  // zeros.
  std::array<std::uint8_t, HEADER_SIZE> padded{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), padded.size()), padded.begin());
  EncryptedHeader header;
  std::copy_n(padded.begin(), HEADER_FIELD_SIZE, header.magic.begin());
  std::copy_n(padded.begin() + HEADER_FIELD_SIZE, HEADER_FIELD_SIZE, header.version.begin());
  return header;
}

std::int64_t encryptedBodyLength(std::int64_t fileLength) {
  // A 10-byte file gives 4, a 2-byte one -4.
  return fileLength - HEADER_SIZE;
}

}  // namespace sorvane
