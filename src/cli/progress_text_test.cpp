#include "cli/progress_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace sorvane {
namespace {

using std::chrono::milliseconds;
constexpr std::int64_t MIB = std::int64_t{1} << 20;
constexpr std::int64_t GIB = std::int64_t{1} << 30;

TEST(ProgressTextTest, ByteCounts) {
  struct Case {
    std::int64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1535, "1.4 KiB"},  // tenths rounded down
      {1536, "1.5 KiB"},
      {MIB - 1, "1023.9 KiB"},
      {MIB, "1.0 MiB"},
      {378 * MIB + MIB / 4, "378.2 MiB"},
      {GIB, "1.0 GiB"},
      {2048 * GIB, "2048.0 GiB"},  // no larger unit
      {std::numeric_limits<std::int64_t>::max(), "8589934591.9 GiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(byteCountText(c.bytes), c.text) << c.bytes;
}

TEST(ProgressTextTest, Lines) {
  struct Case {
    ProgressReading reading;
    std::string text;
  };
  const Case cases[] = {
      // Nothing measured yet: no speed, no time left.
      {{0, GIB, milliseconds(0)}, "  0% 0 B of 1.0 GiB"},
      {{0, GIB, milliseconds(300)}, "  0% 0 B of 1.0 GiB"},
      {{5, 5, milliseconds(0)}, "100% 5 B of 5 B"},  // a tiny file, done at once
      {{5, 5, milliseconds(100)}, "100% 5 B of 5 B, 50 B/s"},
      // 100 MiB in a second: 9 %, and 9.24 seconds left, shown as 10.
      {{100 * MIB, GIB, milliseconds(1000)}, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s, 0:10 left"},
      {{GIB / 2, GIB, milliseconds(2000)}, " 50% 512.0 MiB of 1.0 GiB, 256.0 MiB/s, 0:02 left"},
      // One byte short of the end is not yet 100 %.
      {{GIB - 1, GIB, milliseconds(4000)}, " 99% 1023.9 MiB of 1.0 GiB, 255.9 MiB/s, 0:01 left"},
      {{GIB, GIB, milliseconds(4000)}, "100% 1.0 GiB of 1.0 GiB, 256.0 MiB/s"},
      {{0, 0, milliseconds(0)}, "100% 0 B of 0 B"},
      // Slow: minutes and hours.
      {{1000, 1000 + 3600 * 100, milliseconds(10000)},
       "  0% 1000 B of 352.5 KiB, 100 B/s, 1:00:00 left"},
      {{MIB, 200 * MIB, milliseconds(1000)}, "  0% 1.0 MiB of 200.0 MiB, 1.0 MiB/s, 3:19 left"},
      // A stream of unknown length: bytes and speed only.
      {{3 * MIB, UNKNOWN_TOTAL, milliseconds(1500)}, "3.0 MiB, 2.0 MiB/s"},
      {{0, UNKNOWN_TOTAL, milliseconds(0)}, "0 B"},
      // Done, and waiting for the disk.
      {{GIB, GIB, milliseconds(4000), true},
       "100% 1.0 GiB of 1.0 GiB, 256.0 MiB/s, flushing to disk"},
      {{5, 5, milliseconds(0), true}, "100% 5 B of 5 B, flushing to disk"},
      // Totals past what a product of percent and bytes could hold.
      {{std::numeric_limits<std::int64_t>::max() / 2, std::numeric_limits<std::int64_t>::max(),
        milliseconds(0)},
       " 50% 4294967295.9 GiB of 8589934591.9 GiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressText(c.reading), c.text)
        << c.reading.done << " of " << c.reading.total << " in " << c.reading.elapsed.count();
  }
}

// At each width the line is shorter than the terminal by a column, so it
// never wraps: fields go, least wanted first, and the percentage is cut only
// where nothing else is left.
TEST(ProgressTextTest, FitsTheTerminalWidth) {
  struct Case {
    ProgressReading reading;
    std::size_t columns;
    std::string text;
  };
  const ProgressReading running{100 * MIB, GIB, milliseconds(1000)};
  const ProgressReading stream{3 * MIB, UNKNOWN_TOTAL, milliseconds(1500)};
  const ProgressReading flushing{GIB, GIB, milliseconds(4000), true};
  const Case cases[] = {
      {running, 80, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s, 0:10 left"},
      {running, 50, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s, 0:10 left"},
      {running, 49, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s"},
      {running, 40, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s"},
      {running, 39, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s"},
      {running, 38, "  9% 100.0 MiB of 1.0 GiB"},
      {running, 26, "  9% 100.0 MiB of 1.0 GiB"},
      {running, 25, "  9% 100.0 MiB"},
      {running, 20, "  9% 100.0 MiB"},
      {running, 15, "  9% 100.0 MiB"},
      {running, 14, "  9%"},
      {running, 5, "  9%"},
      {running, 4, "  9"},
      {running, 1, ""},
      {running, 0, ""},
      {stream, 80, "3.0 MiB, 2.0 MiB/s"},
      {stream, 20, "3.0 MiB, 2.0 MiB/s"},
      {stream, 19, "3.0 MiB, 2.0 MiB/s"},
      {stream, 18, "3.0 MiB"},
      {flushing, 80, "100% 1.0 GiB of 1.0 GiB, 256.0 MiB/s, flushing to disk"},
      {flushing, 42, "100% 1.0 GiB of 1.0 GiB, flushing to disk"},
      {flushing, 40, "100% 1.0 GiB, flushing to disk"},
      {flushing, 20, "100% flushing"},
      {flushing, 13, "100%"},
  };
  for (const Case& c : cases) {
    const std::string text = fitProgressText(c.reading, c.columns);
    EXPECT_EQ(text, c.text) << c.columns << " columns";
    EXPECT_LT(text.size(), std::max<std::size_t>(c.columns, 1)) << c.columns << " columns";
  }
}

// A batch's line counts its files first; they go before the time left and
// the speed do not.
TEST(ProgressTextTest, BatchLinesCountFiles) {
  struct Case {
    ProgressReading reading;
    std::size_t columns;
    std::string text;
  };
  ProgressReading batch{100 * MIB, GIB, milliseconds(1000)};
  batch.files = 12;
  batch.filesTotal = 100;
  ProgressReading counting = batch;
  counting.filesTotal = UNKNOWN_TOTAL;
  const Case cases[] = {
      {batch, 80, "  9% 12 of 100 files, 100.0 MiB of 1.0 GiB, 100.0 MiB/s, 0:10 left"},
      {batch, 66, "  9% 12 of 100 files, 100.0 MiB of 1.0 GiB, 100.0 MiB/s"},
      {batch, 50, "  9% 12 of 100 files, 100.0 MiB of 1.0 GiB"},
      {batch, 40, "  9% 100.0 MiB of 1.0 GiB, 100.0 MiB/s"},
      {counting, 80, "  9% 12 files, 100.0 MiB of 1.0 GiB, 100.0 MiB/s, 0:10 left"},
  };
  for (const Case& c : cases) {
    const std::string text = fitProgressText(c.reading, c.columns);
    EXPECT_EQ(text, c.text) << c.columns << " columns";
    EXPECT_LT(text.size(), std::max<std::size_t>(c.columns, 1)) << c.columns << " columns";
  }
}

}  // namespace
}  // namespace sorvane
