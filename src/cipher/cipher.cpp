#include "cipher/cipher.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "wipe/wipe.h"

namespace sorvane {

namespace {

// The longest password whose length still fits the key's one length byte.

// transformCopy works through the data in steps of STEP bytes, each step
// against a contiguous window of the repeated key. The repeat has a period of
// a whole number of keys of at least STEP bytes, so the window of any step
// starts below the period and ends inside PATTERN_CAPACITY.
constexpr std::size_t STEP = 1024;
constexpr std::size_t PATTERN_CAPACITY = STEP + PASSWORD_LIMIT + STEP;

// Below this size building the window costs more than it saves.
constexpr std::size_t SHORT_BLOCK = 64;

// The key index (0-based) of the next byte, as transformByte would take it.
std::size_t nextKeyIndex(const CipherStream& stream) {
  const std::size_t length = stream.key.length;
  if (stream.position > length || stream.position == 0) return 0;
  return stream.position - 1;
}

// to[i] = from[i] ^ pattern[i] for `count` bytes, eight at a time; `to` is
// `from` itself or apart from it. memcpy keeps the word accesses free of
// alignment and aliasing assumptions.
void xorInto(std::uint8_t* to, const std::uint8_t* from, const std::uint8_t* pattern,
             std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::uint64_t mask;
    std::memcpy(&word, from + i, 8);
    std::memcpy(&mask, pattern + i, 8);
    word ^= mask;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < count; ++i) to[i] = static_cast<std::uint8_t>(from[i] ^ pattern[i]);
}

// Where the processor has 256-bit vectors, a second build of the step uses
// them, chosen once as the program is loaded: blocks of 1 MiB went from 39 to
// 61-78 GB/s here, and an encryption of 1 GiB on one processor from 0.161 to
// 0.155 s. The bytes are the same either way.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__)
#define WIDE_VECTORS_TOO __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTORS_TOO
#endif

// One full step; the fixed count lets the compiler unroll and widen the loop.
WIDE_VECTORS_TOO void xorStep(std::uint8_t* to, const std::uint8_t* from,
                              const std::uint8_t* pattern) {
  xorInto(to, from, pattern, STEP);
}

// Fills pattern[0, count) with the key of `length` bytes (1 to 256, above
// `start`) repeated end to end, from key index `start` on. The length is the
// caller's, read once: an ending may wipe the key under a read-ahead that is
// still transforming, and no index may then leave the key.
void fillPattern(std::uint8_t* pattern, std::size_t count, const CipherKey& key, std::size_t length,
                 std::size_t start) {
  std::size_t filled = std::min(count, length - start);
  std::memcpy(pattern, key.bytes.data() + start, filled);
  while (filled < count) {
    const std::size_t piece = std::min(count - filled, length);
    std::memcpy(pattern + filled, key.bytes.data(), piece);
    filled += piece;
  }
}

}  // namespace

CipherKey deriveCipherKey(std::string_view password) {
  // Callers give 1 to 255 bytes; a longer text is cut so that the key stays
  // within its 256 bytes and its length byte stays true.
  const std::size_t n = std::min(password.size(), PASSWORD_LIMIT);
  CipherKey key;
  std::memcpy(key.bytes.data(), password.data(), n);
  key.bytes[n] = static_cast<std::uint8_t>(n);
  key.length = n + 1;
  return key;
}

CipherStream makeCipherStream(const CipherKey& key) {
  CipherStream stream;
  stream.key = key;
  stream.position = 1;
  return stream;
}

std::uint8_t transformByte(CipherStream& stream, std::uint8_t byte) {
  // Position 0 cannot arise from the stream's own steps; it is taken as 1 so
  // that no index falls outside the key.
  if (stream.position > stream.key.length || stream.position == 0) stream.position = 1;
  const std::uint8_t k = stream.key.bytes[stream.position - 1];
  const std::int32_t result = xorValues(byte, k);
  ++stream.position;
  return static_cast<std::uint8_t>(result);
}

std::int32_t xorValues(std::int32_t a, std::int32_t b) {
  return a ^ b;
}

void transformBlock(CipherStream& stream, std::span<std::uint8_t> block) {
  transformCopy(stream, block, block);
}

void transformCopy(CipherStream& stream, std::span<const std::uint8_t> from,
                   std::span<std::uint8_t> to) {
  const std::size_t count = std::min(from.size(), to.size());
  if (count == 0) return;  // as zero transformByte calls: the position stays
  const std::uint8_t* source = from.data();
  std::uint8_t* target = to.data();
  const std::size_t length = stream.key.length;
  if (length == 0 || length > stream.key.bytes.size()) {
    for (std::size_t i = 0; i < count; ++i) target[i] = transformByte(stream, source[i]);
    return;
  }
  const std::size_t start = std::min(nextKeyIndex(stream), length - 1);
  // transformByte leaves the position one past the key byte it used last.
  stream.position = (start + count - 1) % length + 2;

  if (count < SHORT_BLOCK) {
    std::size_t index = start;
    for (std::size_t i = 0; i < count; ++i) {
      target[i] = static_cast<std::uint8_t>(xorValues(source[i], stream.key.bytes[index]));
      if (++index == length) index = 0;
    }
    return;
  }

  // The window at pattern offset p holds the key from index (start + p) mod
  // length on. The period is a whole number of keys, at least STEP bytes.
  const std::size_t period = (STEP + length - 1) / length * length;
  const std::size_t patternSize = std::min(count, period + STEP);
  std::array<std::uint8_t, PATTERN_CAPACITY> pattern;
  fillPattern(pattern.data(), patternSize, stream.key, length, start);

  std::size_t done = 0;
  std::size_t offset = 0;
  for (; done + STEP <= count; done += STEP) {
    xorStep(target + done, source + done, pattern.data() + offset);
    offset += STEP;
    if (offset >= period) offset -= period;
  }
  xorInto(target + done, source + done, pattern.data() + offset, count - done);

  wipeBytes(pattern.data(), patternSize);
}

void wipeCipherKey(CipherKey& key) {
  wipeBytes(key.bytes.data(), key.bytes.size());
  wipeBytes(&key.length, sizeof key.length);
}

void wipeCipherStream(CipherStream& stream) {
  wipeCipherKey(stream.key);
  wipeBytes(&stream.position, sizeof stream.position);
}

}  // namespace sorvane
