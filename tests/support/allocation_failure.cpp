// A library preloaded into the program (LD_PRELOAD) that makes its
// allocations fail, for the tests of the program's ends short of memory.
//
//   ALLOCATION_FAILURE_AT=N        the allocation numbered N fails; they are
//                                  counted from 0, from the first one made
//                                  once the dynamic loader is done
//   ALLOCATION_FAILURE_MODE=one    only that one (the default)
//   ALLOCATION_FAILURE_MODE=onward that one and every one after it
//   ALLOCATION_FAILURE_REPORT=path where "failed" is written when the first
//                                  allocation fails: a run that leaves no
//                                  such file made fewer than N + 1
//
// Every allocation reaches one of the functions here: operator new and the
// C++ runtime's call malloc (or an aligned form), and so does the C library.
// Nothing here allocates, and free is the C library's own.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* old, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> made{0};
long failingFrom = -1;
bool failingOnward = false;
const char* reportPath = nullptr;
std::atomic<bool> reported{false};

// Reads the settings once the loader has bound every symbol; from then on
// the allocations are counted.
[[gnu::constructor]] void readSettings() {
  const char* at = std::getenv("ALLOCATION_FAILURE_AT");
  const char* mode = std::getenv("ALLOCATION_FAILURE_MODE");
  reportPath = std::getenv("ALLOCATION_FAILURE_REPORT");
  if (at != nullptr) failingFrom = std::strtol(at, nullptr, 10);
  failingOnward = mode != nullptr && std::strcmp(mode, "onward") == 0;
  counting = true;
}

void report() {
  if (reportPath == nullptr || reported.exchange(true)) return;
  const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t written = ::write(fd, "failed", 6);
  ::close(fd);
}

// Whether this allocation is to fail.
bool failsNow() {
  if (!counting || failingFrom < 0) return false;
  const long number = made.fetch_add(1);
  const bool fails = failingOnward ? number >= failingFrom : number == failingFrom;
  if (fails) {
    report();
    errno = ENOMEM;
  }
  return fails;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  return failsNow() ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  return failsNow() ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* old, std::size_t size) {
  return failsNow() ? nullptr : __libc_realloc(old, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return failsNow() ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (failsNow()) return ENOMEM;
  void* memory = __libc_memalign(alignment, size);
  if (memory == nullptr) return ENOMEM;
  *result = memory;
  return 0;
}

}  // extern "C"
