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

// A buffer that begins at the same place within a memory page as the file
// offset `position`. The system copies between the page cache and a buffer
// in step with it several times faster than out of step (reading a GiB:
// 0.07 s against 0.42 s on a buffer 16 bytes off), and every block keeps the
// step of the first, its length being whole pages.
std::uint8_t* bufferInStep(std::size_t which, std::int64_t position) {
  std::uint8_t* base = bufferStorage(which);
  const std::size_t page = pageSize();
  const std::size_t wanted = static_cast<std::size_t>(position) % page;
  const std::size_t at = reinterpret_cast<std::uintptr_t>(base) % page;
  return base + (wanted + page - at) % page;
}

// Reads and transforms the next block into `slot`; true when its read failed
// (the block is then the last).
bool fillSlot(ReadAhead& reading, BlockSlot& slot) {
  const auto count = static_cast<std::size_t>(
      std::min(static_cast<std::int64_t>(READ_AHEAD_BLOCK), reading.unread));
  const std::span<std::uint8_t> block{reading.readBuffer, count};
  int readError = 0;
  const std::size_t got = readInto(*reading.input, block, readError);
  const bool failed = readError != 0 && got < count;
  slot.count = count;
  slot.got = got;
  slot.readError = failed ? readError : 0;
  slot.usable = failed ? got : count;
  transformCopy(*reading.stream, block.first(slot.usable), {slot.data, slot.usable});
  reading.unread -= static_cast<std::int64_t>(count);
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
  reading.readBuffer = bufferInStep(0, input.position);
  for (std::size_t i = 0; i < READ_AHEAD_SLOTS; ++i) {
    reading.slots[i] = BlockSlot{};
    reading.slots[i].data = bufferInStep(1 + i, outputPosition);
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

void stopReadAhead(ReadAhead& reading) {
  {
    const std::lock_guard guard(reading.lock);
    reading.stopping = true;
  }
  reading.changed.notify_all();
  if (reading.helper.joinable()) reading.helper.join();
  if (reading.readBuffer != nullptr) wipeBytes(reading.readBuffer, reading.buffersUsed);
  for (BlockSlot& slot : reading.slots) {
    if (slot.data != nullptr) wipeBytes(slot.data, reading.buffersUsed);
    slot = BlockSlot{};
  }
  reading.readBuffer = nullptr;
  reading.buffersUsed = 0;
  reading.input = nullptr;
  reading.stream = nullptr;
}

}  // namespace sorvane
