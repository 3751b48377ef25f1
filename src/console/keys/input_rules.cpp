/*
 * Turns redirected bytes into keys and computes wait lengths, with no state but the caller's
 * StreamLineEnds. Bytes must pass through notePolledByte or streamByteKey in input order, because
 * a line feed is judged by the byte before it. The wait functions are plain arithmetic.
 */
#include "console/keys/input_rules.h"

#include <algorithm>
#include <cmath>

#include "console/keys/line_editor.h"

namespace sorvane {

using std::chrono::milliseconds;

void notePolledByte(StreamLineEnds& ends, std::uint8_t byte) {
  ends.previousByte = byte;
  ends.previousTakenByPoll = true;
}

std::optional<Key> streamByteKey(StreamLineEnds& ends, std::uint8_t byte) {
  const bool afterReturn = ends.previousByte == codeOf(KeyCode::Enter);
  const bool afterMenuKey = ends.previousTakenByPoll;
  // Recorded even for a dropped line feed, so in CR LF LF the second one gives 13.
  ends.previousByte = byte;
  ends.previousTakenByPoll = false;
  Key key;
  key.fromStream = true;
  if (byte == codeOf(KeyCode::LineFeed)) {
    // Unix line ends: a line feed ends the entry unless it completes a CR LF
    // or the menu key's line.
    if (afterReturn || afterMenuKey) return std::nullopt;
    key.character = codeOf(KeyCode::Enter);
  } else {
    key.character = byte == 0 ? codeOf(KeyCode::ZeroByte) : byte;
  }
  return key;
}

bool tickWaitLimited(std::int32_t seconds) {
  return seconds >= 1 && seconds < 131072;
}

int waitTickCount(int seconds) {
  // Integer division rounds the fifth: 3 seconds give 54 + 1 = 55.
  return 18 * seconds + (seconds + 2) / 5;
}

double tickDeadlineSeconds(double elapsed, int seconds) {
  // 2.5 ticks floor to 2, so a one-second wait ends at tick 20.
  const double lastTick = std::floor(elapsed * TIMER_TICK_RATE);
  return (lastTick + waitTickCount(seconds)) / TIMER_TICK_RATE;
}

milliseconds escapeWaitLeft(milliseconds timeout, milliseconds idle) {
  const milliseconds left = timeout - idle;
  return left > milliseconds{0} ? left + milliseconds{1} : milliseconds{0};
}

milliseconds shorterWait(milliseconds a, milliseconds b) {
  // Tested first, since std::min would pick a negative, unlimited wait as the shorter.
  if (a < milliseconds{0}) return b;
  if (b < milliseconds{0}) return a;
  return std::min(a, b);
}

}  // namespace sorvane
