// The encrypted file: a 6-byte header ("SEV" and the version 1, 0, 3) and the
// transformed body. No password check, no length, no checksum.
//
// Pure: the header record to and from its bytes. The jobs read and write
// those bytes through the file service (engine/header_io.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvane {

inline constexpr std::array<std::uint8_t, 3> FILE_MAGIC = {'S', 'E', 'V'};
inline constexpr std::int64_t HEADER_SIZE = 6;
inline constexpr std::size_t HEADER_FIELD_SIZE = 3;  // the magic, then the version

// The version written into every file: the program's version, as the build
// gives it from the project's VERSION (CMakeLists.txt at the top), major,
// minor and patch a byte each.
inline constexpr std::array<std::uint8_t, HEADER_FIELD_SIZE> FORMAT_VERSION = {
    SORVANE_VERSION_MAJOR, SORVANE_VERSION_MINOR, SORVANE_VERSION_PATCH};

struct EncryptedHeader {
  std::array<std::uint8_t, HEADER_FIELD_SIZE> magic{};
  std::array<std::uint8_t, HEADER_FIELD_SIZE> version{};
};

// The header's bytes in file order: the magic, then the version.
std::array<std::uint8_t, HEADER_SIZE> encodeEncryptedHeader(const EncryptedHeader& header);

// The header in a file's first bytes: any number of them, the positions
// past their end taken as 0 (a file shorter than the header); bytes past the
// header are not looked at.
EncryptedHeader decodeEncryptedHeader(std::span<const std::uint8_t> bytes);

// The file length minus the header, signed: 0 or less means no body.
std::int64_t encryptedBodyLength(std::int64_t fileLength);

}  // namespace sorvane
