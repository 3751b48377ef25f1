// The helper reads into one buffer and transforms from there into the slot
// the job will write from; two slots let it read a block while the job
// writes the one before.
#include "jobs/transfer/read_ahead.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "cipher/wipe.h"

namespace sorvane {
namespace {

std::size_t pageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

ReadAheadRefusal refused;

// The buffers: made on the first job that can have them and kept for the
// run, so that the memory a job needs does not grow with the file.
constexpr std::size_t BUFFER_COUNT = 1 + READ_AHEAD_SLOTS;
std::array<std::uint8_t*, BUFFER_COUNT> runBuffers{};

// The buffer of the jobs that cannot have the others: part of the program,
// so it is there whatever memory is left.
std::array<std::uint8_t, SPARE_BLOCK> spareBuffer;

// Whether the buffers are there, made now if they can be.
bool haveRunBuffers() {
  if (refused.buffers) return false;
  if (runBuffers[0] != nullptr) return true;
  for (std::uint8_t*& buffer : runBuffers) {
    buffer = new (std::nothrow) std::uint8_t[READ_AHEAD_BLOCK + 2 * pageSize()];
    if (buffer == nullptr) {
      for (std::uint8_t*& made : runBuffers) {
        delete[] made;
        made = nullptr;
      }
      return false;
    }
  }
  return true;
}

// The first page boundary in buffer `which`; the buffer holds a block
// placed anywhere in the page from there.
std::uint8_t* pageAlignedBuffer(std::size_t which) {
  std::uint8_t* storage = runBuffers[which];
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

// The length of the next block. After the first, the blocks begin on the
// input's block boundaries, so the output's writes lie off the page
// boundaries by the header's length in both jobs: the decryption's output
// is written from 6 bytes before each of them. Writes on the boundaries
// measured slower here (a GiB in 256 KiB writes: 0.90-0.96 s against
// 0.30-0.32 s off them); see the file service's write limit.
std::size_t nextBlockLength(const ReadAhead& reading) {
  const auto block = static_cast<std::int64_t>(reading.blockLength);
  const std::int64_t toBoundary = block - reading.inputPosition % block;
  return static_cast<std::size_t>(std::min(toBoundary, reading.unread));
}

// Reads and transforms the next block into `slot`; true when its read failed
// (the block is then the last).
bool fillSlot(ReadAhead& reading, BlockSlot& slot) {
  const std::size_t count = nextBlockLength(reading);
  std::uint8_t* readAt =
      reading.inPlace ? slot.buffer : inStep(reading.readBuffer, reading.inputPosition);
  const std::span<std::uint8_t> block{readAt, count};
  int readError = 0;
  const std::size_t got = readInto(*reading.input, block, readError);
  const bool failed = readError != 0 && got < count;
  slot.data = reading.inPlace ? slot.buffer : inStep(slot.buffer, reading.outputPosition);
  slot.count = count;
  slot.got = got;
  slot.readError = failed ? readError : 0;
  slot.usable = failed ? got : count;
  transformCopy(*reading.stream, block.first(slot.usable), {slot.data, slot.usable});
  reading.unread -= static_cast<std::int64_t>(count);
  reading.inputPosition += static_cast<std::int64_t>(count);
  reading.outputPosition += static_cast<std::int64_t>(count);
  return failed;
}

void readBlocks(ReadAhead& reading) {
  for (std::int64_t index = 0; reading.unread > 0; ++index) {
    {
      std::unique_lock guard(reading.lock);
      reading.changed.wait(guard, [&] {
        return reading.stopping ||
               index - reading.finished < static_cast<std::int64_t>(READ_AHEAD_SLOTS);
      });
      if (reading.stopping) return;
    }
    const bool failed =
        fillSlot(reading, reading.slots[static_cast<std::size_t>(index) % READ_AHEAD_SLOTS]);
    {
      const std::lock_guard guard(reading.lock);
      reading.filled = index + 1;
    }
    reading.changed.notify_all();
    if (failed) return;
  }
}

void* runHelper(void* reading) {
  readBlocks(*static_cast<ReadAhead*>(reading));
  return nullptr;
}

// Room for the helper's few frames, the thread's own record and the
// registers the system saves there.
constexpr std::size_t HELPER_STACK_SIZE = std::size_t{256} << 10;

// Starts the helper on a stack of the record's own, with the signals the
// console acts on blocked, so that they reach the job's own thread; faults
// stay with the thread that makes them. Leaves `helperRunning` false when
// the stack or the thread cannot be had.
void startHelper(ReadAhead& reading) {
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
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      sigdelset(&blocked, fault);
    }
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    failed = ::pthread_create(&reading.helper, &attributes, runHelper, &reading);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::pthread_attr_destroy(&attributes);
  }
  if (failed != 0) {
    ::munmap(area, page + size);  // read on demand instead
    return;
  }
  reading.helperRunning = true;
  reading.helperStack = area;
  reading.helperStackMapped = page + size;
}

// After the helper has ended: its stack, all of it, wiped and given back.
void releaseHelperStack(ReadAhead& reading) {
  if (reading.helperStack == nullptr) return;
  const std::size_t page = pageSize();
  wipeBytes(reading.helperStack + page, reading.helperStackMapped - page);
  ::munmap(reading.helperStack, reading.helperStackMapped);
  reading.helperStack = nullptr;
  reading.helperStackMapped = 0;
}

}  // namespace

void startReadAhead(ReadAhead& reading, ByteFile& input, CipherStream& stream, std::int64_t total,
                    std::int64_t outputPosition) {
  reading.input = &input;
  reading.stream = &stream;
  reading.unread = std::max<std::int64_t>(total, 0);  // a body shorter than none: no block
  reading.inputPosition = input.position;
  reading.outputPosition = outputPosition;
  reading.inPlace = !haveRunBuffers();
  if (reading.inPlace) {
    reading.blockLength = SPARE_BLOCK;
    reading.readBuffer = spareBuffer.data();
    for (BlockSlot& slot : reading.slots) {
      slot = BlockSlot{};
      slot.buffer = spareBuffer.data();
    }
  } else {
    reading.blockLength = READ_AHEAD_BLOCK;
    reading.readBuffer = pageAlignedBuffer(0);
    for (std::size_t i = 0; i < READ_AHEAD_SLOTS; ++i) {
      reading.slots[i] = BlockSlot{};
      reading.slots[i].buffer = pageAlignedBuffer(1 + i);
    }
  }
  const auto block = static_cast<std::int64_t>(reading.blockLength);
  reading.buffersUsed = static_cast<std::size_t>(std::min(block, reading.unread));
  reading.filled = 0;
  reading.finished = 0;
  reading.stopping = false;
  reading.helperRunning = false;
  // The spare buffer holds one block: the job reads each itself.
  if (!reading.inPlace && reading.unread > block) startHelper(reading);
}

ReadBlock nextReadBlock(ReadAhead& reading) {
  const auto index = static_cast<std::size_t>(reading.finished) % READ_AHEAD_SLOTS;
  BlockSlot& slot = reading.slots[index];
  if (reading.helperRunning) {
    std::unique_lock guard(reading.lock);
    reading.changed.wait(guard, [&] { return reading.filled > reading.finished; });
  } else {
    fillSlot(reading, slot);
    reading.filled = reading.finished + 1;
  }
  return ReadBlock{{slot.data, slot.usable}, slot.count, slot.got, slot.readError};
}

void finishReadBlock(ReadAhead& reading) {
  {
    const std::lock_guard guard(reading.lock);
    ++reading.finished;
  }
  reading.changed.notify_all();
}

ReadAhead::~ReadAhead() {
  stopReadAhead(*this);
}

void stopReadAhead(ReadAhead& reading) {
  {
    const std::lock_guard guard(reading.lock);
    reading.stopping = true;
  }
  reading.changed.notify_all();
  if (reading.helperRunning) ::pthread_join(reading.helper, nullptr);
  reading.helperRunning = false;
  releaseHelperStack(reading);
  if (reading.inPlace) {
    wipeBytes(spareBuffer.data(), reading.buffersUsed);
  } else {
    // A block lies within its buffer's first page and the length of a block.
    const std::size_t reach = reading.buffersUsed == 0 ? 0 : reading.buffersUsed + pageSize();
    if (reading.readBuffer != nullptr) wipeBytes(reading.readBuffer, reach);
    for (const BlockSlot& slot : reading.slots) {
      if (slot.buffer != nullptr) wipeBytes(slot.buffer, reach);
    }
  }
  for (BlockSlot& slot : reading.slots) slot = BlockSlot{};
  reading.readBuffer = nullptr;
  reading.buffersUsed = 0;
  reading.input = nullptr;
  reading.stream = nullptr;
}

void refuseReadAheadMemory(ReadAheadRefusal refusal) {
  refused = refusal;
}

}  // namespace sorvane
