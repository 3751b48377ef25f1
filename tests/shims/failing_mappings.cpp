// A preload library for the end-to-end tests: refuses the mappings and the
// large allocations that the program asks for while it runs, as a system
// short of memory does, and notes each refusal in a file. Chosen by the
// environment:
//   SORVANE_REFUSE   "stack": anonymous mappings for a thread's stack
//                    "guard": making a page inaccessible (a stack's guard page)
//                    "large": allocations of 256 KiB or more (the read-ahead's buffers)
//                    "reserve": anonymous mappings of exactly 256 KiB (the memory
//                    held back at start for the end sequence)
//                    (several joined by commas)
//   SORVANE_REFUSED  the file each refusal is noted in, one word a line
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int __mprotect(void* address, std::size_t length, int protection);
}

namespace {

bool refuses(const char* what) {
  const char* chosen = ::getenv("SORVANE_REFUSE");
  return chosen != nullptr && ::strstr(chosen, what) != nullptr;
}

void note(const char* what) {
  const char* path = ::getenv("SORVANE_REFUSED");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[32] = {};
  const std::size_t length = ::strnlen(what, sizeof line - 2);
  ::memcpy(line, what, length);
  line[length] = '\n';
  // One write of the whole line; nothing to do when it fails.
  if (::write(fd, line, length + 1) < 0) errno = 0;
  ::close(fd);
}

constexpr std::size_t LARGE = std::size_t{256} << 10;

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (size >= LARGE && refuses("large")) {
    note("large");
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset) {
  if ((flags & MAP_STACK) != 0 && refuses("stack")) {
    note("stack");
    errno = ENOMEM;
    return MAP_FAILED;
  }
  if ((flags & MAP_ANONYMOUS) != 0 && (flags & MAP_STACK) == 0 && length == LARGE &&
      refuses("reserve")) {
    note("reserve");
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return __mmap(address, length, protection, flags, fd, offset);
}

int mprotect(void* address, std::size_t length, int protection) {
  if (protection == PROT_NONE && refuses("guard")) {
    note("guard");
    errno = ENOMEM;
    return -1;
  }
  return __mprotect(address, length, protection);
}

}  // extern "C"
