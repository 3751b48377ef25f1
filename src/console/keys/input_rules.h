// The console's rules of key input that need no terminal and no clock: the
// line ends of a redirected input, the timed wait's ticks, the wait for a
// held-back Esc.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "console/keys/key_decoder.h"

namespace sorvane {

// A wait with no time limit.
inline constexpr std::chrono::milliseconds NO_LIMIT{-1};

// What the line-end rule of a redirected input keeps of the bytes taken.
struct StreamLineEnds {
  int previousByte = -1;             // the last byte taken
  bool previousTakenByPoll = false;  // ... and it was the menu's key
};

// The menu's poll took `byte` of the input.
void notePolledByte(StreamLineEnds& ends, std::uint8_t byte);

// Line input took `byte` of the input: the key it is (fromStream set), a
// zero byte as 254 and a line feed as 13, or none for a line feed that
// completes a carriage return or the menu key's line.
std::optional<Key> streamByteKey(StreamLineEnds& ends, std::uint8_t byte);

// PC timer ticks per second.
inline constexpr double TIMER_TICK_RATE = 1193180.0 / 65536.0;

// Whether a timed wait of `seconds` has a limit (1 to 131071): other values
// wait for a key only.
bool tickWaitLimited(std::int32_t seconds);

// Ticks of a wait of `seconds`: 18 x n plus n / 5 rounded to the nearest.
int waitTickCount(int seconds);

// When a wait of `seconds` begun `elapsed` seconds after the ticks' origin
// ends, in seconds after that origin: whole ticks from the first tick after
// `elapsed`.
double tickDeadlineSeconds(double elapsed, int seconds);

// How long until a held-back Esc resolves, `idle` after the last byte with
// the decoder's `timeout`: a millisecond past it, 0 once it has passed.
std::chrono::milliseconds escapeWaitLeft(std::chrono::milliseconds timeout,
                                         std::chrono::milliseconds idle);

// The shorter of two waits, NO_LIMIT being the longest.
std::chrono::milliseconds shorterWait(std::chrono::milliseconds a, std::chrono::milliseconds b);

}  // namespace sorvane
