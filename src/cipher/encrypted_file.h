// The encrypted file: a 6-byte header ("SEV" and the version 1, 0, 3) and the
// transformed body. No password check, no length, no checksum.
#pragma once

#include <array>
#include <cstdint>

#include "files/file_service.h"

namespace sorvane {

inline constexpr std::array<std::uint8_t, 3> FILE_MAGIC = {'S', 'E', 'V'};
inline constexpr std::int64_t HEADER_SIZE = 6;

// The version written into every file; set up once at start-up.
extern std::array<std::uint8_t, 3> FORMAT_VERSION;
void setUpFormatVersion();

struct EncryptedHeader {
  std::array<std::uint8_t, 3> magic{};
  std::array<std::uint8_t, 3> version{};
};

// Writes the magic and then the version, in two writes of 3 bytes.
void writeEncryptedHeader(ByteFile& output);

// Reads the magic and the version, in two reads of 3 bytes; positions a short
// file cannot fill are 0.
EncryptedHeader readEncryptedHeader(ByteFile& input);

// The file length minus the header, signed: 0 or less means no body.
std::int64_t encryptedBodyLength(std::int64_t fileLength);

}  // namespace sorvane
