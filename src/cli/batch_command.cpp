#include "cli/batch_command.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "batch/batch_run.h"
#include "cli/command_signals.h"
#include "cli/password_source.h"
#include "cli/progress_meter.h"
#include "cli/progress_text.h"
#include "ending/end_sequence.h"
#include "engine/engine.h"
#include "password/terminal_password.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

// The most workers a batch runs, whatever is asked: each holds a few
// buffers of a block, a key and a stream while it works.
constexpr unsigned JOBS_LIMIT = 64;

// The most outputs a group holds open. Each group costs a sync of the file
// system, but with the flushes in flight beside the work, smaller groups
// keep each flight short, and the batch waits at its end for the last
// group's names and removals alone. 10,000 files of 4 KiB on ext4, 1 CPU
// and 4: 0.78 and 0.45 s in groups of 256, 0.83-0.88 and 0.49-0.51 s in
// groups of 2048, 0.90 and 0.49 s in groups of 64.
constexpr std::size_t GROUP_FILES_MOST = 256;

// The threads that take a group's names and removals, on any number of
// processors: a removal on a medium told of each freed block waits for it
// (here 55 us of a 70 us unlink), and many at once overlap those waits.
// The same tree on 4 CPUs: 0.57 s with 4 threads, 0.41 s with 8, 0.37-0.39 s
// with 16 and 32; on 1 CPU, 16 and 8 alike.
constexpr unsigned FLUSH_THREADS = 16;

// A body that one write takes gains nothing from room set aside for it,
// and the room's extents are then turned into written ones as the group is
// flushed: the batch's small files are written without it.
constexpr std::int64_t LEAST_RESERVED = static_cast<std::int64_t>(WRITE_TRANSFER_LIMIT);

// Descriptors beside the groups' outputs: each worker's input and output,
// the walk's directories, the terminal and the password's files.
constexpr rlim_t OTHER_DESCRIPTORS = 256;

// Groups whose outputs are open at once: the one being written, and in
// flight the one being named and the one before it, whose names wait for
// that flight's sync.
constexpr rlim_t OPEN_GROUPS = 3;

// The outputs a group may hold open, within the descriptors the process may
// have, its limit raised as far as the system lets it.
std::size_t groupFiles(unsigned jobs) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return GroupBounds{}.files;
  const rlim_t wanted = OPEN_GROUPS * GROUP_FILES_MOST + 4 * rlim_t{jobs} + OTHER_DESCRIPTORS;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const rlim_t usable = limit.rlim_cur == RLIM_INFINITY ? wanted : limit.rlim_cur;
  if (usable <= 4 * rlim_t{jobs} + OTHER_DESCRIPTORS + 2) return 1;
  return std::min<std::size_t>(GROUP_FILES_MOST,
                               (usable - 4 * rlim_t{jobs} - OTHER_DESCRIPTORS) / OPEN_GROUPS);
}

// The batch of the process. Its secrets are here, not on a stack, so that
// the end sequence finds them on every way out.
struct BatchCommandRun {
  PasswordBuffer password;
  PasswordBuffer newPassword;  // rekey's
  PasswordBuffer scratch;      // a password typed a second time
  HeaderRule headerRule = HeaderRule::RequireMagic;
  ProgressMeter meter;
  std::atomic<std::int64_t> moved = 0;  // body bytes the workers moved so far
};
BatchCommandRun theBatch;

void wipeBatchSecrets() {
  wipePassword(theBatch.password);
  wipePassword(theBatch.newPassword);
  wipePassword(theBatch.scratch);
}

void releaseBatchTerminal(int) {
  giveTerminalEchoBack();
  breakProgressLine(theBatch.meter);
}

std::string_view passwordOf(const PasswordBuffer& buffer) {
  return {buffer.bytes.data(), buffer.length};
}

// One file's watch: its bytes added to the batch's as they are moved.
struct FileWatch {
  const CipherWatch* watch;
  std::int64_t reported = 0;
};

bool afterBlock(void* context, std::int64_t done, std::int64_t) {
  auto& file = *static_cast<FileWatch*>(context);
  theBatch.moved.fetch_add(done - file.reported, std::memory_order_relaxed);
  file.reported = done;
  return file.watch->goOn(file.watch->context, done);
}

CipherOutcome outcomeOf(const JobOutcome& job) {
  switch (job.end) {
    case JobEnd::Done:
      break;
    case JobEnd::Stopped:
      return CipherOutcome{CipherEnd::Stopped};
    case JobEnd::WriteFailed:
      return CipherOutcome{CipherEnd::Failed, job.error, {}, true};
    case JobEnd::ReadFailed:
      return CipherOutcome{CipherEnd::Failed, job.error};
    case JobEnd::NotEncrypted:
      return CipherOutcome{CipherEnd::Failed, 0, std::string(NOT_ENCRYPTED_TEXT)};
    case JobEnd::InputShrank:
    case JobEnd::InputGrew:
      return CipherOutcome{CipherEnd::Failed, 0, std::string(CHANGED_INPUT_TEXT)};
  }
  return CipherOutcome{};
}

// The engine's call for each kind of batch, on a worker's thread: it only
// reads the run's passwords.
CipherOutcome transformFile(void*, BatchKind kind, ByteFile& input, std::int64_t length,
                            ByteFile& output, const CipherWatch& watch) {
  const JobSpec jobSpec{.input = &input,
                        .output = &output,
                        .length = length,
                        .password = passwordOf(theBatch.password),
                        .headerRule = theBatch.headerRule,
                        .headerRead = false,
                        .refuseGrownInput = true,
                        .leastReserved = LEAST_RESERVED};
  FileWatch file{&watch};
  const JobWatch jobWatch{nullptr, afterBlock, &file};
  const JobOutcome job = kind == BatchKind::Encrypt ? encryptFile(jobSpec, jobWatch)
                         : kind == BatchKind::Decrypt
                             ? decryptFile(jobSpec, jobWatch)
                             : rekeyFile(jobSpec, passwordOf(theBatch.newPassword), jobWatch);
  CipherOutcome outcome = outcomeOf(job);
  // A call that a signal cut short is the stop, not a failure of the file.
  if (outcome.end == CipherEnd::Failed && arrivedSignal() != 0) outcome.end = CipherEnd::Stopped;
  // A file not done counts for nothing in the bytes done.
  if (outcome.end != CipherEnd::Done) theBatch.moved.fetch_sub(file.reported);
  return outcome;
}

// A failure or a skip, above the progress line, which is drawn again.
void reportLine(void*, std::string_view name, std::string_view reason) {
  const bool drawn = theBatch.meter.drawn;
  breakProgressLine(theBatch.meter);
  reportFailure(name, reason);
  if (drawn) redrawProgressMeter(theBatch.meter);
}

void tick(void*, const BatchTally& tally) {
  updateBatchMeter(theBatch.meter, static_cast<std::int64_t>(tally.done),
                   theBatch.moved.load(std::memory_order_relaxed));
}

BatchKind kindOf(CommandKind kind) {
  return kind == CommandKind::Encrypt   ? BatchKind::Encrypt
         : kind == CommandKind::Decrypt ? BatchKind::Decrypt
                                        : BatchKind::Rekey;
}

// The password from where the command line says (twice on a terminal to
// encrypt), and rekey's new one from its own options (twice on a terminal).
bool takePasswords(const CommandLine& line, BatchKind kind) {
  PasswordOutcome outcome =
      obtainPassword(line, kind == BatchKind::Encrypt, theBatch.password, theBatch.scratch);
  endOnArrivedSignal();
  if (outcome.obtained && kind == BatchKind::Rekey) {
    CommandLine newLine = line;
    newLine.passwordOrigin = line.newPasswordOrigin;
    newLine.passwordFile = line.newPasswordFile;
    newLine.passwordDescriptor = line.newPasswordDescriptor;
    outcome =
        obtainPassword(newLine, true, theBatch.newPassword, theBatch.scratch, NEW_PASSWORD_PROMPTS);
    endOnArrivedSignal();
  }
  if (!outcome.obtained) reportFailure(outcome.name, outcome.reason);
  return outcome.obtained;
}

int runBatchSteps(const CommandLine& line) {
  BatchRequest request;
  request.options.kind = kindOf(line.kind);
  request.options.recursive = line.recursive;
  request.options.keep = line.keep;
  request.options.force = line.force;
  request.options.anyHeader = line.anyHeader;
  request.options.suffix = line.suffix;
  request.operands = line.files;
  if (const std::string usage = batchUsageError(request); !usage.empty()) {
    writeStandardError(std::string(PROGRAM_PREFIX) + usage + "\n" + std::string(USAGE_HINT));
    return EXIT_USAGE;
  }
  installCommandSignals();
  EndActions actions;
  actions.closeFiles = wipeBatchSecrets;
  actions.releaseConsole = releaseBatchTerminal;
  setEndActions(actions);
  if (!takePasswords(line, request.options.kind)) return EXIT_AFTER_FAILURE;
  theBatch.headerRule = line.anyHeader ? HeaderRule::AnyHeader : HeaderRule::RequireMagic;

  request.cipher = BatchCipher{transformFile, nullptr};
  request.lines = BatchLines{reportLine, nullptr};
  request.jobs = std::min(line.jobs != 0 ? line.jobs : defaultBatchJobs(), JOBS_LIMIT);
  request.flush = FlushMethod::WholeStore;
  request.flushThreads = FLUSH_THREADS;
  request.bounds.files = groupFiles(request.jobs);
  request.stop = commandStopFlag();
  request.progress = BatchProgress{tick, nullptr};
  // The totals take a walk of their own, made only for a line that shows
  // them.
  theBatch.meter = startProgressMeter(!line.quiet, UNKNOWN_TOTAL, -1);
  if (theBatch.meter.shown) {
    const BatchTotals totals = countBatch(request);
    theBatch.meter.total = totals.bytes;
    theBatch.meter.filesTotal = totals.files;
    theBatch.meter.files = 0;
  }
  const BatchResult result = runBatch(request);
  wipeBatchSecrets();
  if (result.stopped) {
    breakProgressLine(theBatch.meter);
    writeStandardError(std::string(PROGRAM_PREFIX) + interruptedLine(result.tally) + "\n");
    endOnSignal(arrivedSignal());
  }
  finishBatchMeter(theBatch.meter, static_cast<std::int64_t>(result.tally.done),
                   theBatch.moved.load());
  return batchStatus(result.tally);
}

}  // namespace

unsigned defaultBatchJobs() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  if (::sched_getaffinity(0, sizeof processors, &processors) != 0) return 1;
  return static_cast<unsigned>(std::max(CPU_COUNT(&processors), 1));
}

int runBatchCommand(const CommandLine& line) {
  registerSecret(&theBatch.password, sizeof theBatch.password);
  registerSecret(&theBatch.newPassword, sizeof theBatch.newPassword);
  registerSecret(&theBatch.scratch, sizeof theBatch.scratch);
  const int status = runBatchSteps(line);
  holdCommandSignals();
  endOnArrivedSignal();
  wipeBatchSecrets();
  wipeStackBelowCaller();
  return status;
}

}  // namespace sorvane
