// The threads of a run that a signal must reach: the main thread, the batch
// form's workers and flush crew, and each job's read-ahead helper. Each one
// that may wait in a system call enters itself while it runs and leaves
// before it ends, so that a signal taken on any thread can interrupt every
// other one's wait.
// A fixed table of atomics: entering needs no memory, and the list is read
// in a signal handler.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace sorvane {

// More than a run ever has at once: a main thread, a worker and its helper
// for each of the batch form's jobs (at most 64), and its flush crew (16).
inline constexpr std::size_t RUN_THREAD_LIMIT = 160;

// The calling thread enters the list (false: the list is full, and the
// thread is then not interrupted), and leaves it again.
bool enterRunThread();
void leaveRunThread();

// On the list for as long as it lives, where there was room.
class RunThreadEntry {
 public:
  RunThreadEntry() : entered_(enterRunThread()) {}
  ~RunThreadEntry() {
    if (entered_) leaveRunThread();
  }
  RunThreadEntry(const RunThreadEntry&) = delete;
  RunThreadEntry& operator=(const RunThreadEntry&) = delete;

 private:
  bool entered_;
};

// Calls `visit` with the system's id of each thread on the list. Safe in a
// signal handler and on any thread.
void forEachRunThread(void (*visit)(pid_t thread, void* context), void* context);

}  // namespace sorvane
