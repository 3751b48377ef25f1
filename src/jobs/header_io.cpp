#include "jobs/header_io.h"

#include <span>
#include <string>

namespace sorvane {

void writeEncryptedHeader(ByteFile& output) {
  const auto bytes = encodeEncryptedHeader(EncryptedHeader{FILE_MAGIC, FORMAT_VERSION});
  const std::span<const std::uint8_t> fields(bytes);
  writeBytes(output, fields.first(HEADER_FIELD_SIZE));
  writeBytes(output, fields.subspan(HEADER_FIELD_SIZE));
}

EncryptedHeader readEncryptedHeader(ByteFile& input) {
  // Each read gives exactly 3 bytes, zeros past the end of the file.
  std::string bytes = readBytes(input, HEADER_FIELD_SIZE);
  bytes += readBytes(input, HEADER_FIELD_SIZE);
  return decodeEncryptedHeader(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace sorvane
