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
TEST(KeyList, KeepsTheOrderOfTypingInTheRoomAndPastIt) {
  struct Step {
    std::size_t pushes;
    std::size_t pops;
  };
  const Step steps[] = {{3, 2},        {KEY_ROOM, 10}, {5, 0},   {KEY_ROOM * 3, KEY_ROOM},
                        {1, 1},        {0, 7},         {2, 600}, {KEY_ROOM + 1, 0},
                        {0, KEY_ROOM}, {10, 20}};
  KeyList list;
  std::deque<Key> expected;
  std::size_t next = 0;
  for (const Step& step : steps) {
    for (std::size_t i = 0; i < step.pushes; ++i, ++next) {
      list.push_back(numbered(next));
      expected.push_back(numbered(next));
    }
    for (std::size_t i = 0; i < step.pops && !expected.empty(); ++i) {
      ASSERT_FALSE(list.empty());
      ASSERT_EQ(list.front(), expected.front()) << "after " << next << " keys";
      list.front() = Key{};
      list.pop_front();
      expected.pop_front();
    }
    ASSERT_EQ(list.size(), expected.size());
  }
  while (!expected.empty()) {
    ASSERT_EQ(list.front(), expected.front());
    list.pop_front();
    expected.pop_front();
  }
  EXPECT_TRUE(list.empty());
}

// Within the room the list needs no memory: the overflow is never made.
TEST(KeyList, KeysWithinTheRoomTakeNoMemory) {
  KeyList list;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < KEY_ROOM; ++i) list.push_back(numbered(i));
    while (!list.empty()) list.pop_front();
  }
  EXPECT_FALSE(list.overflow.has_value());
  list.push_back(numbered(1));
  EXPECT_FALSE(list.overflow.has_value());
}

}  // namespace
}  // namespace sorvane
