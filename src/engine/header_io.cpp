// The header's two fields, each one read or one write of 3 bytes.
#include "engine/header_io.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

namespace sorvane {

int writeErrorOf(int failedErrno) {
  return failedErrno != 0 ? failedErrno : ENOSPC;
}

int tryWriteEncryptedHeader(ByteFile& output) {
  const auto bytes = encodeEncryptedHeader(EncryptedHeader{FILE_MAGIC, FORMAT_VERSION});
  const std::span<const std::uint8_t> fields(bytes);
  for (const std::span<const std::uint8_t> field :
       {fields.first(HEADER_FIELD_SIZE), fields.subspan(HEADER_FIELD_SIZE)}) {
    int failedErrno = 0;
    if (tryWriteBytes(output, field, failedErrno) < field.size()) return writeErrorOf(failedErrno);
  }
  return 0;
}

HeaderRead tryReadEncryptedHeader(ByteFile& input) {
  // Each read gives exactly 3 bytes, zeros past the end of the file.
  std::array<std::uint8_t, HEADER_SIZE> bytes{};
  HeaderRead result;
  for (std::size_t start = 0; start < bytes.size(); start += HEADER_FIELD_SIZE) {
    result.got += readInto(input, std::span(bytes).subspan(start, HEADER_FIELD_SIZE), result.error);
    if (result.error != 0) break;
  }
  result.header = decodeEncryptedHeader(bytes);
  return result;
}

bool isEncryptedHeader(const HeaderRead& read) {
  return read.got == static_cast<std::size_t>(HEADER_SIZE) && read.header.magic == FILE_MAGIC;
}

}  // namespace sorvane
