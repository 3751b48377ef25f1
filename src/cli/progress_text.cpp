/*
 * Turns one reading of bytes done, total and elapsed time into the text of the progress line, in
 * whole-number arithmetic and with no state kept between calls. progressText works out the speed
 * first, because both the rate and the time left are taken from it, and then leaves early for a
 * total below zero. Amounts and speed go through byteCountText, the time left through
 * durationText.
 */
#include "cli/progress_text.h"

#include <array>
#include <limits>
#include <string_view>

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

std::string progressText(const ProgressReading& reading) {
  const std::int64_t milliseconds = reading.elapsed.count();
  // Zero elapsed time must be kept out of the divisions below.
  const bool speedKnown = milliseconds > 0 && reading.done > 0;
  // Bytes a second, in whole bytes: the ratio of two exact counts.
  const std::int64_t speed = speedKnown ? reading.done / milliseconds * 1000 +
                                              reading.done % milliseconds * 1000 / milliseconds
                                        : 0;
  // A known speed can still round down to 0 (1 byte in 2000 ms) and is then shown as unknown.
  const std::string speedText = speed > 0 ? byteCountText(speed) + "/s" : "-- B/s";
  if (reading.total < 0) return byteCountText(reading.done) + ", " + speedText;

  std::int64_t percent = 100;
  // A total of 0 keeps the 100 set above and never becomes a divisor.
  if (reading.done < reading.total) {
    percent = reading.total <= std::numeric_limits<std::int64_t>::max() / 100
                  ? reading.done * 100 / reading.total
                  : reading.done / (reading.total / 100);
  }
  std::string text = percent < 10 ? "  " : percent < 100 ? " " : "";
  text += std::to_string(percent) + "% " + byteCountText(reading.done) + " of " +
          byteCountText(reading.total) + ", " + speedText;
  if (reading.done >= reading.total) return text;
  const std::int64_t left = reading.total - reading.done;
  // Rounded up, so that "0:00" never stands while bytes remain: 924 MiB at 100 MiB/s give 9 and a
  // rest, shown as 0:10.
  text += speed > 0 ? ", " + durationText(left / speed + (left % speed != 0 ? 1 : 0)) + " left"
                    : ", --:-- left";
  return text;
}

}  // namespace sorvane
