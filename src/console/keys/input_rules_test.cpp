#include "console/keys/input_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane {
namespace {

using std::chrono::milliseconds;

// The characters of the keys that line input takes from `bytes`, after the
// menu's poll took `polled` (none when empty).
std::vector<int> streamKeys(const std::string& polled, const std::string& bytes) {
  StreamLineEnds ends;
  for (char c : polled) notePolledByte(ends, static_cast<std::uint8_t>(c));
  std::vector<int> keys;
  for (char c : bytes) {
    if (auto key = streamByteKey(ends, static_cast<std::uint8_t>(c))) {
      EXPECT_TRUE(key->fromStream);
      keys.push_back(key->character);
    }
  }
  return keys;
}

// A line feed ends an entry, but not when it completes a carriage return or
// the line of the menu's key.
TEST(StreamByteKey, TakesEachLineEndOnce) {
  struct Case {
    const char* name;
    std::string polled;
    std::string bytes;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"a Unix line end", "", "ab\n", {'a', 'b', 13}},
      {"a CR LF", "", "ab\r\n", {'a', 'b', 13}},
      {"a lone carriage return", "", "a\rb", {'a', 13, 'b'}},
      {"two line feeds: an empty entry", "", "a\n\n", {'a', 13, 13}},
      {"CR LF LF: an empty entry after it", "", "a\r\n\n", {'a', 13, 13}},
      {"the menu key's line end", "1", "\nab\n", {'a', 'b', 13}},
      {"the menu key's line end as CR LF", "1", "\r\nx\n", {13, 'x', 13}},
      {"a zero byte", "", std::string("a\0b", 3), {'a', 254, 'b'}},
      {"a byte above 127 as it is", "", "\x82\xff", {0x82, 0xff}},
      {"a line feed first, nothing before it", "", "\n", {13}},
  };
  for (const Case& c : cases) EXPECT_EQ(streamKeys(c.polled, c.bytes), c.keys) << c.name;
}

TEST(TickWait, CountsTicksAndTheirDeadline) {
  struct Case {
    int seconds;
    int ticks;
  };
  const Case counts[] = {{1, 18},  {2, 36},   {3, 55},          {5, 91},
                         {8, 146}, {10, 182}, {131071, 2385492}};
  for (const Case& c : counts) EXPECT_EQ(waitTickCount(c.seconds), c.ticks) << c.seconds;

  for (std::int32_t limited : {1, 60, 131071}) EXPECT_TRUE(tickWaitLimited(limited)) << limited;
  for (std::int32_t unlimited : {0, -1, 131072, 2147483647})
    EXPECT_FALSE(tickWaitLimited(unlimited)) << unlimited;

  const double tick = 1 / TIMER_TICK_RATE;
  // At the start, in the middle of a tick and just before the next: the
  // count runs from the tick begun last.
  EXPECT_DOUBLE_EQ(tickDeadlineSeconds(0, 1), 18 * tick);
  EXPECT_DOUBLE_EQ(tickDeadlineSeconds(2.5 * tick, 1), 20 * tick);
  EXPECT_DOUBLE_EQ(tickDeadlineSeconds(2.999 * tick, 3), 57 * tick);
  EXPECT_DOUBLE_EQ(tickDeadlineSeconds(3 * tick, 3), 58 * tick);
}

TEST(EscapeWait, RoundsPastTheTimeoutAndShortensWaits) {
  struct Case {
    int timeout;
    int idle;
    int left;
  };
  const Case cases[] = {{50, 0, 51}, {50, 49, 2}, {50, 50, 0}, {50, 80, 0}, {500, 120, 381}};
  for (const Case& c : cases) {
    EXPECT_EQ(escapeWaitLeft(milliseconds{c.timeout}, milliseconds{c.idle}), milliseconds{c.left})
        << c.timeout << " " << c.idle;
  }
  EXPECT_EQ(shorterWait(NO_LIMIT, NO_LIMIT), NO_LIMIT);
  EXPECT_EQ(shorterWait(NO_LIMIT, milliseconds{7}), milliseconds{7});
  EXPECT_EQ(shorterWait(milliseconds{7}, NO_LIMIT), milliseconds{7});
  EXPECT_EQ(shorterWait(milliseconds{0}, milliseconds{7}), milliseconds{0});
  EXPECT_EQ(shorterWait(milliseconds{9}, milliseconds{7}), milliseconds{7});
}

}  // namespace
}  // namespace sorvane
