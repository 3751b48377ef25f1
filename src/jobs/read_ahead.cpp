// The helper reads into one buffer and transforms from there into the slot
// the job will write from; two slots let it read a block while the job
// writes the one before.
#include "jobs/read_ahead.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace sorvane {
namespace {

std::size_t pageSize() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// The buffers: made on the first job and kept for the run, so that the
// memory a job needs does not grow with the file.
constexpr std::size_t BUFFER_COUNT = 1 + READ_AHEAD_SLOTS;

std::uint8_t* bufferStorage(std::size_t which) {
  static const std::array<std::unique_ptr<std::uint8_t[]>, BUFFER_COUNT> storage = [] {
    std::array<std::unique_ptr<std::uint8_t[]>, BUFFER_COUNT> made;
    for (auto& buffer : made) {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(READ_AHEAD_BLOCK + 2 * pageSize());
    }
    return made;
  }();
  return storage[which].get();
}

// The first page boundary in buffer `which`; the buffer holds a block
// placed anywhere in the page from there.
std::uint8_t* pageAlignedBuffer(std::size_t which) {
  std::uint8_t* storage = bufferStorage(which);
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
  const auto block = static_cast<std::int64_t>(READ_AHEAD_BLOCK);
  const std::int64_t toBoundary = block - reading.inputPosition % block;
  return static_cast<std::size_t>(std::min(toBoundary, reading.unread));
}

// Reads and transforms the next block into `slot`; true when its read failed
// (the block is then the last).
bool fillSlot(ReadAhead& reading, BlockSlot& slot) {
  const std::size_t count = nextBlockLength(reading);
  const std::span<std::uint8_t> block{inStep(reading.readBuffer, reading.inputPosition), count};
  int readError = 0;
  const std::size_t got = readInto(*reading.input, block, readError);
  const bool failed = readError != 0 && got < count;
  slot.data = inStep(slot.buffer, reading.outputPosition);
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

// Starts the helper with the signals the console acts on blocked, so that
// they reach the job's own thread; faults stay with the thread that makes
// them. Leaves `helper` empty when no thread can be made.
void startHelper(ReadAhead& reading) {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    sigdelset(&blocked, fault);
  }
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  try {
    reading.helper = std::thread(readBlocks, std::ref(reading));
  } catch (const std::system_error&) {
    // Read on demand instead.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace

void startReadAhead(ReadAhead& reading, ByteFile& input, CipherStream& stream, std::int64_t total,
                    std::int64_t outputPosition) {
  reading.input = &input;
  reading.stream = &stream;
  reading.unread = std::max<std::int64_t>(total, 0);  // a body shorter than none: no block
  reading.inputPosition = input.position;
  reading.outputPosition = outputPosition;
  reading.readBuffer = pageAlignedBuffer(0);
  for (std::size_t i = 0; i < READ_AHEAD_SLOTS; ++i) {
    reading.slots[i] = BlockSlot{};
    reading.slots[i].buffer = pageAlignedBuffer(1 + i);
  }
  reading.buffersUsed = static_cast<std::size_t>(
      std::min(static_cast<std::int64_t>(READ_AHEAD_BLOCK), reading.unread));
  reading.filled = 0;
  reading.finished = 0;
  reading.stopping = false;
  if (reading.unread > static_cast<std::int64_t>(READ_AHEAD_BLOCK)) startHelper(reading);
}

ReadBlock nextReadBlock(ReadAhead& reading) {
  const auto index = static_cast<std::size_t>(reading.finished) % READ_AHEAD_SLOTS;
  BlockSlot& slot = reading.slots[index];
  if (reading.helper.joinable()) {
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
  if (reading.helper.joinable()) reading.helper.join();
  // A block lies within its buffer's first page and the length of a block.
  const std::size_t reach = reading.buffersUsed == 0 ? 0 : reading.buffersUsed + pageSize();
  if (reading.readBuffer != nullptr) wipeBytes(reading.readBuffer, reach);
  for (BlockSlot& slot : reading.slots) {
    if (slot.buffer != nullptr) wipeBytes(slot.buffer, reach);
    slot = BlockSlot{};
  }
  reading.readBuffer = nullptr;
  reading.buffersUsed = 0;
  reading.input = nullptr;
  reading.stream = nullptr;
}

}  // namespace sorvane
