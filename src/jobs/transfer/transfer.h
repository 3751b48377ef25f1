// The engine room that both faces share: the encrypted file's header and the
// body moved from the input to the output, transformed, read ahead of its
// writing. Nothing here ends the program or knows a screen: each step hands
// back what happened, and the face decides what to say (the menu job a fatal
// text, the command form a "sorvane: NAME: reason" line).
//
// How the command form is meant to use it (files as in files/file_access.h):
//   encrypt: tryWriteEncryptedHeader(output);
//            CipherStream stream = makeCipherStream(key);
//            transferBody(input, output, stream, length, watch);
//   decrypt: HeaderRead header = tryReadEncryptedHeader(input);
//            (header.got < HEADER_SIZE or a magic other than "SEV": refused
//            unless forced), then transferBody with the body's length,
//            encryptedBodyLength(length), or UNKNOWN_LENGTH for a stream.
// The watch is called after each block, on the caller's thread: it draws a
// meter and answers false once a signal asked the run to stop; the transfer
// then ends after that block with `stopped`. The stream's key stays the
// caller's to wipe; the transfer's own buffers are wiped before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"
#include "cipher/encrypted_file.h"
#include "files/file_access.h"

namespace sorvane {

// --- the header ---------------------------------------------------------------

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

// --- the body -----------------------------------------------------------------

// Called after each block that reached the output in full, with the body
// bytes done so far and the total (UNKNOWN_LENGTH for a stream); false stops
// the transfer there.
struct TransferWatch {
  bool (*afterBlock)(void* context, std::int64_t done, std::int64_t total) = nullptr;
  void* context = nullptr;
};

// How a transfer ended. On success `done` is the total (for a stream, the
// bytes it held) and `failedByte` 0; on a failure the output holds exactly
// body bytes 1 to `done`, and `failedByte` (done + 1) is the byte the
// transfer stopped at: the first that did not fit, the one whose read
// failed, or the first the input no longer held.
struct TransferOutcome {
  std::int64_t done = 0;
  std::int64_t failedByte = 0;
  int readError = 0;         // the errno of a read that failed, else 0
  int writeError = 0;        // the errno of a write that failed (ENOSPC: taken in part), else 0
  bool inputShrank = false;  // the input ended before the length taken at the start
  bool stopped = false;      // the watch answered false

  bool failed() const { return readError != 0 || writeError != 0 || inputShrank; }
};

// Moves body bytes 1 to `total` (none when it is 0 or less; until the input
// ends for UNKNOWN_LENGTH) from the input's position to the output's,
// transformed by `stream`, in blocks read ahead of their writing. A read
// that finds fewer bytes than `total` says ends with `inputShrank`: a body
// is never padded. A write failure wins over a read failure in the same
// block. The stream has been read ahead of the writing: where its key
// position stands after a failure or a stop is not to be relied on.
TransferOutcome transferBody(ByteFile& input, ByteFile& output, CipherStream& stream,
                             std::int64_t total, const TransferWatch& watch);

}  // namespace sorvane
