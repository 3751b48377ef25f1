#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wipe/wipe.h"

namespace sorvane {
namespace {

constexpr std::uint8_t MARK = 0xA5;
constexpr std::size_t MARKED = 4096;

// Leaves MARKED bytes of MARK in its frame, just below the caller's, and
// tells where they lie.
[[gnu::noinline]] void markStack(std::uintptr_t& where) {
  std::array<std::uint8_t, MARKED> area;
  volatile std::uint8_t* bytes = area.data();
  for (std::size_t i = 0; i < MARKED; ++i) bytes[i] = MARK;
  where = reinterpret_cast<std::uintptr_t>(area.data());
}

// The same from one frame further down, which itself fills its frame: the
// marks lie well below the caller.
[[gnu::noinline]] void markStackDeeper(std::uintptr_t& where) {
  std::array<std::uint8_t, 256> above;
  volatile std::uint8_t* bytes = above.data();
  for (std::size_t i = 0; i < above.size(); ++i) bytes[i] = 0;
  markStack(where);
}

// Bytes of the mark that lie in a run of at least this many: the frames of
// the reading calls themselves land on the area, and a saved address may
// hold the mark's value in a byte or two by chance.
constexpr std::size_t RUN = 8;

// How many of the marked bytes still hold the mark, read through the
// process's memory file (the frame is gone for the language).
std::size_t marksLeft(int memory, std::uintptr_t where) {
  static std::array<std::uint8_t, MARKED> copy;  // not on the stack it reads
  copy.fill(0);
  if (::pread(memory, copy.data(), MARKED, static_cast<off_t>(where)) !=
      static_cast<ssize_t>(MARKED)) {
    return MARKED + 1;
  }
  std::size_t left = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i <= MARKED; ++i) {
    if (i < MARKED && copy[i] == MARK) {
      ++run;
      continue;
    }
    if (run >= RUN) left += run;
    run = 0;
  }
  return left;
}

// The wipe's own frame may keep a few bytes just below the caller that it
// never writes (alignment, a sanitizer's red zones): what lies further down
// is all wiped.
TEST(StackWipe, ClearsWhatReturnedCallsLeftBelowTheCaller) {
  const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) GTEST_SKIP() << "no /proc/self/mem";
  std::uintptr_t where = 0;
  markStackDeeper(where);
  const std::size_t before = marksLeft(memory, where);
  markStackDeeper(where);
  wipeStackBelowCaller();
  const std::size_t after = marksLeft(memory, where);
  ::close(memory);
  // Without the wipe, most of the marks outlive the call.
  EXPECT_GT(before, MARKED / 2);
  EXPECT_LE(before, MARKED);
  EXPECT_EQ(after, 0u);
}

// Under a small stack limit the wipe reaches no lower than the limit less
// its reserve; with room enough it takes its full size.
TEST(StackWipe, StopsShortOfTheStackLimit) {
  struct Case {
    std::uintptr_t frame;
    std::uintptr_t floor;
    std::size_t extent;
  };
  constexpr std::uintptr_t FLOOR = 0x7f0000000000;
  const Case cases[] = {
      {FLOOR + (std::uintptr_t{8} << 20), FLOOR, STACK_WIPE_SIZE},
      {FLOOR + STACK_WIPE_SIZE + STACK_WIPE_RESERVE, FLOOR, STACK_WIPE_SIZE},
      {FLOOR + STACK_WIPE_SIZE + STACK_WIPE_RESERVE - 1, FLOOR, STACK_WIPE_SIZE / 2},
      {FLOOR + (std::uintptr_t{20} << 10), FLOOR, std::size_t{8} << 10},  // a 32 KiB limit
      {FLOOR + (std::uintptr_t{24} << 10), FLOOR, std::size_t{16} << 10},
      {FLOOR + STACK_WIPE_RESERVE + STACK_WIPE_LEAST, FLOOR, STACK_WIPE_LEAST},
      {FLOOR + STACK_WIPE_RESERVE + STACK_WIPE_LEAST - 1, FLOOR, 0},
      {FLOOR + STACK_WIPE_RESERVE, FLOOR, 0},
      {FLOOR + 100, FLOOR, 0},
      {FLOOR, FLOOR, 0},
      {FLOOR - 1, FLOOR, 0},        // below the floor: nothing is known to be there
      {FLOOR, 0, STACK_WIPE_SIZE},  // no floor known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stackWipeExtent(c.frame, c.floor), c.extent) << std::hex << c.frame - c.floor;
  }
}

// The list of live secrets: what is registered is wiped at the ending's call
// and the list emptied; what was unregistered first is left as it is; a
// second registration of one address changes its size only; a full list
// refuses more without losing what it holds.
TEST(LiveSecrets, AnEndingWipesWhatIsRegisteredAndNothingElse) {
  std::array<std::uint8_t, 40> password;
  std::array<std::uint8_t, 24> key;
  std::array<std::uint8_t, 16> gone;
  password.fill(MARK);
  key.fill(MARK);
  gone.fill(MARK);
  ASSERT_EQ(liveSecretCount(), 0u);
  EXPECT_TRUE(registerSecret(password.data(), 8));
  EXPECT_TRUE(registerSecret(password.data(), password.size()));
  EXPECT_TRUE(registerSecret(key.data(), key.size()));
  EXPECT_TRUE(registerSecret(gone.data(), gone.size()));
  EXPECT_TRUE(registerSecret(nullptr, 4));
  EXPECT_EQ(liveSecretCount(), 3u);
  unregisterSecret(gone.data());
  unregisterSecret(gone.data() + 1);  // never registered
  EXPECT_EQ(liveSecretCount(), 2u);

  wipeLiveSecrets();
  EXPECT_EQ(liveSecretCount(), 0u);
  for (std::uint8_t byte : password) EXPECT_EQ(byte, 0);
  for (std::uint8_t byte : key) EXPECT_EQ(byte, 0);
  for (std::uint8_t byte : gone) EXPECT_EQ(byte, MARK);

  std::array<std::uint8_t, LIVE_SECRET_LIMIT + 1> many;
  many.fill(MARK);
  for (std::size_t i = 0; i < LIVE_SECRET_LIMIT; ++i) EXPECT_TRUE(registerSecret(&many[i], 1));
  EXPECT_FALSE(registerSecret(&many[LIVE_SECRET_LIMIT], 1));
  wipeSecret(&many[0], 1);
  EXPECT_EQ(liveSecretCount(), LIVE_SECRET_LIMIT - 1);
  wipeLiveSecrets();
  for (std::size_t i = 0; i < LIVE_SECRET_LIMIT; ++i) EXPECT_EQ(many[i], 0);
  EXPECT_EQ(many[LIVE_SECRET_LIMIT], MARK);
}

TEST(WipeText, LeavesNoByteOfTheTextInItsBuffer) {
  for (std::size_t length : {std::size_t{5}, std::size_t{200}}) {
    std::string secret(length, 'q');
    const char* buffer = secret.data();
    const std::size_t capacity = secret.capacity();
    wipeText(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer);  // wiped in place, not moved elsewhere
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_NE(buffer[i], 'q') << i;
  }
}

// Workers register and wipe their keys at the same time: the list loses
// none and keeps none.
TEST(LiveSecrets, RegistrationsFromManyThreadsAtOnceKeepTheList) {
  const std::size_t before = liveSecretCount();
  constexpr int THREADS = 8;
  std::array<std::array<std::uint8_t, 4>, THREADS> kept{};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &kept] {
      std::array<std::uint8_t, 16> key{};
      for (int round = 0; round < 20000; ++round) {
        key.fill(0x5A);
        ASSERT_TRUE(registerSecret(key.data(), key.size()));
        wipeSecret(key.data(), key.size());
      }
      kept[static_cast<std::size_t>(t)].fill(0x33);
      ASSERT_TRUE(registerSecret(kept[static_cast<std::size_t>(t)].data(), 4));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(liveSecretCount(), before + THREADS);
  for (auto& secret : kept) unregisterSecret(secret.data());
  EXPECT_EQ(liveSecretCount(), before);
}

}  // namespace
}  // namespace sorvane
