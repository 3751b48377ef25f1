// The command form's progress line on standard error: shown only when
// standard error is a terminal that the output is not (the line would
// overwrite the output) and not asked to be quiet, fitted to the terminal's
// width at each drawing, redrawn at most ten times a second, and ended with
// its final "100%" and a line end.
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
  std::int64_t done = 0;  // the bytes done at the last update
  // A batch's files: done, and the total (UNKNOWN_TOTAL: no count shown).
  std::int64_t files = -1;
  std::int64_t filesTotal = -1;
};

// The least time between two drawings.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};

// A meter for `total` body bytes (UNKNOWN_TOTAL for a stream) written to
// the descriptor `output`; shown when `wanted`, standard error is a terminal
// and `output` is not that terminal. The clock starts now.
ProgressMeter startProgressMeter(bool wanted, std::int64_t total, int output);

// Draws `done` when the last drawing is old enough.
void updateProgressMeter(ProgressMeter& meter, std::int64_t done);

// A batch's meter: `files` done of `filesTotal` (UNKNOWN_TOTAL while not
// known) and `done` bytes, drawn as updateProgressMeter draws.
void updateBatchMeter(ProgressMeter& meter, std::int64_t files, std::int64_t done);

// A batch's last line, once one was drawn: what it did, and the line end.
void finishBatchMeter(ProgressMeter& meter, std::int64_t files, std::int64_t done);

// Draws the line again at once, after a line written above it.
void redrawProgressMeter(ProgressMeter& meter);

// Draws that the bytes are all done and wait for the disk, until the end is
// drawn.
void showProgressFlushing(ProgressMeter& meter);

// Draws the end: `done` as the total, so "100%", and the line end.
void finishProgressMeter(ProgressMeter& meter, std::int64_t done);

// Ends a line drawn and left unfinished, before a message about a failure
// or at an interruption. Safe in the end sequence: one write, no allocation.
void breakProgressLine(ProgressMeter& meter);

}  // namespace sorvane
