// Throughput of the progress texts on a redirected standard output: one text
// per body byte, 2^20 of them a round, from byte 1 (texts growing from 1 to 7
// digits) and from byte 10^9 (10-digit texts). The stream is handed either to
// a sink that drops it, or to one that writes it to /dev/null, so that the
// system calls of the flushing count too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "console/screen/text_screen.h"
#include "jobs/job_texts.h"

namespace {

constexpr std::int64_t TEXTS = std::int64_t{1} << 20;

std::int64_t bytesSunk = 0;
int nullFd = -1;

void dropBytes(std::string& bytes) {
  bytesSunk += static_cast<std::int64_t>(bytes.size());
  bytes.clear();
}

void writeBytesToNull(std::string& bytes) {
  bytesSunk += static_cast<std::int64_t>(bytes.size());
  if (::write(nullFd, bytes.data(), bytes.size()) < 0) bytesSunk = -1;
  bytes.clear();
}

void runProgressTexts(benchmark::State& state, void (*sink)(std::string&)) {
  const std::int64_t first = state.range(0);
  sorvane::TextScreen screen;
  screen.stream.active = true;
  screen.stream.sink = sink;
  bytesSunk = 0;
  for (auto _ : state) {
    sorvane::streamProgressTexts(screen, "   Decrypting byte", first, first + TEXTS - 1,
                                 first + TEXTS - 1);
    benchmark::DoNotOptimize(screen.stream.bytes.data());
  }
  bytesSunk += static_cast<std::int64_t>(screen.stream.bytes.size());
  if (bytesSunk < 0) state.SkipWithError("write to /dev/null failed");
  state.SetItemsProcessed(state.iterations() * TEXTS);
  state.SetBytesProcessed(bytesSunk);
}

void BM_ProgressTextsDropped(benchmark::State& state) {
  runProgressTexts(state, dropBytes);
}

void BM_ProgressTextsWritten(benchmark::State& state) {
  nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nullFd < 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  runProgressTexts(state, writeBytesToNull);
  ::close(nullFd);
}

BENCHMARK(BM_ProgressTextsDropped)->Arg(1)->Arg(1'000'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgressTextsWritten)->Arg(1)->Arg(1'000'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
