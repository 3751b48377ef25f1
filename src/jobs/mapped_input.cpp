// Reading through a mapping. A mapped page that cannot be read (an I/O error,
// or a page past the end of a file that shrank since it was measured) raises
// SIGBUS when touched; the copy out of the window (plain or transforming) is
// the only place that touches it, and a SIGBUS there abandons the copy and
// gives the block back to readInto.
#include "jobs/mapped_input.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace sorvane {
namespace {

sigjmp_buf copyAbandoned;

void onBusError(int) {
  siglongjmp(copyAbandoned, 1);
}

std::int64_t pageSize() {
  static const std::int64_t size = ::sysconf(_SC_PAGESIZE);
  return size;
}

// Leaves the stack below the caller as zeros: a transform abandoned by the
// jump cannot wipe the key pattern it built there.
[[gnu::noinline]] void scrubAbandonedStack() {
  std::uint8_t area[8192];
  wipeBytes(area, sizeof area);
}

// Moves `count` bytes out of mapped memory into `to`, copied or transformed
// by `stream` when there is one; false when a page could not be read, with
// the stream put back where it was.
bool guardedCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t count,
                 CipherStream* stream) {
  struct sigaction guard {};
  guard.sa_handler = onBusError;
  sigemptyset(&guard.sa_mask);
  struct sigaction previous {};
  if (::sigaction(SIGBUS, &guard, &previous) != 0) return false;
  // All survive the jump unchanged: `ok` is volatile, the others are not
  // written after sigsetjmp.
  const std::size_t position = stream != nullptr ? stream->position : 0;
  volatile bool ok = false;
  if (sigsetjmp(copyAbandoned, 1) == 0) {
    if (stream != nullptr) {
      transformCopy(*stream, {from, count}, {to, count});
    } else {
      std::memcpy(to, from, count);
    }
    ok = true;
  }
  ::sigaction(SIGBUS, &previous, nullptr);
  if (!ok && stream != nullptr) {
    stream->position = position;
    scrubAbandonedStack();
  }
  return ok;
}

// Maps a window holding [offset, offset + count) of a file of `fileSize`.
bool mapWindow(int handle, std::int64_t offset, std::size_t count, std::int64_t fileSize,
               MappedWindow& window) {
  releaseWindow(window);
  const std::int64_t start = offset - offset % pageSize();
  const std::int64_t wanted =
      std::max<std::int64_t>(static_cast<std::int64_t>(MAPPED_WINDOW_SIZE),
                             offset - start + static_cast<std::int64_t>(count));
  const auto length = static_cast<std::size_t>(std::min(wanted, fileSize - start));
  void* base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, handle,
                      static_cast<off_t>(start));
  if (base == MAP_FAILED) return false;
  window.base = static_cast<std::uint8_t*>(base);
  window.start = start;
  window.length = length;
  return true;
}

// readMapped and readMappedTransformed: `stream` null copies the bytes as
// they are.
bool readThroughWindow(ByteFile& input, std::span<std::uint8_t> block, MappedWindow& window,
                       CipherStream* stream) {
  if (block.empty() || input.handle < 0 || input.position < 0) return false;
  struct stat info {};
  if (::fstat(input.handle, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::int64_t offset = input.position;
  const auto count = static_cast<std::int64_t>(block.size());
  // Only whole blocks the file holds now; its end is readInto's business.
  if (offset > info.st_size - count) return false;

  const bool inWindow = window.base != nullptr && offset >= window.start &&
                        offset + count <= window.start + static_cast<std::int64_t>(window.length);
  if (!inWindow && !mapWindow(input.handle, offset, block.size(), info.st_size, window)) {
    return false;
  }
  if (!guardedCopy(block.data(), window.base + (offset - window.start), block.size(), stream)) {
    releaseWindow(window);
    return false;
  }
  input.position += count;
  return true;
}

}  // namespace

bool readMapped(ByteFile& input, std::span<std::uint8_t> block, MappedWindow& window) {
  return readThroughWindow(input, block, window, nullptr);
}

bool readMappedTransformed(ByteFile& input, std::span<std::uint8_t> block, MappedWindow& window,
                           CipherStream& stream) {
  return readThroughWindow(input, block, window, &stream);
}

void releaseWindow(MappedWindow& window) {
  if (window.base != nullptr) ::munmap(window.base, window.length);
  window = MappedWindow{};
}

}  // namespace sorvane
