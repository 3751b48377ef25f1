// The working key made from a password, and the byte transform: exclusive-or
// with the key repeated end to end, the same in both directions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sorvane {

// The password's bytes followed by one byte holding its length (2 to 256 bytes).
struct CipherKey {
  std::array<std::uint8_t, 256> bytes{};
  std::size_t length = 0;
};

// The transform state of one job: the key and the 1-based key position.
struct CipherStream {
  CipherKey key;
  std::size_t position = 1;
};

// The longest password, in bytes.
inline constexpr std::size_t PASSWORD_LIMIT = 255;

// The key of a password of 1 to PASSWORD_LIMIT bytes.
CipherKey deriveCipherKey(std::string_view password);

// A stream on `key` at key position 1.
CipherStream makeCipherStream(const CipherKey& key);

// Transforms one body byte and advances the key position.
std::uint8_t transformByte(CipherStream& stream, std::uint8_t byte);

// Bitwise exclusive-or of two 32-bit whole numbers.
std::int32_t xorValues(std::int32_t a, std::int32_t b);

// Transforms a whole block in place, leaving the key position where as many
// transformByte calls would leave it.
void transformBlock(CipherStream& stream, std::span<std::uint8_t> block);

// Transforms `from` into `to` (the shorter of the two sets the count), leaving
// `from` as it was and the key position as transformBlock would. The two lie
// apart or are the same bytes. The key position is set before the first byte
// is written: a caller that abandons the copy midway puts it back itself.
void transformCopy(CipherStream& stream, std::span<const std::uint8_t> from,
                   std::span<std::uint8_t> to);

// Overwrites the key (and the stream's position) through wipeBytes.
void wipeCipherKey(CipherKey& key);
void wipeCipherStream(CipherStream& stream);

}  // namespace sorvane
