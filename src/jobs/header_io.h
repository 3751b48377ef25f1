// The encrypted file's header on an open file, for the menu's jobs: read and
// written by the transfer room's reporting form (jobs/transfer), a failure
// ending the program through the file service.
#pragma once

#include "cipher/encrypted_file.h"
#include "files/file_service.h"

namespace sorvane {

// Writes the magic and then FORMAT_VERSION, in two writes of 3 bytes, at the
// output's position.
void writeEncryptedHeader(ByteFile& output);

// Reads the magic and the version, in two reads of 3 bytes, from the input's
// position; positions a short file cannot fill are 0, and the position moves
// only by the bytes the file held.
EncryptedHeader readEncryptedHeader(ByteFile& input);

}  // namespace sorvane
