#include "wipe/wipe.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace sorvane {

void wipeBytes(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  ::explicit_bzero(data, size);
}

namespace {

#if !defined(__x86_64__)
// Copies of zeros of every size class, through the C library's routine
// (called through a pointer the compiler cannot see through, so that no
// inlined copy of the compiler's own takes its place): they overwrite at
// least the registers that routine left the last bytes it moved in.
void (*volatile const copyBytes)(void*, const void*, std::size_t) =
    [](void* to, const void* from, std::size_t size) { ::memmove(to, from, size); };
constexpr std::size_t LARGEST_CLEARING_COPY = std::size_t{32} << 10;
std::array<std::uint8_t, 2 * LARGEST_CLEARING_COPY> zeros{};  // only ever zeros
#endif

// Clears every vector register. Whatever last used one (the C library's
// copy routines keep the last bytes they moved in registers that the
// program's own code never touches, with AVX-512 ymm16 and above; a
// sanitizer's runtime) leaves its bytes there, and a signal saves every
// register on the stack long after: a copied password would stay there
// until the next copy of its size. All of them are free at a call, so
// nothing is lost.
[[gnu::noinline]] void clearVectorRegisters() {
#if defined(__x86_64__)
#define XMM_REGISTERS                                                                      \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
      "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall" ::: XMM_REGISTERS);
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
        "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
        "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
        "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
        "pxor %%xmm15, %%xmm15" ::
            : XMM_REGISTERS);
  }
#undef XMM_REGISTERS
  // zmm16 to zmm31 exist only with AVX-512, and the compiler is never
  // given them here.
  if (__builtin_cpu_supports("avx512f")) {
    asm volatile(
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
            : "memory");
  }
#else
  for (std::size_t count = 1; count <= LARGEST_CLEARING_COPY; count *= 2) {
    copyBytes(zeros.data() + LARGEST_CLEARING_COPY, zeros.data(), count);
  }
#endif
}

}  // namespace

namespace {

// The lowest address the main thread's stack may grow down to: the top of
// its mapping less the limit on its size, read once before main (finding
// the mapping reads a file, which needs memory that an ending may lack).
// Zero where it cannot be told.
std::uintptr_t findStackFloor() {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  void* lowest = nullptr;
  std::size_t size = 0;
  const int error = ::pthread_attr_getstack(&attributes, &lowest, &size);
  ::pthread_attr_destroy(&attributes);
  return error == 0 ? reinterpret_cast<std::uintptr_t>(lowest) : 0;
}
const std::uintptr_t stackFloor = findStackFloor();

// Another thread's floor (a batch worker's), told when it starts; zero on
// the main thread and on a thread that never told it.
thread_local std::uintptr_t threadStackFloor = 0;

}  // namespace

void learnThreadStack() {
  threadStackFloor = findStackFloor();
}

std::size_t stackWipeExtent(std::uintptr_t frame, std::uintptr_t floor) {
  if (floor == 0) return STACK_WIPE_SIZE;
  if (frame <= floor || frame - floor <= STACK_WIPE_RESERVE) return 0;
  const std::uintptr_t room = frame - floor - STACK_WIPE_RESERVE;
  std::size_t extent = STACK_WIPE_SIZE;
  while (extent >= STACK_WIPE_LEAST && extent > room) extent /= 2;
  return extent >= STACK_WIPE_LEAST ? extent : 0;
}

#if defined(__x86_64__)
// Never inlined: its frame is the one just below the caller's. The stack
// below its own frame is overwritten in one run from the stack pointer
// down, with no frame of its own in between whose padding no code writes;
// a signal that comes meanwhile puts its frame below, and the run goes on.
[[gnu::noinline]] void wipeStackBelowCaller() {
  std::uintptr_t top = 0;
  asm volatile("mov %%rsp, %0" : "=r"(top));
  std::size_t left = stackWipeExtent(top, threadStackFloor != 0 ? threadStackFloor : stackFloor);
  auto* from = reinterpret_cast<std::uint8_t*>(top - left);
  asm volatile("cld\n\trep stosb" : "+D"(from), "+c"(left) : "a"(0) : "memory", "cc");
  clearVectorRegisters();
}
#else
namespace {

// One frame of `SIZE` bytes wiped whole.
template <std::size_t SIZE>
[[gnu::noinline]] void wipeStackFrame() {
  std::array<std::uint8_t, SIZE> below;
  wipeBytes(below.data(), below.size());
}

// The frame of the largest size that `extent` holds, from SIZE down.
template <std::size_t SIZE>
void wipeStackFrameWithin(std::size_t extent) {
  if (extent >= SIZE) {
    wipeStackFrame<SIZE>();
  } else if constexpr (SIZE > STACK_WIPE_LEAST) {
    wipeStackFrameWithin<SIZE / 2>(extent);
  }
}

}  // namespace

// Never inlined: its frame is the one just below the caller's.
[[gnu::noinline]] void wipeStackBelowCaller() {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  wipeStackFrameWithin<STACK_WIPE_SIZE>(
      stackWipeExtent(frame, threadStackFloor != 0 ? threadStackFloor : stackFloor));
  clearVectorRegisters();
}
#endif

namespace {

struct LiveSecret {
  void* data = nullptr;
  std::size_t size = 0;
};

// Constant-initialised: there before any code runs, needing no memory.
std::array<LiveSecret, LIVE_SECRET_LIMIT> liveSecrets{};
std::size_t liveSecretsUsed = 0;

// The batch form's workers register and wipe their keys at the same time:
// the list is theirs one at a time. A lock of spins, which needs no memory
// and no call into the system.
std::atomic_flag listTaken = ATOMIC_FLAG_INIT;

void takeList() {
  while (listTaken.test_and_set(std::memory_order_acquire)) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

void releaseList() {
  listTaken.clear(std::memory_order_release);
}

// An ending waits a while for the list, and wipes it all the same should
// the thread that holds it never let it go (a crash inside a registration).
constexpr int ENDING_SPINS = 1 << 20;

bool takeListForEnding() {
  for (int spin = 0; spin < ENDING_SPINS; ++spin) {
    if (!listTaken.test_and_set(std::memory_order_acquire)) return true;
  }
  return false;
}

LiveSecret* findSecret(const void* data) {
  for (std::size_t i = 0; i < liveSecretsUsed; ++i) {
    if (liveSecrets[i].data == data) return &liveSecrets[i];
  }
  return nullptr;
}

}  // namespace

bool registerSecret(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return true;
  takeList();
  bool taken = true;
  if (LiveSecret* known = findSecret(data)) {
    known->size = size;
  } else if (liveSecretsUsed == liveSecrets.size()) {
    taken = false;
  } else {
    liveSecrets[liveSecretsUsed++] = LiveSecret{data, size};
  }
  releaseList();
  return taken;
}

void unregisterSecret(const void* data) {
  takeList();
  if (LiveSecret* known = findSecret(data)) {
    *known = liveSecrets[--liveSecretsUsed];
    liveSecrets[liveSecretsUsed] = LiveSecret{};
  }
  releaseList();
}

void wipeSecret(void* data, std::size_t size) {
  wipeBytes(data, size);
  unregisterSecret(data);
}

void wipeText(std::string& text) {
  text.resize(text.capacity());
  wipeSecret(text.data(), text.size());
  text.clear();
}

std::size_t liveSecretCount() {
  takeList();
  const std::size_t count = liveSecretsUsed;
  releaseList();
  return count;
}

// Never inlined, so that the stack wipe lies below the ending that calls it.
[[gnu::noinline]] void wipeLiveSecrets() {
  const bool taken = takeListForEnding();
  while (liveSecretsUsed > 0) {
    LiveSecret& last = liveSecrets[--liveSecretsUsed];
    wipeBytes(last.data, last.size);
    last = LiveSecret{};
  }
  if (taken) releaseList();
  wipeStackBelowCaller();
}

}  // namespace sorvane
