// The body of a job moved from the input to the output, transformed, read
// ahead of its writing (read_ahead.h). Nothing here ends the program or
// knows a screen: it hands back what happened.
//
// The watch is called after each block, on the caller's thread; the
// transfer ends after the block where it answers false, with `stopped`. The
// stream stays the caller's to wipe; the transfer's own buffers are wiped
// before it returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/cipher.h"
#include "files/file_access.h"

namespace sorvane {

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
// With `then`, each block is transformed by it after `stream` (a new key
// in place of the old).
TransferOutcome transferBody(ByteFile& input, ByteFile& output, CipherStream& stream,
                             std::int64_t total, const TransferWatch& watch,
                             CipherStream* then = nullptr);

}  // namespace sorvane
