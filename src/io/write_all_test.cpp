#include "io/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace sorvane {
namespace {

using namespace std::chrono_literals;

// One page of a pipe: the room a full pipe has once one page is read.
constexpr std::size_t ROOM = 4096;

// A pipe nearly full: `room` bytes, a whole page, can go before a write of
// whole pages blocks.
struct NearlyFullPipe {
  int ends[2] = {-1, -1};
  std::size_t filled = 0;

  explicit NearlyFullPipe(std::size_t room) {
    EXPECT_EQ(::pipe(ends), 0);
    const int flags = ::fcntl(ends[1], F_GETFL);
    ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(room + 1, 'f');
    for (;;) {
      const ssize_t written = ::write(ends[1], block.data(), block.size());
      if (written < 0) break;
      filled += static_cast<std::size_t>(written);
    }
    // Gives `room` back, then writes block again.
    std::string taken(room, '\0');
    EXPECT_EQ(::read(ends[0], taken.data(), room), static_cast<ssize_t>(room));
    filled -= room;
    ::fcntl(ends[1], F_SETFL, flags);
  }
  ~NearlyFullPipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  // Reads everything that was written: the fill first, then `size` bytes.
  std::string drain(std::size_t size) {
    std::string bytes(filled + size, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t count = ::read(ends[0], bytes.data() + got, bytes.size() - got);
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
    }
    return bytes.substr(filled, got - filled);
  }
};

// Whether the thread `task` of this process sleeps in a write.
bool blockedInWrite(pid_t task) {
  std::ifstream call("/proc/self/task/" + std::to_string(task) + "/syscall");
  int number = -1;
  return call >> number && number == SYS_write;
}

void onSignal(int) {}

bool runEnds() {
  return true;
}

// A write blocked in a full pipe, with part of its bytes taken, is cut
// short by a signal: with a rule that says the run ends, the rest is given
// up (EINTR, the part that went counted); without, it is written once the
// reader takes it.
TEST(WriteAll, ARunThatEndsGivesUpAnInterruptedWriteElseItIsFinished) {
  struct sigaction action {};
  action.sa_handler = onSignal;  // no SA_RESTART, as the faces install theirs
  struct sigaction before {};
  ::sigaction(SIGUSR1, &action, &before);
  const std::string bytes(ROOM * 16, 'b');

  for (const bool ends : {true, false}) {
    SCOPED_TRACE(ends ? "the run ends" : "the run goes on");
    NearlyFullPipe pipe(ROOM);
    WriteOutcome outcome;
    std::atomic<pid_t> writer = 0;
    std::thread writing([&] {
      writer = ::gettid();
      outcome = writeAll(pipe.ends[1], bytes, ends ? runEnds : nullptr);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((writer == 0 || !blockedInWrite(writer)) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(blockedInWrite(writer));
    ::pthread_kill(writing.native_handle(), SIGUSR1);
    if (ends) {
      writing.join();
      EXPECT_EQ(outcome.error, EINTR);
      EXPECT_EQ(outcome.written, ROOM);
      ::close(pipe.ends[1]);
      pipe.ends[1] = -1;
      EXPECT_EQ(pipe.drain(bytes.size()), bytes.substr(0, ROOM));
    } else {
      const std::string read = pipe.drain(bytes.size());
      writing.join();
      EXPECT_EQ(outcome.error, 0);
      EXPECT_EQ(outcome.written, bytes.size());
      EXPECT_EQ(read, bytes);
    }
  }
  ::sigaction(SIGUSR1, &before, nullptr);
}

// A write that fails stops with its error, the bytes that went counted.
TEST(WriteAll, AFailedWriteTellsItsErrorAndWhatWent) {
  NearlyFullPipe pipe(ROOM);
  ::fcntl(pipe.ends[1], F_SETFL, ::fcntl(pipe.ends[1], F_GETFL) | O_NONBLOCK);
  const WriteOutcome outcome = writeAll(pipe.ends[1], std::string(2 * ROOM, 'x'));
  EXPECT_EQ(outcome.error, EAGAIN);
  EXPECT_EQ(outcome.written, ROOM);

  ::close(pipe.ends[0]);
  pipe.ends[0] = -1;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ::sigaction(SIGPIPE, &ignore, &before);
  const WriteOutcome gone = writeAll(pipe.ends[1], "x");
  EXPECT_EQ(gone.error, EPIPE);
  EXPECT_EQ(gone.written, 0u);
  ::sigaction(SIGPIPE, &before, nullptr);
}

// The rule of the run: none at first, then the one set, until taken away.
TEST(WriteAll, TheInterruptionCheckIsTheOneSet) {
  EXPECT_FALSE(interruptionEnds());
  setInterruptionCheck(runEnds);
  EXPECT_TRUE(interruptionEnds());
  setInterruptionCheck(nullptr);
  EXPECT_FALSE(interruptionEnds());
}

}  // namespace
}  // namespace sorvane
