// The encrypted file's header on an open file: written before the body of an
// encryption, read before the body of a decryption. Each call reports what
// it met (an errno); it never ends the program.
#pragma once

#include <cstddef>

#include "cipher/encrypted_file.h"
#include "files/file_access.h"

namespace sorvane {

// Writes the magic and then FORMAT_VERSION, in two writes of 3 bytes, at the
// output's position. 0, or the errno of the write that failed (ENOSPC for
// one taken only in part); the bytes that fitted stay.
int tryWriteEncryptedHeader(ByteFile& output);

// The header as read: the fields (zeros where the file ended first: the
// format's rule), how many of the 6 bytes the file held, and the errno of a
// read that failed (the fields read before it kept).
struct HeaderRead {
  EncryptedHeader header;
  std::size_t got = 0;
  int error = 0;
};

// Reads the magic and the version, in two reads of 3 bytes, from the input's
// position, which moves only by the bytes the file held.
HeaderRead tryReadEncryptedHeader(ByteFile& input);

// Whether a header as read is one the encryption wrote: all 6 bytes there,
// the magic first.
bool isEncryptedHeader(const HeaderRead& read);

// A write taken only in part stands for a full medium.
int writeErrorOf(int failedErrno);

}  // namespace sorvane
