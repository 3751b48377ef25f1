// The helper reads into one buffer and transforms from there into the slot
// the job will write from; two slots let it read a block while the job
// writes the one before. Without a helper the job writes each block from
// where it read it, transformed in place: no second buffer is needed there,
// and the copy into one cost a pass over every byte.
#include "engine/read_ahead.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "io/run_threads.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

std::size_t pageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

ReadAheadRefusal refused;

// The buffers: made on the first job of a thread that can have them and
// kept for the run, so that the memory a job needs does not grow with the
// file. Each thread that runs jobs (the batch form's workers run several at
// once) has its own, given back when the thread ends.
constexpr std::size_t BUFFER_COUNT = 1 + READ_AHEAD_SLOTS;
// Nothing here needs memory to be given back at the thread's end: a key of
// the threads' own, set once a thread has buffers, frees them.
struct RunBuffers {
  std::array<std::uint8_t*, BUFFER_COUNT> buffers{};
};
thread_local RunBuffers threadBuffers;

void freeRunBuffers(void* owner) {
  for (std::uint8_t*& buffer : static_cast<RunBuffers*>(owner)->buffers) {
    delete[] buffer;
    buffer = nullptr;
  }
}

pthread_key_t buffersKey;
bool buffersKeyMade = false;

void makeBuffersKey() {
  buffersKeyMade = ::pthread_key_create(&buffersKey, freeRunBuffers) == 0;
}

// The buffer of the jobs that cannot have the others: part of the program,
// so it is there whatever memory is left; one job at a time has it.
std::array<std::uint8_t, SPARE_BLOCK> spareBuffer;
std::mutex spareTaken;

// Each buffer holds a block from any place within a page, and past it by
// TRANSFORM_SHIFT, after a first page boundary anywhere in its first page.
std::size_t bufferSize() {
  return READ_AHEAD_BLOCK + 2 * pageSize() + TRANSFORM_SHIFT;
}

// Whether the buffers are there, made now if they can be.
bool haveRunBuffers() {
  if (refused.buffers) return false;
  std::array<std::uint8_t*, BUFFER_COUNT>& runBuffers = threadBuffers.buffers;
  if (runBuffers[0] != nullptr) return true;
  for (std::uint8_t*& buffer : runBuffers) {
    buffer = new (std::nothrow) std::uint8_t[bufferSize()];
    if (buffer == nullptr) {
      for (std::uint8_t*& made : runBuffers) {
        delete[] made;
        made = nullptr;
      }
      return false;
    }
  }
  static pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
  ::pthread_once(&keyOnce, makeBuffersKey);
  if (buffersKeyMade) ::pthread_setspecific(buffersKey, &threadBuffers);
  return true;
}

// The first page boundary in buffer `which`; the buffer holds a block
// placed anywhere in the page from there.
std::uint8_t* pageAlignedBuffer(std::size_t which) {
  std::uint8_t* storage = threadBuffers.buffers[which];
  const std::size_t page = pageSize();
  return storage + (page - reinterpret_cast<std::uintptr_t>(storage) % page) % page;
}

// Where in a buffer a block goes that is read from or written to the file
// offset `position`: at the same place within a memory page. The system
// copies between the page cache and a buffer in step with it several times
// faster than out of step (reading a GiB: 0.07 s against 0.42 s on a buffer
// 16 bytes off).
std::uint8_t* inStep(std::uint8_t* buffer, std::int64_t position) {
  return buffer + static_cast<std::size_t>(position) % pageSize();
}

// The length of the next block: up to the output's next block boundary.
std::size_t nextBlockLength(const ReadAhead& reading) {
  const auto block = static_cast<std::int64_t>(reading.memory.blockLength);
  const std::int64_t toBoundary = block - reading.positions.outputPosition % block;
  return static_cast<std::size_t>(std::min(toBoundary, reading.positions.unread));
}

// Where a block's transformed bytes go.
enum class TransformTo : std::uint8_t {
  Slot,    // the slot's buffer: the helper reads the next block meanwhile
  InRead,  // where the block was read: the job reads the next one only later
};

// Reads and transforms the next block into `slot`, or in place; true when
// its read failed (the block is then the last).
bool fillSlot(ReadAhead& reading, BlockSlot& slot, TransformTo to) {
  ReadPositions& at = reading.positions;
  const bool spare = reading.memory.inPlace;
  const std::size_t count = nextBlockLength(reading);
  std::uint8_t* readAt = spare ? slot.buffer : inStep(reading.memory.readBuffer, at.inputPosition);
  const std::span<std::uint8_t> block{readAt, count};
  int readError = 0;
  const std::size_t got = readInto(*reading.input, block, readError);
  const bool failed = readError != 0 && got < count;
  // In place, the block stays in step with the input's page, so the read is
  // fast (see inStep); the write's copy out of it, the header's 6 bytes out
  // of step with the output's page, is not slowed by that (in C, a GiB on one
  // processor: 0.214 s so, 0.218 s with the copy into a buffer in step).
  const bool inPlace = spare || to == TransformTo::InRead;
  std::uint8_t* data = inPlace ? readAt : inStep(slot.buffer, at.outputPosition) + TRANSFORM_SHIFT;
  const std::size_t usable = failed ? got : count;
  if (inPlace) {
    transformBlock(*reading.stream, block.first(usable));
  } else {
    transformCopy(*reading.stream, block.first(usable), {data, usable});
  }
  if (reading.then != nullptr) transformBlock(*reading.then, {data, usable});
  slot.block = ReadBlock{{data, usable}, count, got, failed ? readError : 0};
  at.unread -= static_cast<std::int64_t>(count);
  at.inputPosition += static_cast<std::int64_t>(count);
  at.outputPosition += static_cast<std::int64_t>(count);
  return failed;
}

// How long one side looks for the other's block or free slot before it
// sleeps: longer than a block takes either side.
constexpr std::chrono::microseconds WATCH_TIME{100};

// Waits up to WATCH_TIME without sleeping until `ready` holds, after which
// the caller sleeps if need be. Waking a thread that sleeps costs the waker a
// call into the system, and on a virtual machine a good deal more; done on
// every block, it took more time than the helper saves (encrypting a GiB on
// two processors: 0.84-0.97x cp's time so, 0.57-0.65x watching first, and
// 0.72-0.73x with no helper at all).
//
// The two sides say where they run: one that finds the other on its own
// processor sleeps at once, since the other cannot make what it watches for
// until it stops (the system may still move the job onto its helper's
// processor).
template <typename Ready>
void watchFor(std::atomic<int>& mine, const std::atomic<int>& theirs, Ready ready) {
  const int here = ::sched_getcpu();
  mine.store(here, std::memory_order_relaxed);
  if (here >= 0 && theirs.load(std::memory_order_relaxed) == here) return;
  const auto end = std::chrono::steady_clock::now() + WATCH_TIME;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // lets the processor know the loop only waits
#endif
  }
}

void readBlocks(ReadAhead& reading) {
  BlockHandOver& handOver = reading.handOver;
  for (std::int64_t index = 0; reading.positions.unread > 0; ++index) {
    watchFor(handOver.helperProcessor, handOver.jobProcessor, [&] {
      return index - handOver.finished.load() < static_cast<std::int64_t>(READ_AHEAD_SLOTS);
    });
    {
      std::unique_lock guard(handOver.lock);
      handOver.changed.wait(guard, [&] {
        return handOver.stopping ||
               index - handOver.finished < static_cast<std::int64_t>(READ_AHEAD_SLOTS);
      });
      if (handOver.stopping) return;
    }
    const bool failed =
        fillSlot(reading, reading.memory.slots[static_cast<std::size_t>(index) % READ_AHEAD_SLOTS],
                 TransformTo::Slot);
    {
      const std::lock_guard guard(handOver.lock);
      handOver.filled = index + 1;
    }
    handOver.changed.notify_all();
    if (failed) return;
  }
}

void* runHelper(void* reading) {
  const RunThreadEntry entry;
  readBlocks(*static_cast<ReadAhead*>(reading));
  return nullptr;
}

}  // namespace

HelperPlace placeHelper(const cpu_set_t& allowed, int current, cpu_set_t& others) {
  others = allowed;
  if (CPU_COUNT(&allowed) < 2) return HelperPlace::None;
  if (current < 0 || static_cast<std::size_t>(current) >= CPU_SETSIZE ||
      !CPU_ISSET(static_cast<std::size_t>(current), &allowed)) {
    return HelperPlace::Anywhere;
  }
  CPU_CLR(static_cast<std::size_t>(current), &others);
  return HelperPlace::Others;
}

namespace {

// Where a helper may run beside the job, from the processors the job's
// thread may use and the one it runs on now. A set of processors too large
// for the system's call to report has two or more, and leaves the helper to
// the system.
HelperPlace helperPlace(cpu_set_t& others) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  CPU_ZERO(&others);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return HelperPlace::Anywhere;
  return placeHelper(allowed, ::sched_getcpu(), others);
}

// Room for the helper's few frames, the thread's own record and the
// registers the system saves there.
constexpr std::size_t HELPER_STACK_SIZE = std::size_t{256} << 10;

// Starts the helper on a stack of the record's own, on the processors
// `others` when `place` says so. A signal sent to it alone is handed on to
// the job's own thread by the console's handlers; faults stay with the
// thread that makes them. Leaves `helperRunning` false when the stack or the
// thread cannot be had.
void startHelper(ReadAhead& reading, HelperPlace place, const cpu_set_t* others) {
  if (refused.helperStack) return;
  const std::size_t page = pageSize();
  const std::size_t size = (HELPER_STACK_SIZE + page - 1) / page * page;
  void* mapped = ::mmap(nullptr, page + size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapped == MAP_FAILED) return;
  auto* area = static_cast<std::uint8_t*>(mapped);
  // Below the stack, a page that faults: an overflow cannot write past it.
  // A stack that cannot have it is not used: the blocks are read on demand,
  // as when the mapping itself failed.
  if (::mprotect(area, page, PROT_NONE) != 0) {
    ::munmap(area, page + size);
    return;
  }

  pthread_attr_t attributes;
  int failed = ::pthread_attr_init(&attributes);
  if (failed == 0) failed = ::pthread_attr_setstack(&attributes, area + page, size);
  if (failed == 0) {
    failed = ::pthread_create(&reading.helper.thread, &attributes, runHelper, &reading);
    ::pthread_attr_destroy(&attributes);
  }
  if (failed != 0) {
    ::munmap(area, page + size);  // read on demand instead
    return;
  }
  // A helper kept from the job's processor only runs beside the job; one
  // that cannot be kept runs where the system puts it, with the same blocks.
  if (place == HelperPlace::Others)
    ::pthread_setaffinity_np(reading.helper.thread, sizeof *others, others);
  reading.helper.running = true;
  reading.helper.stack = area;
  reading.helper.stackMapped = page + size;
}

// After the helper has ended: its stack, all of it, wiped and given back.
void releaseHelperStack(ReadAhead& reading) {
  if (reading.helper.stack == nullptr) return;
  const std::size_t page = pageSize();
  wipeBytes(reading.helper.stack + page, reading.helper.stackMapped - page);
  ::munmap(reading.helper.stack, reading.helper.stackMapped);
  reading.helper.stack = nullptr;
  reading.helper.stackMapped = 0;
}

}  // namespace

void startReadAhead(ReadAhead& reading, ByteFile& input, CipherStream& stream, std::int64_t total,
                    std::int64_t outputPosition, CipherStream* then) {
  ReadMemory& memory = reading.memory;
  reading.input = &input;
  reading.stream = &stream;
  reading.then = then;
  // A body shorter than none: no block.
  reading.positions.unread = std::max<std::int64_t>(total, 0);
  reading.positions.inputPosition = input.position;
  reading.positions.outputPosition = outputPosition;
  memory.inPlace = !haveRunBuffers();
  if (memory.inPlace) {
    spareTaken.lock();
    memory.spareHeld = true;
    memory.blockLength = SPARE_BLOCK;
    memory.readBuffer = spareBuffer.data();
    for (BlockSlot& slot : memory.slots) {
      slot = BlockSlot{};
      slot.buffer = spareBuffer.data();
    }
  } else {
    memory.blockLength = READ_AHEAD_BLOCK;
    memory.readBuffer = pageAlignedBuffer(0);
    for (std::size_t i = 0; i < READ_AHEAD_SLOTS; ++i) {
      memory.slots[i] = BlockSlot{};
      memory.slots[i].buffer = pageAlignedBuffer(1 + i);
    }
  }
  const auto block = static_cast<std::int64_t>(memory.blockLength);
  memory.buffersUsed = static_cast<std::size_t>(std::min(block, reading.positions.unread));
  reading.handOver.filled = 0;
  reading.handOver.finished = 0;
  reading.handOver.stopping = false;
  reading.handOver.jobProcessor = -1;
  reading.handOver.helperProcessor = -1;
  reading.helper.running = false;
  // The spare buffer holds one block: the job reads each itself.
  if (memory.inPlace || reading.positions.unread <= block) return;
  cpu_set_t others;
  const HelperPlace place = helperPlace(others);
  if (place != HelperPlace::None) startHelper(reading, place, &others);
}

ReadBlock nextReadBlock(ReadAhead& reading) {
  BlockHandOver& handOver = reading.handOver;
  const auto index = static_cast<std::size_t>(handOver.finished) % READ_AHEAD_SLOTS;
  BlockSlot& slot = reading.memory.slots[index];
  if (reading.helper.running) {
    watchFor(handOver.jobProcessor, handOver.helperProcessor,
             [&] { return handOver.filled.load() > handOver.finished.load(); });
    std::unique_lock guard(handOver.lock);
    handOver.changed.wait(guard, [&] { return handOver.filled > handOver.finished; });
  } else {
    fillSlot(reading, slot, TransformTo::InRead);
    handOver.filled = handOver.finished + 1;
  }
  return slot.block;
}

void finishReadBlock(ReadAhead& reading) {
  {
    const std::lock_guard guard(reading.handOver.lock);
    ++reading.handOver.finished;
  }
  reading.handOver.changed.notify_all();
}

ReadAhead::~ReadAhead() {
  stopReadAhead(*this);
}

void stopReadAhead(ReadAhead& reading) {
  ReadMemory& memory = reading.memory;
  {
    const std::lock_guard guard(reading.handOver.lock);
    reading.handOver.stopping = true;
  }
  reading.handOver.changed.notify_all();
  if (reading.helper.running) ::pthread_join(reading.helper.thread, nullptr);
  reading.helper.running = false;
  releaseHelperStack(reading);
  if (memory.inPlace) {
    wipeBytes(spareBuffer.data(), memory.buffersUsed);
    if (memory.spareHeld) spareTaken.unlock();
    memory.spareHeld = false;
  } else {
    // A block lies within its buffer's first page and the length of a block,
    // shifted in the slots.
    const std::size_t reach =
        memory.buffersUsed == 0 ? 0 : memory.buffersUsed + pageSize() + TRANSFORM_SHIFT;
    if (memory.readBuffer != nullptr) wipeBytes(memory.readBuffer, reach);
    for (const BlockSlot& slot : memory.slots) {
      if (slot.buffer != nullptr) wipeBytes(slot.buffer, reach);
    }
  }
  for (BlockSlot& slot : memory.slots) slot = BlockSlot{};
  memory.readBuffer = nullptr;
  memory.buffersUsed = 0;
  reading.input = nullptr;
  reading.stream = nullptr;
  reading.then = nullptr;
}

void refuseReadAheadMemory(ReadAheadRefusal refusal) {
  refused = refusal;
}

}  // namespace sorvane
