// The jobs' cheaper road for reading a body: the input file is mapped into
// memory a window at a time and the bytes are taken from the system's cache
// with one copy, where reading them takes two. Whatever the mapping cannot
// serve (the end of the file, a file that shrank, a read error) is left to
// the file service's readInto, which gives the exact results of reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/cipher.h"
#include "files/file_service.h"

namespace sorvane {

// One mapped window of the input; empty when `base` is null.
struct MappedWindow {
  std::uint8_t* base = nullptr;
  std::int64_t start = 0;  // file offset of base, a multiple of the page size
  std::size_t length = 0;
};

// The size of a window (the memory it adds while it is mapped).
inline constexpr std::size_t MAPPED_WINDOW_SIZE = std::size_t{4} << 20;

// Fills all of `block` with the bytes at the input's position and moves the
// position on, as readInto would, when the file holds all of them now; true
// then. False, with the block and the position untouched in meaning, when the
// mapping cannot serve the block: the caller then reads it with readInto.
bool readMapped(ByteFile& input, std::span<std::uint8_t> block, MappedWindow& window);

// As readMapped, with the bytes transformed by `stream` on their way into the
// block, in one pass; the stream moves on as transformBlock would move it.
// False leaves the stream where it was, so that the caller can read the block
// with readInto and transform it from there.
bool readMappedTransformed(ByteFile& input, std::span<std::uint8_t> block, MappedWindow& window,
                           CipherStream& stream);

// Unmaps the window, if any.
void releaseWindow(MappedWindow& window);

}  // namespace sorvane
