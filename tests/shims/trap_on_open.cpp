// Preloaded into the program by the tests: a breakpoint instruction where the
// program opens a file named "breakpoint", so that it meets a real SIGTRAP,
// raised by the processor rather than sent, at a moment the test chooses.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstring>

namespace {

bool isBreakpoint(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash == nullptr ? path : slash + 1, "breakpoint") == 0;
}

void breakHere() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#elif defined(__aarch64__)
  __asm__ volatile("brk #0");
#else
#error "no breakpoint instruction known for this processor"
#endif
}

using OpenCall = int (*)(const char*, int, ...);

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if (isBreakpoint(path)) breakHere();
  static const auto next = reinterpret_cast<OpenCall>(dlsym(RTLD_NEXT, "open"));
  return next(path, flags, mode);
}
