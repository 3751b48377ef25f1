/*
 * Runs the header functions on real files in a temporary directory. One test writes header and
 * transformed body, checks the raw bytes, then reads both back through a second cipher stream made
 * from the same key. The other feeds short and foreign contents to the header reader and checks
 * the fields, the position and that the file is unchanged.
 */
#include "jobs/header_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "cipher/encrypted_file.h"
#include "files/file_service.h"
#include "support/fatal_capture.h"

namespace sorvane {
namespace {

using Field = std::array<std::uint8_t, 3>;

// A fresh directory per test; file service failures become exceptions.
class HeaderFileTest : public testing::FatalCapture {
 protected:
  void SetUp() override {
    FatalCapture::SetUp();
    // mkdtemp replaces the six X in place, so the pattern must be a writable array, not a pointer
    // to a literal.
    char pattern[] = "/tmp/cipherXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override {
    // An ASSERT that fails returns from the test before its own closeFile, so open files are
    // closed here, ahead of the directory's removal.
    closeAllFiles();
    std::filesystem::remove_all(directory_);
    FatalCapture::TearDown();
  }

  std::string path(const std::string& name) const { return directory_ + "/" + name; }

  void writeRaw(const std::string& name, const std::string& bytes) const {
    // The temporary stream ends with this statement, which flushes and closes the file before the
    // test opens it.
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string readRaw(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string directory_;
};

// Encrypts `plain` into a file the way the encryption job does and decrypts it
// back the way the decryption job does.
TEST_F(HeaderFileTest, EncryptedFileIsHeaderAndBodyAndDecryptsBack) {
  const CipherKey key = deriveCipherKey("open sesame");  // L = 12
  // The lengths lie just below, at and just above L = 12, with a single byte and a long body at
  // the ends.
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{11}, std::size_t{12}, std::size_t{13}, std::size_t{1000}}) {
    std::string plain;
    // The cast keeps the low 8 bits: i = 36 gives 253, i = 37 gives 260 and so 4. As 7 is odd,
    // 1000 bytes run through all 256 values, 0 included.
    for (std::size_t i = 0; i < n; ++i) plain.push_back(static_cast<char>(i * 7 + 1));

    ByteFile output;
    createOutputFile(path("out.sev"), output);
    writeEncryptedHeader(output);
    EXPECT_EQ(output.position, HEADER_SIZE);
    CipherStream encrypt = makeCipherStream(key);
    for (const char c : plain) {
      const std::uint8_t byte = transformByte(encrypt, static_cast<std::uint8_t>(c));
      writeBytes(output, std::span<const std::uint8_t>(&byte, 1));
    }
    closeFile(output);

    const std::string raw = readRaw("out.sev");
    ASSERT_EQ(raw.size(), n + 6) << n;
    // The length 6 is passed because the literal holds a zero byte, at which it would otherwise
    // end after 4 characters.
    EXPECT_EQ(raw.substr(0, 6), std::string("SEV\x01\x00\x03", 6)) << n;

    ByteFile input;
    ASSERT_EQ(openInputFile(path("out.sev"), input), InputOpening::Opened);
    // The body length leaves the header out: for n = 13 the file holds 19 bytes and 13 are
    // expected here.
    const std::int64_t body = encryptedBodyLength(fileLength(input));
    EXPECT_EQ(body, static_cast<std::int64_t>(n));
    const EncryptedHeader header = readEncryptedHeader(input);
    EXPECT_EQ(header.magic, FILE_MAGIC);
    EXPECT_EQ(header.version, (Field{1, 0, 3}));
    EXPECT_EQ(input.position, HEADER_SIZE);
    // Decryption needs a new stream, since the first one has already advanced through n bytes; the
    // same transformByte then restores them.
    CipherStream decrypt = makeCipherStream(key);
    std::string restored;
    for (std::int64_t i = 0; i < body; ++i) {
      const std::string byte = readBytes(input, 1);
      restored.push_back(
          static_cast<char>(transformByte(decrypt, static_cast<std::uint8_t>(byte[0]))));
    }
    closeFile(input);
    EXPECT_EQ(restored, plain) << n;
  }
}

TEST_F(HeaderFileTest, HeaderReadTakesWhatAShortOrForeignFileHolds) {
  struct Case {
    std::string contents;
    Field magic, version;
    std::int64_t positionAfter;
  };
  // Contents of 0 to 5 bytes end the header at each possible place. The foreign case is split into
  // two literals because a hex escape takes in every hex digit after it, and the b of "body" is
  // one.
  const std::vector<Case> cases = {
      {"", {0, 0, 0}, {0, 0, 0}, 0},
      {"A", {'A', 0, 0}, {0, 0, 0}, 1},
      {"AB", {'A', 'B', 0}, {0, 0, 0}, 2},
      {"SEV", {'S', 'E', 'V'}, {0, 0, 0}, 3},
      {"SEV\x07", {'S', 'E', 'V'}, {7, 0, 0}, 4},
      {std::string("SEV\x01\x00", 5), {'S', 'E', 'V'}, {1, 0, 0}, 5},
      {std::string("SEV\x01\x00\x03", 6), {'S', 'E', 'V'}, {1, 0, 3}, 6},
      // Another magic and version, and a plain text file, are read as they are.
      {"XYZ\xff\x80\x09"
       "body",
       {'X', 'Y', 'Z'},
       {0xff, 0x80, 9},
       6},
      {"Hello, world", {'H', 'e', 'l'}, {'l', 'o', ','}, 6},
  };
  for (const Case& c : cases) {
    // Opening for output truncates, so nothing of a longer earlier case stays in the reused file.
    writeRaw("in.dat", c.contents);
    ByteFile input;
    ASSERT_EQ(openInputFile(path("in.dat"), input), InputOpening::Opened);
    const EncryptedHeader header = readEncryptedHeader(input);
    EXPECT_EQ(header.magic, c.magic) << c.contents.size() << " bytes";
    EXPECT_EQ(header.version, c.version) << c.contents.size() << " bytes";
    EXPECT_EQ(input.position, c.positionAfter) << c.contents.size() << " bytes";
    // Only the two foreign contents are longer than a header; their next bytes are 'b' and the
    // blank before "world".
    if (c.contents.size() > 6) {
      EXPECT_EQ(readBytes(input, 1), c.contents.substr(6, 1));  // the first body byte is next
    }
    closeFile(input);
    EXPECT_EQ(readRaw("in.dat"), c.contents);  // reading changes nothing
  }
}

}  // namespace
}  // namespace sorvane
