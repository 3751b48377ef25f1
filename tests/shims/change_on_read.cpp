// Preloaded into the program by the tests: the first read of a file whose
// name ends in "grows" appends bytes to it, and of one whose name ends in
// "shrinks" cuts it to half its length, before the read itself; another
// program changing a file under a run, at a moment the test knows to be
// after the run took the file's length.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> changed{false};

bool endsWith(const char* text, const char* end) {
  const std::size_t length = std::strlen(text);
  const std::size_t endLength = std::strlen(end);
  return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

void changeOnce(int handle) {
  if (changed.load()) return;
  char entry[40];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", handle);
  char path[4096];
  const ssize_t length = ::readlink(entry, path, sizeof path - 1);
  if (length <= 0) return;
  path[length] = '\0';
  const bool grows = endsWith(path, "grows");
  if (!grows && !endsWith(path, "shrinks")) return;
  if (changed.exchange(true)) return;
  const int writer = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (writer < 0) return;
  if (grows) {
    static const char more[4096] = {'+'};
    [[maybe_unused]] const ssize_t written = ::write(writer, more, sizeof more);
  } else {
    struct stat info {};
    if (::fstat(writer, &info) == 0) {
      [[maybe_unused]] const int cut = ::ftruncate(writer, info.st_size / 2);
    }
  }
  ::close(writer);
}

template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int handle, void* bytes, size_t count) {
  changeOnce(handle);
  static const auto call = next<ssize_t (*)(int, void*, size_t)>("read");
  return call(handle, bytes, count);
}

extern "C" ssize_t pread(int handle, void* bytes, size_t count, off_t offset) {
  changeOnce(handle);
  static const auto call = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return call(handle, bytes, count, offset);
}

extern "C" ssize_t pread64(int handle, void* bytes, size_t count, off_t offset) {
  changeOnce(handle);
  static const auto call = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return call(handle, bytes, count, offset);
}
