/*
 * Turns the nonzero error codes of the reporting header transfers into calls of failWrite or
 * failRead, so callers handle no code themselves.
 */
#include "jobs/header_io.h"

#include "jobs/transfer/transfer.h"

namespace sorvane {

void writeEncryptedHeader(ByteFile& output) {
  const int error = tryWriteEncryptedHeader(output);
  if (error != 0) failWrite(output, error);
}

EncryptedHeader readEncryptedHeader(ByteFile& input) {
  const HeaderRead read = tryReadEncryptedHeader(input);
  if (read.error != 0) failRead(input, read.error);
  return read.header;
}

}  // namespace sorvane
