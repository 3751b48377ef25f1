// The run of a batch: the walk, the decisions, the work on each file and the
// group commit, through the file layer's door. The cipher work on one file
// goes through one seam, BatchCipher, which the program fills with the
// engine's call for each direction and tests with a simple transform.
//
// Each file's output is written into a file with no name in the output's
// directory (or, where the file system has none, under a name of its own
// beside the output), with the input's permission bits, owner and group
// where the system allows, and its times. It gets its name only once its
// bytes are on the disk (see group_commit.h), so a name never leads to a
// partial output; with --keep it is named at once and nothing waits for the
// disk.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_plan.h"
#include "batch/group_commit.h"
#include "files/file_access.h"

namespace sorvane {

// What a file's cipher work reports to while it runs.
struct CipherWatch {
  // `moved` bytes of the input read so far; false: stop after the block in
  // hand. Safe on any thread.
  bool (*goOn)(void* context, std::int64_t moved);
  void* context;
};

enum class CipherEnd : std::uint8_t { Done, Failed, Stopped };

struct CipherOutcome {
  CipherEnd end = CipherEnd::Done;
  int error = 0;          // the system's error number of a failure, or 0
  std::string reason{};   // the failure's text; strerror(error) when empty
  bool atOutput = false;  // the failure is the output's, not the input's
};

// The cipher work on one file: the whole of `input` (open, at position 0,
// `length` bytes or UNKNOWN_LENGTH) encrypted, decrypted or given the new
// key into `output` (open, empty, at position 0). It neither closes, flushes
// nor names either file. Called on several threads at once with -j: what
// `context` holds (the key material) is only read.
struct BatchCipher {
  CipherOutcome (*transform)(void* context, BatchKind kind, ByteFile& input, std::int64_t length,
                             ByteFile& output, const CipherWatch& watch);
  void* context;
};

// Where the lines of failures and skips go: "sorvane: NAME: reason" on
// standard error for the program.
struct BatchLines {
  void (*line)(void* context, std::string_view name, std::string_view reason);
  void* context;
};

// Where the main thread tells how far the batch is: after each file that
// ended and at least every STOP_LOOK_INTERVAL while files are under way.
struct BatchProgress {
  void (*tick)(void* context, const BatchTally& tally) = nullptr;
  void* context = nullptr;
};

// How long the main thread waits for workers at most before it looks at the
// stop and the progress again.
inline constexpr std::chrono::milliseconds STOP_LOOK_INTERVAL{20};

struct BatchRequest {
  BatchOptions options{};
  std::vector<std::string> operands{};
  BatchCipher cipher{};
  BatchLines lines{};
  unsigned jobs = 1;  // files worked on at once; 1: no thread but the caller's
  GroupBounds bounds{};
  FlushMethod flush = FlushMethod::EachFile;
  // Threads that take a flush's steps beside the caller (0: the caller
  // takes them all, in the order of planFlush).
  unsigned flushThreads = 0;
  const std::atomic<bool>* stop = nullptr;  // set when a signal ends the batch
  BatchProgress progress{};
};

struct BatchResult {
  BatchTally tally{};
  bool stopped = false;  // a stop came: the caller ends by its signal
};

// The usage error of the operands, empty when there is none: a directory
// operand without -r.
std::string batchUsageError(const BatchRequest& request);

// Runs the batch to its end or to the stop. Stopped, the names not yet
// reached are counted among those `left` (the walk goes on without work).
BatchResult runBatch(const BatchRequest& request);

// What the batch is to work on, by the rules on the names alone (a file's
// first bytes are not read, and an existing output is not looked for): for
// a progress line's totals. Its memory does not grow with the files.
struct BatchTotals {
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};
BatchTotals countBatch(const BatchRequest& request);

}  // namespace sorvane
