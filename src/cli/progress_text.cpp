#include "cli/progress_text.h"

#include <array>
#include <limits>
#include <string_view>
#include <vector>

namespace sorvane {
namespace {

constexpr std::int64_t KIB = 1024;

// "m:ss" below an hour, "h:mm:ss" from there.
std::string durationText(std::int64_t seconds) {
  const std::int64_t hours = seconds / 3600;
  const std::int64_t minutes = seconds / 60 % 60;
  const std::int64_t secs = seconds % 60;
  auto twoDigits = [](std::int64_t value) {
    return std::string(value < 10 ? "0" : "") + std::to_string(value);
  };
  // Minutes get a leading zero only behind an hour: 3599 seconds give "59:59", 3600 give
  // "1:00:00".
  if (hours > 0) return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + twoDigits(secs);
  return std::to_string(minutes) + ":" + twoDigits(secs);
}

}  // namespace

std::string byteCountText(std::int64_t bytes) {
  if (bytes < KIB) return std::to_string(bytes) + " B";
  constexpr std::array<std::string_view, 3> UNITS = {"KiB", "MiB", "GiB"};
  std::int64_t unit = KIB;
  std::size_t index = 0;
  // Stops at the last unit however large the count is, so index stays inside UNITS and unit ends
  // at 2^30 at most.
  while (index + 1 < UNITS.size() && bytes >= unit * KIB) {
    unit *= KIB;
    ++index;
  }
  // Whole units and tenths apart, so that no product can overflow.
  const std::int64_t whole = bytes / unit;
  // For 1535 bytes the remainder is 511, and 5110 / 1024 gives 4: "1.4 KiB".
  const std::int64_t tenths = bytes % unit * 10 / unit;
  return std::to_string(whole) + "." + std::to_string(tenths) + " " + std::string(UNITS[index]);
}

namespace {

// Bytes a second, in whole bytes: the ratio of two exact counts; 0 until
// some time has passed with bytes done.
std::int64_t speedOf(const ProgressReading& reading) {
  const std::int64_t milliseconds = reading.elapsed.count();
  if (milliseconds <= 0 || reading.done <= 0) return 0;
  return reading.done / milliseconds * 1000 + reading.done % milliseconds * 1000 / milliseconds;
}

// The percentage rounded down, so that "100%" means every byte.
std::int64_t percentOf(const ProgressReading& reading) {
  if (reading.done >= reading.total) return 100;
  return reading.total <= std::numeric_limits<std::int64_t>::max() / 100
             ? reading.done * 100 / reading.total
             : reading.done / (reading.total / 100);
}

// The forms of the line from the fullest to the shortest: each leaves out
// the least wanted field of the one before.
// A batch's count of files, " 12 of 100 files," (or " 12 files," while the
// total is not known).
std::string filesText(const ProgressReading& reading) {
  if (reading.files < 0) return {};
  if (reading.filesTotal < 0) return " " + std::to_string(reading.files) + " files,";
  return " " + std::to_string(reading.files) + " of " + std::to_string(reading.filesTotal) +
         " files,";
}

std::vector<std::string> progressForms(const ProgressReading& reading) {
  const std::string files = filesText(reading);
  const std::int64_t speed = speedOf(reading);
  const std::string speedText = speed > 0 ? ", " + byteCountText(speed) + "/s" : "";
  const std::string flushing = reading.flushing ? ", flushing to disk" : "";
  if (reading.total < 0) {
    const std::string done = byteCountText(reading.done);
    return {done + speedText + flushing, done + flushing,
            done + (reading.flushing ? " flushing" : ""), done};
  }
  const std::int64_t percent = percentOf(reading);
  std::string head = percent < 10 ? "  " : percent < 100 ? " " : "";
  head += std::to_string(percent) + "%";
  const std::string counts =
      " " + byteCountText(reading.done) + " of " + byteCountText(reading.total);
  std::string left;
  if (speed > 0 && reading.done < reading.total) {
    const std::int64_t rest = reading.total - reading.done;
    left = ", " + durationText(rest / speed + (rest % speed != 0 ? 1 : 0)) + " left";
  }
  std::vector<std::string> forms;
  if (!files.empty()) {
    forms = {head + files + counts + speedText + left + flushing,
             head + files + counts + speedText + flushing, head + files + counts + flushing};
  }
  const std::vector<std::string> plain = {head + counts + speedText + left + flushing,
                                          head + counts + speedText + flushing,
                                          head + counts + flushing,
                                          head + " " + byteCountText(reading.done) + flushing,
                                          head + flushing,
                                          head + (reading.flushing ? " flushing" : ""),
                                          head};
  forms.insert(forms.end(), plain.begin(), plain.end());
  return forms;
}

}  // namespace

std::string progressText(const ProgressReading& reading) {
  return progressForms(reading).front();
}

std::string fitProgressText(const ProgressReading& reading, std::size_t columns) {
  const std::size_t room = columns > 1 ? columns - 1 : 0;
  const std::vector<std::string> forms = progressForms(reading);
  for (const std::string& form : forms) {
    if (form.size() <= room) return form;
  }
  return forms.back().substr(0, room);
}

}  // namespace sorvane
