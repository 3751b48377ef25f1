// Preloaded into the program by the tests: a read of a file whose name ends
// in "stalls", anywhere past its first bytes, first writes the file's name
// to the file SORVANE_STALL_MARK names, then waits until a signal comes and
// fails with EINTR, as a read of a slow medium is cut short. A batch held
// at a moment the test knows: that file under way, the ones before it done.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

bool stalls(int handle) {
  char entry[40];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", handle);
  char path[4096];
  const ssize_t length = ::readlink(entry, path, sizeof path - 1);
  if (length <= 0) return false;
  path[length] = '\0';
  constexpr const char* END = "stalls";
  const std::size_t endLength = std::strlen(END);
  return static_cast<std::size_t>(length) >= endLength &&
         std::strcmp(path + length - endLength, END) == 0;
}

bool stall(int handle, off_t offset) {
  if (offset < 8 || !stalls(handle)) return false;
  if (const char* mark = ::getenv("SORVANE_STALL_MARK"); mark != nullptr) {
    const int file = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(file, "stalled\n", 8);
      ::close(file);
    }
  }
  ::poll(nullptr, 0, -1);  // until a signal
  errno = EINTR;
  return true;
}

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pread(int handle, void* bytes, size_t count, off_t offset) {
  if (stall(handle, offset)) return -1;
  static const auto call = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return call(handle, bytes, count, offset);
}

extern "C" ssize_t pread64(int handle, void* bytes, size_t count, off_t offset) {
  if (stall(handle, offset)) return -1;
  static const auto call = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return call(handle, bytes, count, offset);
}

extern "C" ssize_t read(int handle, void* bytes, size_t count) {
  const off_t offset = ::lseek(handle, 0, SEEK_CUR);
  if (offset >= 0 && stall(handle, offset)) return -1;
  static const auto call = next<ssize_t (*)(int, void*, size_t)>("read");
  return call(handle, bytes, count);
}
