// Preloaded into the program by the tests: pthread_create makes as many
// threads as SORVANE_THREADS_ALLOWED says, then refuses each one with
// EAGAIN, as a limit on processes or threads refuses them.
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>

namespace {

std::atomic<long> made{0};

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  const char* allowed = ::getenv("SORVANE_THREADS_ALLOWED");
  if (allowed != nullptr && made.fetch_add(1) >= ::atol(allowed)) return EAGAIN;
  return real(thread, attributes, start, argument);
}
