// Arbitrary files into the header reader: the magic and version are the
// file's first six bytes, zeros where the file ends, and the reader leaves the
// position after the bytes it read.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cipher/encrypted_file.h"
#include "files/file_service.h"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("header", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ByteFile file;
  file.handle = fd;
  file.direction = FileDirection::Input;
  EncryptedHeader header = readEncryptedHeader(file);
  for (std::size_t i = 0; i < 6; ++i) {
    std::uint8_t expected = i < size ? data[i] : 0;
    std::uint8_t actual = i < 3 ? header.magic[i] : header.version[i - 3];
    if (expected != actual) std::abort();
  }
  if (file.position != static_cast<std::int64_t>(std::min<std::size_t>(size, 6))) std::abort();
  if (encryptedBodyLength(fileLength(file)) != static_cast<std::int64_t>(size) - 6) std::abort();
  ::close(fd);
  return 0;
}
