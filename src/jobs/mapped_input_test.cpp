#include "jobs/mapped_input.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fatal_capture.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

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
  constexpr std::size_t MiB = std::size_t{1} << 20;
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

}  // namespace
}  // namespace sorvane
