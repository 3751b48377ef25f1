#include "cipher/encrypted_file.h"

#include <cstddef>
#include <span>
#include <string>

namespace sorvane {

std::array<std::uint8_t, 3> FORMAT_VERSION{};

void setUpFormatVersion() {
  FORMAT_VERSION = {1, 0, 3};
}

void writeEncryptedHeader(ByteFile& output) {
  writeBytes(output, std::span<const std::uint8_t>(FILE_MAGIC));
  writeBytes(output, std::span<const std::uint8_t>(FORMAT_VERSION));
}

namespace {

// One header field: exactly three bytes, zeros where the file has ended.
std::array<std::uint8_t, 3> readField(ByteFile& input) {
  const std::string bytes = readBytes(input, 3);
  std::array<std::uint8_t, 3> field{};
  for (std::size_t i = 0; i < field.size() && i < bytes.size(); ++i) {
    field[i] = static_cast<std::uint8_t>(bytes[i]);
  }
  return field;
}

}  // namespace

EncryptedHeader readEncryptedHeader(ByteFile& input) {
  EncryptedHeader header;
  header.magic = readField(input);
  header.version = readField(input);
  return header;
}

std::int64_t encryptedBodyLength(std::int64_t fileLength) {
  return fileLength - HEADER_SIZE;
}

}  // namespace sorvane
