// Throughput of the body transform: the block form against one call per byte,
// on 1 MiB buffers, for short, odd, medium and the longest keys.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/cipher.h"

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;

// A key of `length` bytes (a password of length - 1 bytes).
sorvane::CipherKey keyOfLength(std::int64_t length) {
  std::string password;
  for (std::int64_t i = 1; i < length; ++i) password.push_back(static_cast<char>('!' + i % 90));
  return sorvane::deriveCipherKey(password);
}

std::vector<std::uint8_t> bufferOfBytes() {
  std::vector<std::uint8_t> buffer(BUFFER_SIZE);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131);
  return buffer;
}

void BM_TransformBlock(benchmark::State& state) {
  sorvane::CipherStream stream = sorvane::makeCipherStream(keyOfLength(state.range(0)));
  std::vector<std::uint8_t> buffer = bufferOfBytes();
  for (auto _ : state) {
    sorvane::transformBlock(stream, buffer);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BUFFER_SIZE));
}

void BM_TransformByteLoop(benchmark::State& state) {
  sorvane::CipherStream stream = sorvane::makeCipherStream(keyOfLength(state.range(0)));
  std::vector<std::uint8_t> buffer = bufferOfBytes();
  for (auto _ : state) {
    for (std::uint8_t& byte : buffer) byte = sorvane::transformByte(stream, byte);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(BUFFER_SIZE));
}

BENCHMARK(BM_TransformBlock)->Arg(2)->Arg(3)->Arg(17)->Arg(64)->Arg(256);
BENCHMARK(BM_TransformByteLoop)->Arg(2)->Arg(3)->Arg(17)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
