/*
 * Keeps thread ids in a fixed array of atomic slots, where 0 marks a free one. Entering claims the
 * first free slot by compare-and-swap, leaving swaps the caller's id back to 0, and the walk skips
 * zeros, so no lock is involved.
 */
#include "io/run_threads.h"

#include <unistd.h>

#include <array>
#include <atomic>

namespace sorvane {
namespace {

std::array<std::atomic<pid_t>, RUN_THREAD_LIMIT> runThreads{};
static_assert(std::atomic<pid_t>::is_always_lock_free, "the list is read in signal handlers");

}  // namespace

bool enterRunThread() {
  const pid_t self = ::gettid();
  for (std::atomic<pid_t>& slot : runThreads) {
    // A failed exchange overwrites its expected value with what the slot held, so 0 is set afresh
    // for each slot.
    pid_t none = 0;
    if (slot.compare_exchange_strong(none, self)) return true;
  }
  return false;
}

void leaveRunThread() {
  const pid_t self = ::gettid();
  for (std::atomic<pid_t>& slot : runThreads) {
    pid_t mine = self;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

void forEachRunThread(void (*visit)(pid_t thread, void* context), void* context) {
  for (const std::atomic<pid_t>& slot : runThreads) {
    if (const pid_t thread = slot.load(); thread != 0) visit(thread, context);
  }
}

}  // namespace sorvane
