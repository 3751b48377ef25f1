/*
 * Keeps one progress line up to date on standard error, drawing each reading over the last.
 * Starting the meter settles whether it is shown at all; updates then draw at most once per
 * PROGRESS_INTERVAL, and finishing draws the closing line. The width and drawn state in the meter
 * link one drawing to the next.
 */
#include "cli/progress_meter.h"

#include <unistd.h>

#include <string>
#include <string_view>

#include "cli/progress_text.h"

namespace sorvane {
namespace {

using Clock = std::chrono::steady_clock;

// What reaches standard error is best effort: a meter that cannot be shown
// stops no job.
void writeError(std::string_view bytes) {
  // A write may take only part of the bytes, so the rest is sent in another; an error drops what
  // is left.
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The line drawn over the one before, from the line's start; blanks cover
// what a longer line before left.
void draw(ProgressMeter& meter, const ProgressReading& reading, bool last) {
  std::string line = "\r" + progressText(reading);
  // The leading carriage return takes no column. After a line of 40, one of 37 gets 3 blanks.
  const std::size_t width = line.size() - 1;
  if (width < meter.width) line.append(meter.width - width, ' ');
  if (last) line += '\n';
  writeError(line);
  meter.width = width;
  meter.drawn = !last;
  meter.lastDrawn = Clock::now();
}

std::chrono::milliseconds sinceStart(const ProgressMeter& meter) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - meter.start);
}

}  // namespace

ProgressMeter startProgressMeter(bool wanted, std::int64_t total) {
  ProgressMeter meter;
  meter.shown = wanted && ::isatty(STDERR_FILENO) == 1;
  meter.total = total;
  meter.start = Clock::now();
  return meter;
}

void updateProgressMeter(ProgressMeter& meter, std::int64_t done) {
  if (!meter.shown) return;
  const Clock::time_point now = Clock::now();
  if (meter.drawn && now - meter.lastDrawn < PROGRESS_INTERVAL) return;
  // A job shorter than the interval draws no running line. After a broken line width is not 0, so
  // the next update draws at once.
  if (!meter.drawn && meter.width == 0 && now - meter.start < PROGRESS_INTERVAL) return;
  draw(meter, {done, meter.total, sinceStart(meter)}, false);
}

void finishProgressMeter(ProgressMeter& meter, std::int64_t done) {
  if (!meter.shown) return;
  // Passing done as the total too makes the last reading a complete one.
  draw(meter, {done, done, sinceStart(meter)}, true);
}

void breakProgressLine(ProgressMeter& meter) {
  if (!meter.drawn) return;
  meter.drawn = false;
  static constexpr char LINE_END = '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &LINE_END, 1);
}

}  // namespace sorvane
