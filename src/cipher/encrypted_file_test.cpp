#include "cipher/encrypted_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sorvane {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Field = std::array<std::uint8_t, 3>;

// The bytes every file holds: a new version of the program that changes
// them changes the format, and must say so here.
TEST(EncryptedFile, FormatVersionIs103) {
  EXPECT_EQ(FORMAT_VERSION, (Field{1, 0, 3}));
}

TEST(EncryptedFile, BodyLengthIsTheFileLengthLessTheHeader) {
  struct Case {
    std::int64_t fileLength, body;
  };
  const std::vector<Case> cases = {
      {0, -6}, {2, -4}, {5, -1},
      {6, 0},  {7, 1},  {std::int64_t{1} << 40, (std::int64_t{1} << 40) - 6},
  };
  for (const Case& c : cases) EXPECT_EQ(encryptedBodyLength(c.fileLength), c.body) << c.fileLength;
}

TEST(EncryptedFile, HeaderBytesAreTheMagicThenTheVersion) {
  const auto bytes = encodeEncryptedHeader(EncryptedHeader{FILE_MAGIC, FORMAT_VERSION});
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), (Bytes{'S', 'E', 'V', 1, 0, 3}));
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(HEADER_SIZE));
  const auto other = encodeEncryptedHeader(EncryptedHeader{{0, 0xff, 'x'}, {9, 8, 7}});
  EXPECT_EQ(Bytes(other.begin(), other.end()), (Bytes{0, 0xff, 'x', 9, 8, 7}));
}

// Every length of a file, shorter than the header, as long and longer: the
// fields are its first six bytes, zeros past its end.
TEST(EncryptedFile, DecodingTakesTheFirstSixBytesZerosPastTheirEnd) {
  const Bytes file = {'X', 'Y', 'Z', 0xff, 0x80, 9, 'b', 'o', 'd', 'y'};
  for (std::size_t length = 0; length <= file.size(); ++length) {
    // The cap at 6 keeps body bytes out, and the resize adds the zeros: length 4 gives X Y Z 0xff
    // 0 0.
    Bytes expected(file.begin(),
                   file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(length, 6)));
    expected.resize(6, 0);
    // The view ends at `length` while the vector goes on, so at length 4 a read past the end would
    // meet 0x80 where 0 is expected.
    const EncryptedHeader header = decodeEncryptedHeader(std::span(file).first(length));
    EXPECT_EQ(Bytes(header.magic.begin(), header.magic.end()),
              Bytes(expected.begin(), expected.begin() + 3))
        << length;
    EXPECT_EQ(Bytes(header.version.begin(), header.version.end()),
              Bytes(expected.begin() + 3, expected.end()))
        << length;
  }
}

}  // namespace
}  // namespace sorvane
