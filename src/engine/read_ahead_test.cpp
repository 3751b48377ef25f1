#include "engine/read_ahead.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cipher/cipher.h"
#include "support/memory_file_system.h"

namespace sorvane {
namespace {

constexpr auto BLOCK = static_cast<std::int64_t>(READ_AHEAD_BLOCK);

std::vector<std::uint8_t> someBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// The processors this thread may run on.
int processorCount() {
  cpu_set_t processors;
  CPU_ZERO(&processors);
  if (::sched_getaffinity(0, sizeof processors, &processors) != 0) return 2;
  return CPU_COUNT(&processors);
}

std::size_t pageSize() {
  return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The lengths of the blocks of `total` body bytes written from
// `outputStart`, each ending on the output's multiples of `longest`.
std::vector<std::int64_t> blockLengths(std::int64_t outputStart, std::int64_t total,
                                       std::int64_t longest) {
  std::vector<std::int64_t> lengths;
  for (std::int64_t at = outputStart; at < outputStart + total;) {
    const std::int64_t end = std::min((at / longest + 1) * longest, outputStart + total);
    lengths.push_back(end - at);
    at = end;
  }
  return lengths;
}

// The input is a file in memory: no disk, and the reads' faults chosen.
class ReadAheadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(closeByteFile(input), 0);
    EXPECT_EQ(::sorvane::testing::openMemoryHandles(), 0u) << "a descriptor was left open";
  }

  // Opens a file holding `content` as the input, at `position`, in place of
  // the one before.
  void openInput(const std::vector<std::uint8_t>& content, std::int64_t position) {
    ASSERT_EQ(closeByteFile(input), 0);
    ::sorvane::testing::putMemoryFile(INPUT, std::string(content.begin(), content.end()));
    ASSERT_EQ(::sorvane::openInput(INPUT, input), 0);
    input.position = position;
  }

  // Starts reading `total` body bytes of the input, to be written from
  // `outputPosition`, acting as if the memory `refused` could not be had.
  void startReading(ReadAhead& reading, ReadAheadRefusal refused, std::int64_t total,
                    std::int64_t outputPosition) {
    refuseReadAheadMemory(refused);
    startReadAhead(reading, input, stream, total, outputPosition);
    refuseReadAheadMemory({});
  }

  static constexpr const char* INPUT = "/work/input";
  ::sorvane::testing::MemoryFileSystem files;
  ByteFile input;
  CipherStream stream = makeCipherStream(deriveCipherKey("read ahead"));
};

struct BodyCase {
  std::size_t fileSize;
  std::int64_t start;  // the input's position when the body begins
  std::int64_t total;  // body bytes
};

// What the reading is to act as if it could not have, and the longest block
// it then reads: short of memory it goes on, without a helper (no stack for
// it) the job reading every block itself, and without the buffers in the
// spare one.
struct MemoryCase {
  const char* what;
  ReadAheadRefusal refused;
  std::int64_t longest;
};
constexpr MemoryCase MEMORY_CASES[] = {
    {"all the memory", {}, BLOCK},
    {"no helper stack", {.helperStack = true}, BLOCK},
    {"no buffers", {.buffers = true}, static_cast<std::int64_t>(SPARE_BLOCK)},
    {"neither", {.buffers = true, .helperStack = true}, static_cast<std::int64_t>(SPARE_BLOCK)},
};

// How the system hands the input's bytes over: whole, or a few at a time
// with a read interrupted by a signal on the way, as a busy system may.
struct TransferCase {
  const char* what;
  std::size_t most;  // bytes one read moves at most; 0: all asked
  int interrupted;   // the read that a signal interrupts (EINTR); 0: none
};
constexpr TransferCase TRANSFER_CASES[] = {
    {"whole reads", 0, 0},
    {"reads of 1000 bytes, the third interrupted", 1000, 3},
};

void handOver(const TransferCase& transfer) {
  ::sorvane::testing::limitMemoryTransfers(transfer.most);
  ::sorvane::testing::failMemoryCall(::sorvane::testing::MemoryCall::Read, EINTR,
                                     transfer.interrupted);
}

// Block after block, the bytes, the counts and the positions left behind are
// those of transforming every byte of the body one after another: the
// input's bytes, then zeros past its end. So they are with less memory, and
// with reads that move less than asked.
TEST_F(ReadAheadTest, BlocksAreTheBodyTransformedInOrder) {
  const BodyCase cases[] = {
      {1, 0, 1},
      {static_cast<std::size_t>(BLOCK) + 6, 6, BLOCK},
      {static_cast<std::size_t>(BLOCK) + 1, 0, BLOCK + 1},
      {static_cast<std::size_t>(3 * BLOCK) + 13, 6, 3 * BLOCK + 7},
      {static_cast<std::size_t>(2 * BLOCK) - 100, 0, 3 * BLOCK + 5},  // shorter than the body
  };
  for (const TransferCase& transfer : TRANSFER_CASES) {
    for (const MemoryCase& memory : MEMORY_CASES) {
      for (const BodyCase& body : cases) {
        SCOPED_TRACE(::testing::Message()
                     << transfer.what << ", " << memory.what << ": " << body.fileSize
                     << " bytes from " << body.start << ", " << body.total << " body bytes");
        const std::vector<std::uint8_t> content = someBytes(body.fileSize);
        openInput(content, body.start);
        handOver(transfer);
        stream = makeCipherStream(deriveCipherKey("read ahead"));
        CipherStream expected = stream;

        ReadAhead reading;
        startReading(reading, memory.refused, body.total, body.start);
        EXPECT_EQ(reading.helper.running, memory.longest == BLOCK && !memory.refused.helperStack &&
                                              body.total > BLOCK && processorCount() >= 2);
        std::int64_t done = 0;
        bool allMatch = true;
        while (done < body.total) {
          const ReadBlock block = nextReadBlock(reading);
          ASSERT_EQ(block.readError, 0);
          ASSERT_EQ(block.bytes.size(), block.count);
          // The first block ends where the input's next block boundary lies.
          const std::int64_t boundary =
              (body.start + done) / memory.longest * memory.longest + memory.longest;
          ASSERT_EQ(block.count, static_cast<std::size_t>(
                                     std::min(boundary - body.start - done, body.total - done)));
          const std::int64_t held =
              std::clamp<std::int64_t>(static_cast<std::int64_t>(body.fileSize) - body.start - done,
                                       0, static_cast<std::int64_t>(block.count));
          EXPECT_EQ(block.got, static_cast<std::size_t>(held));
          for (std::size_t i = 0; i < block.count; ++i) {
            const auto at = static_cast<std::size_t>(body.start + done) + i;
            const std::uint8_t plain = at < content.size() ? content[at] : 0;
            const std::uint8_t want = transformByte(expected, plain);
            allMatch = allMatch && block.bytes[i] == want;
          }
          finishReadBlock(reading);
          done += static_cast<std::int64_t>(block.count);
        }
        stopReadAhead(reading);
        EXPECT_TRUE(allMatch);
        EXPECT_EQ(stream.position, expected.position);
        EXPECT_EQ(input.position,
                  std::min(static_cast<std::int64_t>(body.fileSize), body.start + body.total));
      }
    }
  }
}

// Another program cuts the input, or makes it longer, once its first block
// is read: each block read after that holds what the file holds then (zeros
// past its new end), and tells how many of its bytes the file held, by which
// the job knows a cut input. So it is with less memory.
TEST_F(ReadAheadTest, AnInputChangedWhileReadIsReadAsItIsThen) {
  struct ChangeCase {
    const char* what;
    std::int64_t fileSize;
    std::int64_t total;  // body bytes, from byte 6
    std::int64_t after;  // the change comes once a read has passed this byte
    std::int64_t length;
  };
  const ChangeCase cases[] = {
      {"cut within the second block", 3 * BLOCK, 3 * BLOCK - 6, 6, BLOCK + 500},
      {"cut to nothing", 3 * BLOCK, 3 * BLOCK - 6, 6, 0},
      {"cut before the last block", 3 * BLOCK, 3 * BLOCK - 6, 6, 2 * BLOCK},
      {"cut once all is read", 3 * BLOCK, 3 * BLOCK - 6, 3 * BLOCK - 1, 10},
      {"grown past the body", 2 * BLOCK, 3 * BLOCK, 6, 4 * BLOCK},
  };
  for (const MemoryCase& memory : MEMORY_CASES) {
    for (const ChangeCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << memory.what << ": " << c.what);
      const std::vector<std::uint8_t> content = someBytes(static_cast<std::size_t>(c.fileSize));
      openInput(content, 6);
      ::sorvane::testing::cutMemoryFileAfterRead(INPUT, c.after, c.length);
      stream = makeCipherStream(deriveCipherKey("read ahead"));
      CipherStream expected = stream;

      ReadAhead reading;
      startReading(reading, memory.refused, c.total, 0);
      std::int64_t length = c.fileSize;  // the file's length when the block is read
      std::int64_t done = 0;
      bool allMatch = true;
      while (done < c.total) {
        const ReadBlock block = nextReadBlock(reading);
        ASSERT_EQ(block.readError, 0);
        ASSERT_EQ(block.bytes.size(), block.count);
        const std::int64_t at = 6 + done;
        const std::int64_t held =
            std::clamp<std::int64_t>(length - at, 0, static_cast<std::int64_t>(block.count));
        EXPECT_EQ(block.got, static_cast<std::size_t>(held)) << "from byte " << at;
        const std::int64_t present = std::min(length, c.fileSize);
        for (std::size_t i = 0; i < block.count; ++i) {
          const std::int64_t place = at + static_cast<std::int64_t>(i);
          const std::uint8_t plain = place < present ? content[static_cast<std::size_t>(place)] : 0;
          allMatch = allMatch && block.bytes[i] == transformByte(expected, plain);
        }
        if (at + held > c.after) length = c.length;
        finishReadBlock(reading);
        done += static_cast<std::int64_t>(block.count);
      }
      stopReadAhead(reading);
      EXPECT_TRUE(allMatch);
      EXPECT_EQ(stream.position, expected.position);
    }
  }
}

// A body of no bytes or fewer (a file shorter than the header) gives no
// block and moves nothing.
TEST_F(ReadAheadTest, NoBodyReadsNothing) {
  openInput(someBytes(4), 6);
  for (const std::int64_t total : {std::int64_t{0}, std::int64_t{-2}}) {
    ReadAhead reading;
    startReadAhead(reading, input, stream, total, 0);
    stopReadAhead(reading);
    EXPECT_EQ(input.position, 6);
    EXPECT_EQ(stream.position, std::size_t{1});
  }
}

// Stopped with most of the body unread, the helper ends at once, at most a
// few blocks ahead, and the input and the stream agree on where it stopped.
TEST_F(ReadAheadTest, StoppingEarlyLeavesInputAndStreamInStep) {
  openInput(someBytes(static_cast<std::size_t>(8 * BLOCK)), 0);
  CipherStream expected = stream;
  ReadAhead reading;
  startReadAhead(reading, input, stream, 8 * BLOCK, 0);
  nextReadBlock(reading);
  finishReadBlock(reading);
  stopReadAhead(reading);
  EXPECT_GE(input.position, BLOCK);
  EXPECT_LE(input.position, static_cast<std::int64_t>(2 + READ_AHEAD_SLOTS) * BLOCK);
  std::vector<std::uint8_t> skipped(static_cast<std::size_t>(input.position));
  transformBlock(expected, skipped);
  EXPECT_EQ(stream.position, expected.position);
}

// The blocks end on the output's multiples of the block length, whatever
// the input's position: the encryption's first block is the header's length
// short, the decryption's are whole from the output's first byte. Each
// block's bytes lie in their buffer TRANSFORM_SHIFT past the output's place
// within a page, or without a helper at the input's place, where they were
// read. Short of memory, the spare buffer's blocks end on the output's
// multiples of its length.
TEST_F(ReadAheadTest, BlocksEndOnTheOutputsBoundaries) {
  struct BoundaryCase {
    const char* what;
    std::int64_t inputStart;
    std::int64_t outputStart;
    std::int64_t total;
    std::vector<std::int64_t> lengths;  // with all the memory
  };
  const BoundaryCase cases[] = {
      {"encryption", 0, 6, 3 * BLOCK + 7, {BLOCK - 6, BLOCK, BLOCK, 13}},
      {"encryption, one block", 0, 6, BLOCK - 6, {BLOCK - 6}},
      {"encryption, one byte over", 0, 6, BLOCK - 5, {BLOCK - 6, 1}},
      {"decryption", 6, 0, 2 * BLOCK + 1, {BLOCK, BLOCK, 1}},
      {"decryption, one block", 6, 0, BLOCK, {BLOCK}},
      {"output within a page", 5000, 4095, BLOCK + 2, {BLOCK - 4095, 4097}},
  };
  const std::size_t page = pageSize();
  for (const MemoryCase& memory : MEMORY_CASES) {
    for (const BoundaryCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << memory.what << ": " << c.what);
      const std::vector<std::uint8_t> content =
          someBytes(static_cast<std::size_t>(c.inputStart + c.total));
      openInput(content, c.inputStart);
      stream = makeCipherStream(deriveCipherKey("read ahead"));
      CipherStream expected = stream;
      const std::vector<std::int64_t> lengths =
          memory.longest == BLOCK ? c.lengths
                                  : blockLengths(c.outputStart, c.total, memory.longest);

      ReadAhead reading;
      startReading(reading, memory.refused, c.total, c.outputStart);
      std::vector<std::int64_t> seen;
      std::int64_t done = 0;
      bool allMatch = true;
      while (done < c.total) {
        const ReadBlock block = nextReadBlock(reading);
        ASSERT_EQ(block.readError, 0);
        seen.push_back(static_cast<std::int64_t>(block.count));
        if (memory.longest == BLOCK) {
          const auto outputPlace = static_cast<std::size_t>(c.outputStart + done) % page;
          const auto inputPlace = static_cast<std::size_t>(c.inputStart + done) % page;
          EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.bytes.data()) % page,
                    reading.helper.running ? (outputPlace + TRANSFORM_SHIFT) % page : inputPlace)
              << "block " << seen.size();
        }
        for (std::size_t i = 0; i < block.count; ++i) {
          const std::uint8_t want =
              transformByte(expected, content[static_cast<std::size_t>(c.inputStart + done) + i]);
          allMatch = allMatch && block.bytes[i] == want;
        }
        finishReadBlock(reading);
        done += static_cast<std::int64_t>(block.count);
      }
      stopReadAhead(reading);
      EXPECT_EQ(seen, lengths);
      EXPECT_TRUE(allMatch);
      EXPECT_EQ(stream.position, expected.position);
      EXPECT_EQ(input.position, c.inputStart + c.total);
    }
  }
}

// A read failing at a body byte: the blocks before it are whole, the block
// holding it has the bytes before it, transformed, and the error, and nothing
// after it is read. At the bytes around a block boundary (the last of a
// block, the first and second of the next), at the body's first byte, and a
// page into a block, from an input and output place within a block; in both
// jobs' places of the output, and without the buffers. The input's reads
// fail from that byte on (EIO).
TEST_F(ReadAheadTest, AReadFailingEndsTheBlocksAtThatByte) {
  struct FailureCase {
    const char* what;
    std::int64_t inputStart;
    std::int64_t outputStart;
    std::int64_t failing;  // the body byte (from 0) whose read fails
  };
  const auto page = static_cast<std::int64_t>(pageSize());
  const FailureCase cases[] = {
      {"encryption, first byte", 0, 6, 0},
      {"encryption, last of the first block", 0, 6, BLOCK - 7},
      {"encryption, first of the second block", 0, 6, BLOCK - 6},
      {"encryption, second of the second block", 0, 6, BLOCK - 5},
      {"encryption, a page into the second block", 0, 6, BLOCK - 6 + page},
      {"encryption, first of the third block", 0, 6, 2 * BLOCK - 6},
      {"decryption, last of the first block", 6, 0, BLOCK - 1},
      {"decryption, first of the second block", 6, 0, BLOCK},
      {"decryption, second of the second block", 6, 0, BLOCK + 1},
      {"within a block, a page into the second", 12345, 12345, BLOCK - 12345 + page},
  };
  for (const MemoryCase& memory : MEMORY_CASES) {
    for (const FailureCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << memory.what << ": " << c.what);
      const std::int64_t total = c.failing + 3 * BLOCK;
      const std::vector<std::uint8_t> content =
          someBytes(static_cast<std::size_t>(c.inputStart + total));
      openInput(content, c.inputStart);
      ::sorvane::testing::failMemoryReadsFrom(c.inputStart + c.failing, EIO);
      stream = makeCipherStream(deriveCipherKey("read ahead"));
      CipherStream expected = stream;

      ReadAhead reading;
      startReading(reading, memory.refused, total, c.outputStart);
      std::int64_t done = 0;
      bool allMatch = true;
      for (const std::int64_t length : blockLengths(c.outputStart, total, memory.longest)) {
        const ReadBlock block = nextReadBlock(reading);
        ASSERT_EQ(block.count, static_cast<std::size_t>(length));
        const bool holdsTheFailure = done + length > c.failing;
        const auto good = static_cast<std::size_t>(holdsTheFailure ? c.failing - done : length);
        EXPECT_EQ(block.readError, holdsTheFailure ? EIO : 0);
        EXPECT_EQ(block.got, good);
        ASSERT_EQ(block.bytes.size(), good);
        for (std::size_t i = 0; i < good; ++i) {
          const std::uint8_t want =
              transformByte(expected, content[static_cast<std::size_t>(c.inputStart + done) + i]);
          allMatch = allMatch && block.bytes[i] == want;
        }
        if (holdsTheFailure) break;
        finishReadBlock(reading);
        done += length;
      }
      stopReadAhead(reading);
      EXPECT_TRUE(allMatch);
      EXPECT_EQ(stream.position, expected.position);
      EXPECT_EQ(input.position, c.inputStart + c.failing);
      ::sorvane::testing::failMemoryReadsFrom(-1, 0);
    }
  }
}

// Where the process may run on one processor only, no helper starts: the job
// reads every block itself, with the same blocks, each transformed where it
// was read (in step with the input's page), not copied into a second buffer.
// On two, the helper runs on the one the job's thread did not run on.
TEST_F(ReadAheadTest, OneProcessorReadsWithoutAHelper) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<std::size_t> usable;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && usable.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) usable.push_back(cpu);
  }
  const std::vector<std::uint8_t> content = someBytes(static_cast<std::size_t>(3 * BLOCK));
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > usable.size()) continue;
    SCOPED_TRACE(::testing::Message() << count << " processors");
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(usable[i], &pinned);
    ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
    openInput(content, 0);
    stream = makeCipherStream(deriveCipherKey("read ahead"));
    CipherStream expected = stream;
    ReadAhead reading;
    startReadAhead(reading, input, stream, 3 * BLOCK, 6);
    ASSERT_EQ(::sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(reading.helper.running, count >= 2);
    if (reading.helper.running) {
      // Kept from the job's processor: on the other one of the two. It waits
      // for a free slot until the job is done with its first block.
      cpu_set_t helperSet;
      CPU_ZERO(&helperSet);
      ASSERT_EQ(::pthread_getaffinity_np(reading.helper.thread, sizeof helperSet, &helperSet), 0);
      EXPECT_EQ(CPU_COUNT(&helperSet), 1);
      cpu_set_t within;
      CPU_AND(&within, &helperSet, &pinned);
      EXPECT_EQ(CPU_COUNT(&within), 1);
    }
    std::int64_t done = 0;
    bool allMatch = true;
    while (done < 3 * BLOCK) {
      const ReadBlock block = nextReadBlock(reading);
      ASSERT_EQ(block.readError, 0);
      if (!reading.helper.running) {
        EXPECT_EQ(block.bytes.data(),
                  reading.memory.readBuffer + static_cast<std::size_t>(done) % pageSize());
      }
      for (std::size_t i = 0; i < block.count; ++i) {
        const std::uint8_t want =
            transformByte(expected, content[static_cast<std::size_t>(done) + i]);
        allMatch = allMatch && block.bytes[i] == want;
      }
      finishReadBlock(reading);
      done += static_cast<std::int64_t>(block.count);
    }
    stopReadAhead(reading);
    EXPECT_TRUE(allMatch);
  }
}

// A helper runs on the processors allowed but the job's own; with one
// allowed there is none, and where the job's processor is not among those
// allowed (not known, or just moved) the system places the helper.
TEST(HelperPlaceTest, KeepsTheHelperFromTheJobsProcessor) {
  struct Case {
    const char* what;
    std::vector<int> allowed;
    int current;
    HelperPlace place;
    std::vector<int> others;  // for Others
  };
  const Case cases[] = {
      {"one processor", {3}, 3, HelperPlace::None, {}},
      {"two", {0, 1}, 0, HelperPlace::Others, {1}},
      {"two, on the second", {0, 1}, 1, HelperPlace::Others, {0}},
      {"four, scattered", {2, 5, 9, 14}, 9, HelperPlace::Others, {2, 5, 14}},
      {"the job's processor not allowed", {0, 1}, 4, HelperPlace::Anywhere, {}},
      {"the job's processor not known", {0, 1}, -1, HelperPlace::Anywhere, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (const int cpu : c.allowed) CPU_SET(static_cast<std::size_t>(cpu), &allowed);
    cpu_set_t others;
    const HelperPlace place = placeHelper(allowed, c.current, others);
    EXPECT_EQ(place, c.place);
    if (place != HelperPlace::Others) continue;
    std::vector<int> got;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &others)) got.push_back(static_cast<int>(cpu));
    }
    EXPECT_EQ(got, c.others);
  }
}

}  // namespace
}  // namespace sorvane
