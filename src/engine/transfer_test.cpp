/*
 * Runs transferBody and the header helpers against an in-memory file system, with faults planted
 * at chosen byte offsets, and checks both the reported outcome and the exact bytes that reached
 * the output. The fixture holds the two files and the watch's record: a test opens the files,
 * plants its fault, calls transfer() and compares the output. Expected bodies come from one
 * transformBlock call over the whole text with the same password, so the transfer's block
 * boundaries must leave no trace in the result.
 */
#include "engine/transfer.h"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/header_io.h"
#include "engine/read_ahead.h"
#include "support/memory_file_system.h"
#include "support/some_text.h"

namespace sorvane {
namespace {

using namespace ::sorvane::testing;

constexpr auto BLOCK = static_cast<std::int64_t>(READ_AHEAD_BLOCK);
constexpr std::string_view PASSWORD = "transfer";

// The body as the byte-by-byte road makes it from `plain`.
std::string transformed(const std::string& plain) {
  // A new stream starts where the one in transfer() starts, so the result can only be compared
  // with a body taken from its first byte.
  CipherStream stream = makeCipherStream(deriveCipherKey(PASSWORD));
  std::string bytes = plain;
  transformBlock(stream, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  return bytes;
}

// The watch of the tests: every call in order, and a count after which to
// stop (0: never).
struct Watching {
  // Running totals as the watch was given them, not block sizes.
  std::vector<std::int64_t> done;
  std::int64_t lastTotal = 0;
  std::size_t stopAfter = 0;
};

// The context must point to a Watching. The call is recorded before the count is tested, so with
// stopAfter 1 the first call already answers false (1 < 1).
bool watchBlock(void* context, std::int64_t done, std::int64_t total) {
  auto& watching = *static_cast<Watching*>(context);
  watching.done.push_back(done);
  watching.lastTotal = total;
  return watching.stopAfter == 0 || watching.done.size() < watching.stopAfter;
}

class TransferTest : public ::testing::Test {
 protected:
  // Also runs when an ASSERT ends a test early. The memory refusal is not a member of the fixture,
  // so it is lifted here for the tests that follow.
  void TearDown() override {
    closeByteFile(input);
    closeByteFile(output);
    refuseReadAheadMemory({});
  }

  // A failed ASSERT returns from this helper only, not from the test that called it.
  void openFiles(const std::string& plain) {
    putMemoryFile("/work/in", plain);
    ASSERT_EQ(openInput("/work/in", input), 0);
    ASSERT_EQ(createExclusive("/work/out", 0644, output), 0);
  }

  // Each call makes its own stream, because the key position of one already used for a transfer is
  // not to be relied on.
  TransferOutcome transfer(std::int64_t total) {
    CipherStream stream = makeCipherStream(deriveCipherKey(PASSWORD));
    return transferBody(input, output, stream, total, TransferWatch{watchBlock, &watching});
  }

  MemoryFileSystem memory;
  ByteFile input;
  ByteFile output;
  Watching watching;
};

// The memory the reading may have, as the read-ahead's own tests name it:
// the failing byte is the same with a helper, without one, and in the spare
// buffer's shorter blocks.
struct Means {
  const char* what;
  ReadAheadRefusal refused;
};
constexpr Means MEANS[] = {
    {"helper", {}},
    {"no helper", {.helperStack = true}},
    {"spare buffer", {.buffers = true}},
};

// Cut: the input is cut to `at` bytes once its first read is done; Short:
// it holds `at` bytes from the start, fewer than the total.
enum class Fault : std::uint8_t { None, ShortWrite, FullMedium, WriteError, ReadError, Cut, Short };

struct FaultCase {
  const char* name;
  std::size_t size;  // the input's bytes
  Fault fault;
  std::int64_t at;  // the byte offset the fault stands at (a cut: the new length)
  // Counted from 1 while `at` is an offset from 0, so a fault at 1000 gives 1001; 0 means the
  // whole body is expected to arrive.
  std::int64_t failedByte;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class TransferFaults : public TransferTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(TransferFaults, StopAtTheFailingByteWithTheBytesBeforeWritten) {
  const FaultCase& c = GetParam();
  for (const Means& means : MEANS) {
    SCOPED_TRACE(means.what);
    MemoryFileSystem fresh;
    refuseReadAheadMemory(means.refused);
    const std::string plain = someText(c.size);
    // Only the file is shortened for Short: the transfer below is still asked for c.size bytes,
    // which is what makes the input end early.
    openFiles(c.fault == Fault::Short ? plain.substr(0, static_cast<std::size_t>(c.at)) : plain);
    switch (c.fault) {
      case Fault::None:
        break;
      case Fault::ShortWrite:
        // With error 0 the write is cut short without an errno; the outcome is still expected to
        // say ENOSPC, as for a full medium.
        failMemoryWritesFrom(c.at, 0);
        break;
      case Fault::FullMedium:
        failMemoryWritesFrom(c.at, ENOSPC);
        break;
      case Fault::WriteError:
        failMemoryWritesFrom(c.at, EIO);
        break;
      case Fault::ReadError:
        failMemoryReadsFrom(c.at, EIO);
        break;
      case Fault::Cut:
        cutMemoryFileAfterRead("/work/in", 0, c.at);
        break;
      case Fault::Short:
        break;
    }
    const TransferOutcome outcome = transfer(static_cast<std::int64_t>(c.size));
    // Both files are closed while `fresh` still exists, and the next pass opens the same two
    // members again.
    closeByteFile(input);
    closeByteFile(output);

    // The bytes before the failing one must all have arrived: failedByte BLOCK + 18 gives done
    // BLOCK + 17.
    const std::int64_t done =
        c.failedByte == 0 ? static_cast<std::int64_t>(c.size) : c.failedByte - 1;
    EXPECT_EQ(outcome.failedByte, c.failedByte);
    EXPECT_EQ(outcome.done, done);
    EXPECT_EQ(outcome.writeError, c.fault == Fault::ShortWrite || c.fault == Fault::FullMedium
                                      ? ENOSPC
                                  : c.fault == Fault::WriteError ? EIO
                                                                 : 0);
    EXPECT_EQ(outcome.readError, c.fault == Fault::ReadError ? EIO : 0);
    EXPECT_EQ(outcome.inputShrank, c.fault == Fault::Cut || c.fault == Fault::Short);
    EXPECT_FALSE(outcome.stopped);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not two whole
    // binary bodies.
    EXPECT_TRUE(memoryFileBytes("/work/out") ==
                transformed(plain.substr(0, static_cast<std::size_t>(done))))
        << "the output is not the body's first " << done << " bytes";
    // The watch saw each block that reached the output in full, in order.
    for (std::size_t i = 1; i < watching.done.size(); ++i) {
      EXPECT_LT(watching.done[i - 1], watching.done[i]);
    }
    // The last total seen may lie below `done`: a block that fails partway adds its written bytes
    // to `done` but never reaches the watch. With full-size blocks, FullMediumLater ends with
    // BLOCK seen and BLOCK + 17 done.
    if (!watching.done.empty()) {
      EXPECT_LE(watching.done.back(), done);
    }
    // Without this the next pass would append to the old totals, and the rising check would fail
    // where the two runs meet.
    watching = {};
  }
}

// Three full blocks and a last one of 1000 bytes, so faults can stand in a first, a middle and a
// partly filled block.
constexpr std::size_t LARGE = 3 * READ_AHEAD_BLOCK + 1000;

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFaults,
    ::testing::Values(
        FaultCase{"Whole", LARGE, Fault::None, 0, 0}, FaultCase{"OneByte", 1, Fault::None, 0, 0},
        FaultCase{"ShortWriteInTheFirstBlock", LARGE, Fault::ShortWrite, 1000, 1001},
        FaultCase{"FullMediumLater", LARGE, Fault::FullMedium, BLOCK + 17, BLOCK + 18},
        FaultCase{"WriteErrorAtTheStart", LARGE, Fault::WriteError, 0, 1},
        FaultCase{"ReadErrorMidway", LARGE, Fault::ReadError, 2 * BLOCK + 5, 2 * BLOCK + 6},
        FaultCase{"ReadErrorAtTheLastByte", LARGE, Fault::ReadError,
                  static_cast<std::int64_t>(LARGE) - 1, static_cast<std::int64_t>(LARGE)},
        FaultCase{"CutMidway", LARGE, Fault::Cut, BLOCK + 300, BLOCK + 301},
        FaultCase{"CutBeforeTheLastByte", LARGE, Fault::Cut, static_cast<std::int64_t>(LARGE) - 1,
                  static_cast<std::int64_t>(LARGE)},
        FaultCase{"EmptyAtTheStart", 5000, Fault::Short, 0, 1},
        FaultCase{"OneByteShort", 5000, Fault::Short, 4999, 5000}),
    [](const auto& each) { return std::string(each.param.name); });

// A body of 0 bytes or fewer (a file shorter than its header: -1 for 5
// bytes) moves nothing: no length is taken for a stream's unknown one.
TEST_F(TransferTest, EmptyOrNegativeBodiesMoveNothing) {
  openFiles("abc");
  // The four totals share one pair of files. The body loop is not entered when the limit is 0 or
  // less, so the watch stays silent and one look at the output afterwards covers them all.
  for (const std::int64_t total :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{-3}, std::int64_t{-5}}) {
    SCOPED_TRACE(total);
    const TransferOutcome outcome = transfer(total);
    EXPECT_FALSE(outcome.failed());
    EXPECT_EQ(outcome.done, 0);
    EXPECT_TRUE(watching.done.empty());
  }
  EXPECT_EQ(memoryFileBytes("/work/out"), "");
}

TEST_F(TransferTest, TheWatchStopsTheTransferAfterABlock) {
  const std::string plain = someText(LARGE);
  openFiles(plain);
  watching.stopAfter = 1;
  const TransferOutcome outcome = transfer(static_cast<std::int64_t>(LARGE));
  // `stopped` is set only when bytes remain; a false answer after the final block would leave it
  // false. LARGE is longer than one block, so here some do.
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.failed());
  ASSERT_EQ(watching.done.size(), 1u);
  EXPECT_EQ(outcome.done, watching.done[0]);
  EXPECT_LT(outcome.done, static_cast<std::int64_t>(LARGE));
  // Later blocks may already have been read and transformed when the watch answers, but none of
  // them may show in the output.
  EXPECT_TRUE(memoryFileBytes("/work/out") ==
              transformed(plain.substr(0, static_cast<std::size_t>(outcome.done))));
}

// A stream of unknown length is read in order until it ends; the watch
// hears of every block and of the end.
TEST_F(TransferTest, AStreamOfUnknownLengthIsMovedUntilItEnds) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{10}, LARGE}) {
    SCOPED_TRACE(size);
    MemoryFileSystem fresh;
    const std::string plain = someText(size);
    putMemoryFile("/work/in", plain);
    int handle = -1;
    ASSERT_EQ(fileSystem().open("/work/in", O_RDONLY, 0, handle), 0);
    // Adopting an open handle, instead of calling openInput, gives an input without a known
    // length; the queryLength check below confirms this before the transfer relies on it.
    ASSERT_EQ(adoptStream(handle, FileDirection::Input, "-", input), 0);
    ASSERT_EQ(createExclusive("/work/out", 0644, output), 0);
    std::int64_t length = 0;
    ASSERT_EQ(queryLength(input, length), 0);
    EXPECT_EQ(length, UNKNOWN_LENGTH);

    const TransferOutcome outcome = transfer(UNKNOWN_LENGTH);
    EXPECT_FALSE(outcome.failed());
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.done, static_cast<std::int64_t>(size));
    // Holds for size 0 too: the single block comes back with got 0, and the watch is called before
    // the loop leaves at the stream's end.
    ASSERT_FALSE(watching.done.empty());
    EXPECT_EQ(watching.done.back(), static_cast<std::int64_t>(size));
    // The watch must be told UNKNOWN_LENGTH, not the large limit the loop counts against.
    EXPECT_EQ(watching.lastTotal, UNKNOWN_LENGTH);
    closeByteFile(input);
    closeByteFile(output);
    EXPECT_TRUE(memoryFileBytes("/work/out") == transformed(plain));
    watching = {};
  }
}

// --- the header ---

TEST_F(TransferTest, HeaderWritesReportTheFailingWrite) {
  struct Case {
    std::int64_t limit;
    int error;
    int expected;
    std::string written;
  };
  // The lengths 6 and 4 are given explicitly because the header contains a zero byte, which would
  // end a plain C string. The row with limit -1 expects all six bytes, so it plants no fault;
  // limit 4 leaves the first four written.
  const Case cases[] = {
      {-1, 0, 0, std::string("SEV\x01\x00\x03", 6)},
      {4, 0, ENOSPC, std::string("SEV\x01", 4)},
      {3, EIO, EIO, "SEV"},
      {0, EROFS, EROFS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    MemoryFileSystem fresh;
    ASSERT_EQ(createExclusive("/work/out", 0644, output), 0);
    failMemoryWritesFrom(c.limit, c.error);
    EXPECT_EQ(tryWriteEncryptedHeader(output), c.expected);
    closeByteFile(output);
    EXPECT_EQ(memoryFileBytes("/work/out"), c.written);
  }
}

TEST_F(TransferTest, HeaderReadsKeepTheFormatsZerosAndReportAFailingRead) {
  struct Case {
    std::string file;
    std::int64_t failFrom;  // -1: no fault
    std::size_t got;
    int error;
    std::array<std::uint8_t, 3> magic;
    std::array<std::uint8_t, 3> version;
  };
  // A short file fills the fields in order and leaves the rest zero: the D of "ABCD" lands in
  // version[0]. A failing read keeps what came before it, so "SEVxyz" failing at 3 still yields
  // the magic, with got 3 and EIO.
  const Case cases[] = {
      {std::string("SEV\x01\x00\x03rest", 10), -1, 6, 0, {'S', 'E', 'V'}, {1, 0, 3}},
      {"ABCD", -1, 4, 0, {'A', 'B', 'C'}, {'D', 0, 0}},
      {"", -1, 0, 0, {0, 0, 0}, {0, 0, 0}},
      {"SEVxyz", 3, 3, EIO, {'S', 'E', 'V'}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MemoryFileSystem fresh;
    putMemoryFile("/work/in", c.file);
    ASSERT_EQ(openInput("/work/in", input), 0);
    if (c.failFrom >= 0) failMemoryReadsFrom(c.failFrom, EIO);
    const HeaderRead read = tryReadEncryptedHeader(input);
    EXPECT_EQ(read.got, c.got);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(read.header.magic, c.magic);
    EXPECT_EQ(read.header.version, c.version);
    // The position moves by exactly the bytes obtained, so after a full header it stands at 6, on
    // the first byte of "rest".
    EXPECT_EQ(input.position, static_cast<std::int64_t>(c.got));
    closeByteFile(input);
  }
}

}  // namespace
}  // namespace sorvane
