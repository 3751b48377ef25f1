#include "engine/header_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "support/memory_file_system.h"

namespace sorvane {
namespace {

using namespace ::sorvane::testing;
using Field = std::array<std::uint8_t, 3>;

// A header read takes what a short or foreign file holds: the format's
// zeros past its end, the position moved only by the bytes there, the first
// body byte next, and the file left as it was.
TEST(HeaderReadTest, TakesWhatAShortOrForeignFileHolds) {
  struct Case {
    std::string contents;
    Field magic, version;
    std::size_t got;
    bool encrypted;
  };
  const std::vector<Case> cases = {
      {"", {0, 0, 0}, {0, 0, 0}, 0, false},
      {"A", {'A', 0, 0}, {0, 0, 0}, 1, false},
      {"AB", {'A', 'B', 0}, {0, 0, 0}, 2, false},
      {"SEV", {'S', 'E', 'V'}, {0, 0, 0}, 3, false},
      {"SEV\x07", {'S', 'E', 'V'}, {7, 0, 0}, 4, false},
      {std::string("SEV\x01\x00", 5), {'S', 'E', 'V'}, {1, 0, 0}, 5, false},
      {std::string("SEV\x01\x00\x03", 6), {'S', 'E', 'V'}, {1, 0, 3}, 6, true},
      {std::string("SEV\x00\x00\x00", 6), {'S', 'E', 'V'}, {0, 0, 0}, 6, true},
      // Another magic and version, and a plain text file, are read as they are.
      {"XYZ\xff\x80\x09"
       "body",
       {'X', 'Y', 'Z'},
       {0xff, 0x80, 9},
       6,
       false},
      {"Hello, world", {'H', 'e', 'l'}, {'l', 'o', ','}, 6, false},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    putMemoryFile("/work/in", c.contents);
    ByteFile input;
    ASSERT_EQ(openInput("/work/in", input), 0);
    const HeaderRead read = tryReadEncryptedHeader(input);
    const std::string label = std::to_string(c.contents.size()) + " bytes";
    EXPECT_EQ(read.error, 0) << label;
    EXPECT_EQ(read.header.magic, c.magic) << label;
    EXPECT_EQ(read.header.version, c.version) << label;
    EXPECT_EQ(read.got, c.got) << label;
    EXPECT_EQ(input.position, static_cast<std::int64_t>(c.got)) << label;
    EXPECT_EQ(isEncryptedHeader(read), c.encrypted) << label;
    if (c.contents.size() > 6) {
      std::uint8_t next = 0;
      int error = 0;
      EXPECT_EQ(readInto(input, std::span(&next, 1), error), 1u) << label;
      EXPECT_EQ(next, static_cast<std::uint8_t>(c.contents[6])) << label;
    }
    closeByteFile(input);
    EXPECT_EQ(memoryFileBytes("/work/in"), c.contents) << label;
  }
}

// A header written on a medium that fills at each of its bytes keeps the
// bytes that fitted and tells a full medium; a refused write its errno.
TEST(HeaderWriteTest, KeepsWhatFittedAndTellsTheFailure) {
  const std::string whole("SEV\x01\x00\x03", 6);
  for (std::int64_t at = 0; at <= 6; ++at) {
    for (const int error : {0, EIO}) {
      MemoryFileSystem memory;
      ByteFile output;
      ASSERT_EQ(createExclusive("/work/out", 0644, output), 0);
      if (at < 6) failMemoryWritesFrom(at, error);
      const int written = tryWriteEncryptedHeader(output);
      closeByteFile(output);
      const std::string label =
          "full at " + std::to_string(at) + ", errno " + std::to_string(error);
      if (at == 6) {
        EXPECT_EQ(written, 0) << label;
        EXPECT_EQ(memoryFileBytes("/work/out"), whole) << label;
        continue;
      }
      EXPECT_EQ(written, error == 0 ? ENOSPC : error) << label;
      // A field is one write: a write that fails takes none or part of it.
      const std::string kept = *memoryFileBytes("/work/out");
      EXPECT_EQ(kept, whole.substr(0, kept.size())) << label;
      EXPECT_LE(kept.size(), static_cast<std::size_t>(at)) << label;
    }
  }
}

}  // namespace
}  // namespace sorvane
