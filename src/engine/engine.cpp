// The recipe of a job: the key, the header, the body's length, the room set
// aside, the stream and the body.
#include "engine/engine.h"

#include <algorithm>

#include "cipher/cipher.h"
#include "engine/header_io.h"
#include "engine/transfer.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

enum class Direction : std::uint8_t { Encryption, Decryption, Rekey };

// The body's length: the input's, less the header when decrypting (a file
// shorter than its header has no body).
std::int64_t bodyLengthOf(const JobSpec& jobSpec, Direction direction) {
  if (jobSpec.length == UNKNOWN_LENGTH || direction == Direction::Encryption) return jobSpec.length;
  return std::max<std::int64_t>(0, encryptedBodyLength(jobSpec.length));
}

JobOutcome writeJobHeader(const JobSpec& jobSpec) {
  JobOutcome outcome;
  outcome.header = EncryptedHeader{FILE_MAGIC, FORMAT_VERSION};
  outcome.error = tryWriteEncryptedHeader(*jobSpec.output);
  if (outcome.error != 0) outcome.end = JobEnd::WriteFailed;
  return outcome;
}

// What the transfer met, as the job's end.
void takeTransferOutcome(JobOutcome& outcome, const TransferOutcome& moved) {
  outcome.done = moved.done;
  outcome.failedByte = moved.failedByte;
  if (moved.writeError != 0) {
    outcome.end = JobEnd::WriteFailed;
    outcome.error = moved.writeError;
  } else if (moved.readError != 0) {
    outcome.end = JobEnd::ReadFailed;
    outcome.error = moved.readError;
  } else if (moved.inputShrank) {
    outcome.end = JobEnd::InputShrank;
  } else if (moved.stopped) {
    outcome.end = JobEnd::Stopped;
  }
}

// A plain input that gives a byte past its length grew while it was read.
void checkInputEnd(JobOutcome& outcome, const JobSpec& jobSpec) {
  if (outcome.end != JobEnd::Done || !jobSpec.refuseGrownInput ||
      jobSpec.length == UNKNOWN_LENGTH) {
    return;
  }
  outcome.step = JobStep::Finish;
  bool grown = false;
  if (const int error = inputHoldsMore(*jobSpec.input, grown); error != 0) {
    outcome.end = JobEnd::ReadFailed;
    outcome.error = error;
  } else if (grown) {
    outcome.end = JobEnd::InputGrew;
  }
}

// The key, the stream and the stack that held them are wiped on every way
// out; while they exist they are on the list of live secrets, so that an
// ending met on the way (a signal, a crash) wipes them too. Each is built in
// place (initialised from the call that makes it, never assigned), so that
// no copy is left behind in a temporary.
//
// A rekey reads the header as a decryption does and writes one as an
// encryption does; its body goes through the old stream and then the new.
JobOutcome runJob(const JobSpec& jobSpec, const JobWatch& watch, Direction direction,
                  std::string_view newPassword = {}) {
  CipherKey key = deriveCipherKey(jobSpec.password);
  registerSecret(&key, sizeof key);
  JobOutcome outcome = direction == Direction::Encryption ? writeJobHeader(jobSpec)
                       : jobSpec.headerRead               ? JobOutcome{}
                                                          : readJobHeader(jobSpec);
  if (outcome.end == JobEnd::Done && direction == Direction::Rekey) {
    const EncryptedHeader read = outcome.header;
    outcome = writeJobHeader(jobSpec);
    if (outcome.end != JobEnd::Done) outcome.header = read;
  }
  if (outcome.end != JobEnd::Done) {
    wipeSecret(&key, sizeof key);
    wipeStackBelowCaller();
    return outcome;
  }
  CipherStream stream = makeCipherStream(key);
  registerSecret(&stream, sizeof stream);
  wipeSecret(&key, sizeof key);
  const bool rekeying = direction == Direction::Rekey;
  CipherKey newKey = rekeying ? deriveCipherKey(newPassword) : CipherKey{};
  registerSecret(&newKey, sizeof newKey);
  CipherStream newStream = makeCipherStream(newKey);
  registerSecret(&newStream, sizeof newStream);
  wipeSecret(&newKey, sizeof newKey);
  outcome.step = JobStep::Body;
  outcome.total = bodyLengthOf(jobSpec, direction);
  if (watch.afterHeader != nullptr) watch.afterHeader(watch.context, outcome);
  // Room for the whole body, asked for at once where the medium can give it.
  if (outcome.total > jobSpec.leastReserved) reserveOutputRoom(*jobSpec.output, outcome.total);
  const TransferOutcome moved =
      transferBody(*jobSpec.input, *jobSpec.output, stream, outcome.total,
                   TransferWatch{watch.afterBlock, watch.context}, rekeying ? &newStream : nullptr);
  wipeSecret(&stream, sizeof stream);
  wipeSecret(&newStream, sizeof newStream);
  takeTransferOutcome(outcome, moved);
  checkInputEnd(outcome, jobSpec);
  wipeStackBelowCaller();
  return outcome;
}

}  // namespace

JobOutcome readJobHeader(const JobSpec& jobSpec) {
  const HeaderRead read = tryReadEncryptedHeader(*jobSpec.input);
  JobOutcome outcome;
  outcome.header = read.header;
  if (read.error != 0) {
    outcome.end = JobEnd::ReadFailed;
    outcome.error = read.error;
  } else if (jobSpec.headerRule == HeaderRule::RequireMagic && !isEncryptedHeader(read)) {
    outcome.end = JobEnd::NotEncrypted;
  }
  return outcome;
}

JobOutcome encryptFile(const JobSpec& jobSpec, const JobWatch& watch) {
  return runJob(jobSpec, watch, Direction::Encryption);
}

JobOutcome decryptFile(const JobSpec& jobSpec, const JobWatch& watch) {
  return runJob(jobSpec, watch, Direction::Decryption);
}

JobOutcome rekeyFile(const JobSpec& jobSpec, std::string_view newPassword, const JobWatch& watch) {
  return runJob(jobSpec, watch, Direction::Rekey, newPassword);
}

}  // namespace sorvane
