#include "jobs/mapped_input.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "support/fatal_capture.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t MiB = std::size_t{1} << 20;

class MappedInputTest : public ::sorvane::testing::FatalCapture {
 protected:
  void SetUp() override {
    FatalCapture::SetUp();
    char pattern[] = "/tmp/sorvane-mapped-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    closeAllFiles();
    fs::remove_all(directory);
    FatalCapture::TearDown();
  }

  std::string makeFile(std::size_t size) {
    content.resize(size);
    std::uint32_t state = 12345;
    for (char& c : content) {
      state = state * 1103515245u + 12345u;
      c = static_cast<char>(state >> 24);
    }
    const std::string path = directory + "/input";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // The plain byte at file offset `at`, zero past the end of the content.
  std::uint8_t plainAt(std::int64_t at) const {
    return at < static_cast<std::int64_t>(content.size())
               ? static_cast<std::uint8_t>(content[static_cast<std::size_t>(at)])
               : 0;
  }

  std::string directory;
  std::string content;
  ByteFile input;
};

// The job's way of reading: the mapping where it serves, readInto for the
// rest. Block after block the bytes, the zeros past the end and the position
// are those of reading alone.
TEST_F(MappedInputTest, BlocksReadAsReadingAloneWouldGiveThem) {
  struct Case {
    std::size_t fileSize;
    std::int64_t start;  // where the body begins
    std::size_t blockSize;
    std::size_t blocks;
  };
  const Case cases[] = {
      {5, 0, 8, 2},                         // shorter than a block: all zeros after
      {MiB + 7, 0, MiB, 3},                 // one whole block, then the tail
      {MiB + 7, 6, MiB, 2},                 // a body behind a header
      {9 * MiB + 3, 6, MiB, 10},            // across several windows, unaligned
      {MAPPED_WINDOW_SIZE * 2, 0, MiB, 9},  // windows end where blocks end
      {3 * MiB, 4095, 4096, 800},           // small blocks across page edges
      {MAPPED_WINDOW_SIZE + 1, 1, MAPPED_WINDOW_SIZE, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.fileSize << " bytes from " << c.start << " in blocks of " << c.blockSize);
    const std::string path = makeFile(c.fileSize);
    ASSERT_EQ(openInputFile(path, input), InputOpening::Opened);
    input.position = c.start;
    MappedWindow window;
    std::vector<std::uint8_t> block(c.blockSize);
    std::int64_t expectedPosition = c.start;
    for (std::size_t b = 0; b < c.blocks; ++b) {
      int readError = 0;
      std::fill(block.begin(), block.end(), std::uint8_t{0xAA});
      if (!readMapped(input, block, window)) readInto(input, block, readError);
      ASSERT_EQ(readError, 0);
      for (std::size_t i = 0; i < c.blockSize; ++i) {
        const std::int64_t at = expectedPosition + static_cast<std::int64_t>(i);
        const std::uint8_t want =
            at < static_cast<std::int64_t>(c.fileSize)
                ? static_cast<std::uint8_t>(content[static_cast<std::size_t>(at)])
                : 0;
        ASSERT_EQ(block[i], want) << "block " << b << ", byte " << i;
      }
      expectedPosition =
          std::min(expectedPosition + static_cast<std::int64_t>(c.blockSize),
                   std::max(expectedPosition, static_cast<std::int64_t>(c.fileSize)));
      ASSERT_EQ(input.position, expectedPosition) << "block " << b;
    }
    releaseWindow(window);
    EXPECT_EQ(window.base, nullptr);
    closeFile(input);
  }
}

// A file that shrank after it was mapped is read as it is now: the bytes that
// are gone come as zeros and the position stops at the new end.
TEST_F(MappedInputTest, AFileThatShrankIsReadAsItIsNow) {
  const std::string path = makeFile(3 * (std::size_t{1} << 20));
  ASSERT_EQ(openInputFile(path, input), InputOpening::Opened);
  MappedWindow window;
  std::vector<std::uint8_t> block(std::size_t{1} << 20);
  ASSERT_TRUE(readMapped(input, block, window));
  ASSERT_NE(window.base, nullptr);

  constexpr std::int64_t NEW_SIZE = (std::int64_t{1} << 20) + 100;
  ASSERT_EQ(::truncate(path.c_str(), NEW_SIZE), 0);
  int readError = 0;
  if (!readMapped(input, block, window)) readInto(input, block, readError);
  EXPECT_EQ(readError, 0);
  EXPECT_EQ(input.position, NEW_SIZE);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint8_t want =
        i < 100 ? static_cast<std::uint8_t>(content[(std::size_t{1} << 20) + i]) : 0;
    ASSERT_EQ(block[i], want) << i;
  }
  releaseWindow(window);
  closeFile(input);
}

// The job's road: the transforming read where the mapping serves, readInto
// and transformBlock where it does not. Block after block, across windows and
// the file's end, the bytes and the key position are those of transformByte
// on every byte read alone.
TEST_F(MappedInputTest, BlocksComeTransformedAsByteByByte) {
  struct Case {
    std::size_t fileSize;
    std::int64_t start;
    std::size_t blockSize;
    std::size_t blocks;
    std::string_view password;  // key lengths that do and do not divide the sizes
  };
  const Case cases[] = {
      {MiB + 7, 6, MiB / 2, 4, "pw"},
      {9 * MiB + 3, 6, MiB / 2, 19, "a password of some length"},
      {MAPPED_WINDOW_SIZE * 2, 0, MiB, 9, "x"},
      {3 * MiB, 4095, 4096 + 5, 700, std::string_view("\xff\x01\x80", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.fileSize << " bytes from " << c.start << " in blocks of " << c.blockSize);
    const std::string path = makeFile(c.fileSize);
    ASSERT_EQ(openInputFile(path, input), InputOpening::Opened);
    input.position = c.start;
    const CipherKey key = deriveCipherKey(c.password);
    CipherStream stream = makeCipherStream(key);
    CipherStream reference = makeCipherStream(key);
    MappedWindow window;
    std::vector<std::uint8_t> block(c.blockSize);
    std::int64_t at = c.start;
    std::size_t mapped = 0;
    for (std::size_t b = 0; b < c.blocks; ++b) {
      std::fill(block.begin(), block.end(), std::uint8_t{0xAA});
      if (readMappedTransformed(input, block, window, stream)) {
        ++mapped;
      } else {
        int readError = 0;
        readInto(input, block, readError);
        ASSERT_EQ(readError, 0);
        transformBlock(stream, block);
      }
      for (std::size_t i = 0; i < c.blockSize; ++i) {
        const std::uint8_t want =
            transformByte(reference, plainAt(at + static_cast<std::int64_t>(i)));
        ASSERT_EQ(block[i], want) << "block " << b << ", byte " << i;
      }
      ASSERT_EQ(stream.position, reference.position) << "block " << b;
      at += static_cast<std::int64_t>(c.blockSize);
    }
    EXPECT_GT(mapped, 0u);
    releaseWindow(window);
    closeFile(input);
  }
}

// A block the mapping cannot serve (the file shrank under it) is refused with
// the stream where it was, so that reading it again gives the bytes as they
// are now, transformed from the right key position.
TEST_F(MappedInputTest, ARefusedBlockLeavesTheStreamWhereItWas) {
  const std::string path = makeFile(3 * MiB);
  ASSERT_EQ(openInputFile(path, input), InputOpening::Opened);
  const CipherKey key = deriveCipherKey("seven b");  // L = 8
  CipherStream stream = makeCipherStream(key);
  CipherStream reference = makeCipherStream(key);
  MappedWindow window;
  std::vector<std::uint8_t> block(MiB - 3);  // leaves the key mid-cycle
  ASSERT_TRUE(readMappedTransformed(input, block, window, stream));
  for (std::size_t i = 0; i < block.size(); ++i)
    transformByte(reference, plainAt(static_cast<std::int64_t>(i)));
  ASSERT_EQ(stream.position, reference.position);

  constexpr std::int64_t NEW_SIZE = std::int64_t{1} << 20;
  ASSERT_EQ(::truncate(path.c_str(), NEW_SIZE), 0);
  content.resize(static_cast<std::size_t>(NEW_SIZE));
  const std::size_t before = stream.position;
  const std::int64_t position = input.position;
  EXPECT_FALSE(readMappedTransformed(input, block, window, stream));
  EXPECT_EQ(stream.position, before);
  EXPECT_EQ(input.position, position);

  int readError = 0;
  readInto(input, block, readError);
  transformBlock(stream, block);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const std::uint8_t want =
        transformByte(reference, plainAt(position + static_cast<std::int64_t>(i)));
    ASSERT_EQ(block[i], want) << i;
  }
  releaseWindow(window);
  closeFile(input);
}

}  // namespace
}  // namespace sorvane
