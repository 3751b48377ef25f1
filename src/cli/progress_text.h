// The text of the command form's progress line. Pure: the caller reads the
// clock and writes the line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane {

// The total of a stream whose length is not known before its end.
inline constexpr std::int64_t UNKNOWN_TOTAL = -1;

struct ProgressReading {
  std::int64_t done = 0;
  std::int64_t total = UNKNOWN_TOTAL;  // or 0 and more
  std::chrono::milliseconds elapsed{0};
  bool flushing = false;  // the bytes are done, and wait for the disk
  // A batch: the files done of the files to do (the total, UNKNOWN_TOTAL
  // while it is not known); no count for a single file.
  std::int64_t files = UNKNOWN_TOTAL;
  std::int64_t filesTotal = UNKNOWN_TOTAL;
};

// "  37% 378.2 MiB of 1.0 GiB, 190.5 MiB/s, 0:03 left" for a known total;
// "378.2 MiB, 190.5 MiB/s" for a stream; ", flushing to disk" at the end
// while the output waits for the disk; a batch's begins with its files,
// "  37% 12 of 100 files, 378.2 MiB of ...". The speed and the time left are left
// out until some time has passed with bytes done. The percentage is rounded
// down, so that "100%" means every byte.
std::string progressText(const ProgressReading& reading);

// The line for a terminal `columns` wide: shorter than that by one column,
// so that it never wraps, with the least wanted fields left out (the time
// left, then the speed, then the total, then the bytes done) and cut only
// when even the percentage does not fit.
std::string fitProgressText(const ProgressReading& reading, std::size_t columns);

// A byte count as "512 B", "1.5 KiB", "378.2 MiB" or "12.0 GiB" (tenths
// rounded down; GiB is the largest unit).
std::string byteCountText(std::int64_t bytes);

}  // namespace sorvane
