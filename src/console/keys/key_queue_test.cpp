#include "console/keys/key_queue.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>

namespace sorvane {
namespace {

Key numbered(std::size_t n) {
  Key key;
  key.character = static_cast<std::uint8_t>(n % 251 + 1);
  key.scanCode = static_cast<std::uint8_t>(n / 251);
  return key;
}

// Runs of pushes and pops around the room's size, the overflow included:
// the keys come out in the order they went in, as from a plain deque.
TEST(KeyQueue, KeepsTheOrderOfTypingInTheRoomAndPastIt) {
  struct Step {
    std::size_t pushes;
    std::size_t pops;
  };
  const Step steps[] = {{3, 2},        {KEY_ROOM, 10}, {5, 0},   {KEY_ROOM * 3, KEY_ROOM},
                        {1, 1},        {0, 7},         {2, 600}, {KEY_ROOM + 1, 0},
                        {0, KEY_ROOM}, {10, 20}};
  KeyQueue queue;
  std::deque<Key> expected;
  std::size_t next = 0;
  for (const Step& step : steps) {
    for (std::size_t i = 0; i < step.pushes; ++i, ++next) {
      queue.push_back(numbered(next));
      expected.push_back(numbered(next));
    }
    for (std::size_t i = 0; i < step.pops && !expected.empty(); ++i) {
      ASSERT_FALSE(queue.empty());
      ASSERT_EQ(queue.front(), expected.front()) << "after " << next << " keys";
      queue.front() = Key{};
      queue.pop_front();
      expected.pop_front();
    }
    ASSERT_EQ(queue.size(), expected.size());
  }
  while (!expected.empty()) {
    ASSERT_EQ(queue.front(), expected.front());
    queue.pop_front();
    expected.pop_front();
  }
  EXPECT_TRUE(queue.empty());
}

// Within the room the queue needs no memory: the overflow is never made.
TEST(KeyQueue, KeysWithinTheRoomTakeNoMemory) {
  KeyQueue queue;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < KEY_ROOM; ++i) queue.push_back(numbered(i));
    while (!queue.empty()) queue.pop_front();
  }
  EXPECT_FALSE(queue.overflow.has_value());
  queue.push_back(numbered(1));
  EXPECT_FALSE(queue.overflow.has_value());
}

}  // namespace
}  // namespace sorvane
