// The command form's progress line on standard error: shown only when
// standard error is a terminal and not asked to be quiet, redrawn at most
// ten times a second, and ended with its final "100%" and a line end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sorvane {

struct ProgressMeter {
  bool shown = false;      // false: every call below does nothing
  std::int64_t total = 0;  // or UNKNOWN_TOTAL
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point lastDrawn{};
  bool drawn = false;     // a line stands on the terminal, not yet ended
  std::size_t width = 0;  // the length of the line drawn last
};

// The least time between two drawings.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// A meter for `total` body bytes (UNKNOWN_TOTAL for a stream); shown when
// `wanted` and standard error is a terminal. The clock starts now.
ProgressMeter startProgressMeter(bool wanted, std::int64_t total);

// Draws `done` when the last drawing is old enough.
void updateProgressMeter(ProgressMeter& meter, std::int64_t done);

// Draws the end: `done` as the total, so "100%", and the line end.
void finishProgressMeter(ProgressMeter& meter, std::int64_t done);

// Ends a line drawn and left unfinished, before a message about a failure
// or at an interruption. Safe in the end sequence: one write, no allocation.
void breakProgressLine(ProgressMeter& meter);

}  // namespace sorvane
