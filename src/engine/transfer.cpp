// The body loop, reporting what it met.
#include "engine/transfer.h"

#include <algorithm>
#include <span>

#include "engine/header_io.h"
#include "engine/read_ahead.h"

namespace sorvane {
namespace {

// An unknown length is read as the most a file can hold from the input's
// position: the stream's end comes first.
std::int64_t bodyLimit(const ByteFile& input, std::int64_t total) {
  if (total != UNKNOWN_LENGTH) return total;
  return FILE_POSITION_LIMIT - std::max<std::int64_t>(input.position, 0);
}

}  // namespace

TransferOutcome transferBody(ByteFile& input, ByteFile& output, CipherStream& stream,
                             std::int64_t total, const TransferWatch& watch, CipherStream* then) {
  const bool untilEnd = total == UNKNOWN_LENGTH;
  const std::int64_t limit = bodyLimit(input, total);
  TransferOutcome outcome;
  ReadAhead reading;
  startReadAhead(reading, input, stream, limit, output.position, then);
  while (outcome.done < limit) {
    // Past the end of the input the block holds zeros: never written.
    const ReadBlock block = nextReadBlock(reading);
    const bool ended = block.readError == 0 && block.got < block.count;
    const std::span<const std::uint8_t> present =
        ended ? block.bytes.first(block.got) : block.bytes;
    int failedErrno = 0;
    const std::size_t taken = tryWriteBytes(output, present, failedErrno);
    outcome.done += static_cast<std::int64_t>(taken);
    if (taken < present.size()) {
      outcome.writeError = writeErrorOf(failedErrno);
    } else if (block.readError != 0) {
      outcome.readError = block.readError;
    } else if (ended && !untilEnd) {
      outcome.inputShrank = true;
    }
    if (outcome.failed()) {
      outcome.failedByte = outcome.done + 1;
      break;
    }
    finishReadBlock(reading);
    if (watch.afterBlock != nullptr &&
        !watch.afterBlock(watch.context, outcome.done, untilEnd ? UNKNOWN_LENGTH : total)) {
      outcome.stopped = !ended && outcome.done < limit;
      break;
    }
    if (ended) break;  // the stream's end
  }
  stopReadAhead(reading);
  return outcome;
}

}  // namespace sorvane
