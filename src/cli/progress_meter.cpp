#include "cli/progress_meter.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "cli/progress_text.h"
#include "io/write_all.h"

namespace sorvane {
namespace {

using Clock = std::chrono::steady_clock;

// The width assumed where the terminal tells none.
constexpr std::size_t DEFAULT_COLUMNS = 80;

// The meter's line on standard error, best effort: a meter that cannot be
// shown stops no job.
void writeProgress(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);
}

// The terminal's width now, asked at every drawing, so that a resize takes
// effect at the next one.
std::size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return DEFAULT_COLUMNS;
  return size.ws_col;
}

// Whether `output` is the very terminal standard error is (the controlling
// terminal, /dev/tty, taken for it): the line would be drawn over the output
// itself, decrypted text shown there.
bool sharesTheTerminal(int output) {
  if (output < 0 || ::isatty(output) != 1) return false;
  struct stat written {};
  struct stat error {};
  if (::fstat(output, &written) != 0 || ::fstat(STDERR_FILENO, &error) != 0) return true;
  const bool controlling = major(written.st_rdev) == 5 && minor(written.st_rdev) == 0;
  return controlling || written.st_rdev == error.st_rdev;
}

// The line drawn over the one before, from the line's start; blanks cover
// what a longer line before left, up to the width the line may take.
void draw(ProgressMeter& meter, ProgressReading reading, bool last) {
  reading.files = meter.files;
  reading.filesTotal = meter.filesTotal;
  const std::size_t columns = terminalColumns();
  std::string line = "\r" + fitProgressText(reading, columns);
  const std::size_t width = line.size() - 1;
  const std::size_t cover = std::min(meter.width, columns > 1 ? columns - 1 : 0);
  if (width < cover) line.append(cover - width, ' ');
  if (last) line += '\n';
  writeProgress(line);
  meter.width = width;
  meter.drawn = !last;
  meter.lastDrawn = Clock::now();
}

std::chrono::milliseconds sinceStart(const ProgressMeter& meter) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - meter.start);
}

}  // namespace

ProgressMeter startProgressMeter(bool wanted, std::int64_t total, int output) {
  ProgressMeter meter;
  meter.shown = wanted && ::isatty(STDERR_FILENO) == 1 && !sharesTheTerminal(output);
  meter.total = total;
  meter.start = Clock::now();
  return meter;
}

void updateProgressMeter(ProgressMeter& meter, std::int64_t done) {
  meter.done = done;
  if (!meter.shown) return;
  const Clock::time_point now = Clock::now();
  if (meter.drawn && now - meter.lastDrawn < PROGRESS_INTERVAL) return;
  if (!meter.drawn && meter.width == 0 && now - meter.start < PROGRESS_INTERVAL) return;
  draw(meter, {done, meter.total, sinceStart(meter)}, false);
}

void updateBatchMeter(ProgressMeter& meter, std::int64_t files, std::int64_t done) {
  meter.files = files;
  updateProgressMeter(meter, done);
}

void redrawProgressMeter(ProgressMeter& meter) {
  if (!meter.shown || meter.width == 0) return;
  draw(meter, {meter.done, meter.total, sinceStart(meter)}, false);
}

void finishBatchMeter(ProgressMeter& meter, std::int64_t files, std::int64_t done) {
  meter.files = files;
  meter.done = done;
  if (!meter.shown || meter.width == 0) return;
  draw(meter, {done, meter.total, sinceStart(meter)}, true);
}

void showProgressFlushing(ProgressMeter& meter) {
  if (!meter.shown) return;
  draw(meter, {meter.done, meter.done, sinceStart(meter), true}, false);
}

void finishProgressMeter(ProgressMeter& meter, std::int64_t done) {
  if (!meter.shown) return;
  // Passing done as the total too makes the last reading a complete one.
  draw(meter, {done, done, sinceStart(meter)}, true);
}

void breakProgressLine(ProgressMeter& meter) {
  if (!meter.drawn) return;
  meter.drawn = false;
  writeProgress("\n");
}

}  // namespace sorvane
