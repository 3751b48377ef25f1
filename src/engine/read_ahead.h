// Reading a job's body ahead of its writing. A helper thread reads the input
// block after block and transforms each block, while the job writes the one
// before it: a large body then takes the time of the slower of the two steps
// instead of their sum. The blocks come out in order and hold what reading
// and transforming them one after the other gives (readInto's zeros past the
// end of the input, its error at the byte where the read failed), so the job
// sees the same results as without the helper.
//
// Short of memory, the reading goes on with less: without a helper (its
// stack or its thread cannot be had) the job reads each block itself when it
// asks for it, and without the buffers it does so in shorter blocks in a
// small buffer of the program's own.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "cipher/cipher.h"
#include "files/file_access.h"

namespace sorvane {

// The longest block; the first of a body may be shorter, so that every block
// ends on the output's multiples of it: the encryption's first block is the
// header's 6 bytes short, the decryption's blocks are whole from the output's
// first byte (and lie 6 bytes on in the input). Each block is one write, and
// a write that fills whole pages of the system's cache from a page boundary
// costs it one piece of cache instead of several. The buffers, three blocks
// and a few pages, are made for the first job of each thread that can have
// them and kept for the run.
inline constexpr std::size_t READ_AHEAD_BLOCK = WRITE_TRANSFER_LIMIT;

// How far past the output's place within a page a transformed block lies in
// its buffer: far enough that the transform's stores keep clear of the bytes
// its next loads read, whichever way the header's 6 bytes shift the two. The
// system's copy out of the buffer is as fast there as in step (a GiB in
// 256 KiB writes: 0.078 s against 0.080), where a target a few bytes past
// its source's place in a page is slow (6 bytes: 0.121 s).
inline constexpr std::size_t TRANSFORM_SHIFT = 64;

// The longest block when the buffers cannot be had: the size of the small
// buffer that is part of the program.
inline constexpr std::size_t SPARE_BLOCK = std::size_t{64} << 10;

// One block as the job takes it.
struct ReadBlock {
  std::span<const std::uint8_t> bytes;  // transformed; all of `count` unless the read failed
  std::size_t count = 0;                // body bytes the block stands for
  std::size_t got = 0;                  // of those, the bytes the input held (the rest: zeros)
  int readError = 0;                    // the errno of a read that failed after `got` bytes, else 0
};

// A block on its way from the helper to the job: the block, whose bytes lie
// TRANSFORM_SHIFT past their place in the output's page, and the buffer that
// holds them.
struct BlockSlot {
  std::uint8_t* buffer = nullptr;  // page-aligned
  ReadBlock block;
};

inline constexpr std::size_t READ_AHEAD_SLOTS = 2;

// Where the reading stands.
struct ReadPositions {
  std::int64_t unread = 0;  // body bytes no block holds yet
  // Where the next block lies in the input (had every byte before it been
  // there) and where it will be written.
  std::int64_t inputPosition = 0;
  std::int64_t outputPosition = 0;
};

// The memory the blocks are read into.
struct ReadMemory {
  std::size_t blockLength = READ_AHEAD_BLOCK;  // READ_AHEAD_BLOCK, or SPARE_BLOCK without buffers
  // Without buffers, every block is read into the spare buffer and
  // transformed where it lies; the slots and readBuffer all name it.
  bool inPlace = false;
  std::uint8_t* readBuffer = nullptr;  // page-aligned
  std::size_t buffersUsed = 0;         // bytes of each buffer that may hold body bytes
  bool spareHeld = false;              // this reading holds the spare buffer
  std::array<BlockSlot, READ_AHEAD_SLOTS> slots;
};

// The helper, and the stack it runs on, which the record owns: once the
// helper has ended, the whole stack is wiped and unmapped, so that nothing
// the helper left there (registers saved by the system or the dynamic linker
// included) outlives the job.
struct ReadHelper {
  pthread_t thread{};
  bool running = false;           // false when the blocks are read on demand
  std::uint8_t* stack = nullptr;  // the mapping: a guard page, then the stack
  std::size_t stackMapped = 0;
};

// The hand-over of blocks between the helper and the job. The lock guards
// the three below; the counts are also read without it, while one side
// watches for the other before it sleeps.
struct BlockHandOver {
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<std::int64_t> filled = 0;    // blocks ready so far
  std::atomic<std::int64_t> finished = 0;  // blocks the job is done with
  bool stopping = false;
  // The processor each side last watched from; -1 when not known.
  std::atomic<int> jobProcessor = -1;
  std::atomic<int> helperProcessor = -1;
};

// The reading of one body. The job owns the record and keeps it in place
// from startReadAhead to stopReadAhead; the input and the stream belong to
// the helper in between. Its end stops the helper too, on every way out.
struct ReadAhead {
  ~ReadAhead();

  ByteFile* input = nullptr;
  CipherStream* stream = nullptr;
  CipherStream* then = nullptr;  // a second transform after the first, or none
  ReadPositions positions;
  ReadMemory memory;
  ReadHelper helper;
  BlockHandOver handOver;
};

// Begins reading `total` body bytes (none when it is not positive) from the
// input's position, transformed by `stream`. `outputPosition` is where the
// first block will be written. When no helper can be started (the body is
// one block, or the process may run on one processor only, where a helper
// would only take turns with the job) the blocks are read when the job asks
// for them and transformed where they were read, with the same results.
// Never fails for want of memory. With `then`, each block is transformed by
// it too, after `stream`: the bytes under one key become the bytes under
// another in one pass, never the plain bytes on the way in any buffer but
// the transformed block.
void startReadAhead(ReadAhead& reading, ByteFile& input, CipherStream& stream, std::int64_t total,
                    std::int64_t outputPosition, CipherStream* then = nullptr);

// The next block in order, once it is ready. Only while blocks remain and
// none before has failed.
ReadBlock nextReadBlock(ReadAhead& reading);

// The job is done with the block nextReadBlock gave; its buffer is free.
void finishReadBlock(ReadAhead& reading);

// Stops the helper and waits for it, then wipes the buffers and the
// helper's stack. The input and the stream are the job's again, each where
// the last block read left it.
void stopReadAhead(ReadAhead& reading);

// Where a helper may run. Beside the job, it is kept from the processor the
// job's thread runs on when it starts: the system otherwise often leaves the
// two on one processor of two, where each waits for blocks the other cannot
// make while it waits (two processors were then slower than one).
enum class HelperPlace : std::uint8_t {
  None,      // the job's thread may use one processor only: no helper
  Anywhere,  // where the system puts it (the job's processor is not known)
  Others,    // on the processors allowed but the job's
};

// The place of a helper from the processors the job's thread may use and the
// one it runs on now (negative when not known), and for Others the
// processors themselves. Each job of the batch form's workers is kept from
// its own worker's processor this way.
HelperPlace placeHelper(const cpu_set_t& allowed, int current, cpu_set_t& others);

// A helper is on the run's list of threads (io/run_threads.h) while it
// reads, for a signal that must interrupt its wait.

// For tests: the memory that startReadAhead is to act as if it could not have.
struct ReadAheadRefusal {
  bool buffers = false;      // the run's buffers, made or not
  bool helperStack = false;  // the helper's stack
};
void refuseReadAheadMemory(ReadAheadRefusal refusal);

}  // namespace sorvane
