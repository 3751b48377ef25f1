/*
 * Runs encryptions, decryptions and rekeys on a file system in memory and compares the outcome,
 * the watch's record and the output's bytes with what a fault's place dictates. The expected bytes
 * come from transforming the whole text in one call, so the engine's division into blocks is
 * checked against a result made without it. runJob opens the files, sets the fault, makes one call
 * and returns copies of what it saw, which the tests then compare. Refusals of buffers are kept
 * for the whole process, so a test that sets them has to put them back.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cipher/cipher.h"
#include "engine/read_ahead.h"
#include "support/memory_file_system.h"
#include "support/some_text.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

using namespace ::sorvane::testing;

// Signed, because file offsets, lengths and the outcome's counts are signed 64-bit values and the
// tables do arithmetic with them.
constexpr auto BLOCK = static_cast<std::int64_t>(READ_AHEAD_BLOCK);
constexpr std::string_view PASSWORD = "engine room";
// The length is given because the fifth byte is zero: built from the literal alone, the string
// would end after 4 bytes.
const std::string HEADER("SEV\x01\x00\x03", 6);

// The body as the byte-by-byte road makes it: the same in both directions.
std::string transformed(const std::string& bytes) {
  // A new stream on each call, so each text is transformed from the stream's start, as a job's
  // body is.
  CipherStream stream = makeCipherStream(deriveCipherKey(PASSWORD));
  std::string result = bytes;
  transformBlock(stream, {reinterpret_cast<std::uint8_t*>(result.data()), result.size()});
  return result;
}

// Three blocks and a part: faults fall on and between block boundaries.
const std::string PLAIN = someText(static_cast<std::size_t>(3 * BLOCK + 100));
// Stands after HEADER and PLAIN because globals of one source file are initialized in the order of
// their definitions; moved above them, it would be built from strings not yet made.
const std::string ENCRYPTED = HEADER + transformed(PLAIN);

enum class Direction : std::uint8_t { Encrypt, Decrypt };
// Known passes the source's size, Stream passes UNKNOWN_LENGTH. Both are run because they judge an
// early end differently: with a known length it is InputShrank, for a stream the normal end.
enum class Length : std::uint8_t { Known, Stream };

// Where a fault stands: a file offset of the output (writes) or the input
// (reads, a cut: the input's new length once a read passed it).
enum class Fault : std::uint8_t { None, FullMedium, WriteError, ReadError, Cut, StopAfterFirst };

// One row of the table: the fault, its place in the body and the outcome expected. A `done` of -1
// means that the table cannot give the count, and the test takes it from the watch.
struct EngineCase {
  const char* name;
  Fault fault;
  std::int64_t at;
  JobEnd end;
  JobStep step;
  int error;
  // Body bytes written; and the failed byte (0: none).
  std::int64_t done;
  std::int64_t failedByte;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EngineCase; without it a failure would show the row as raw bytes.
void PrintTo(const EngineCase& c, std::ostream* out) {
  *out << c.name;
}

// Offsets in the output for encryption cases (the header's 6 bytes before
// the body); the decryption table is the same body faults moved by the
// header to the input's side.
const std::int64_t BODY = static_cast<std::int64_t>(PLAIN.size());

// What the two callbacks below record. It goes to the job as the watch's context, so it must
// outlive the call.
struct Watching {
  int headers = 0;
  std::int64_t headerTotal = 0;
  std::vector<std::int64_t> blocks;
  bool stopAfterFirst = false;
};

// Counts the calls, so that a second one would show, and keeps the total as it was then, to
// compare with the final outcome's.
void watchHeader(void* context, const JobOutcome& sofar) {
  auto& watching = *static_cast<Watching*>(context);
  ++watching.headers;
  watching.headerTotal = sofar.total;
}

// Its answer decides whether the job goes on. With stopAfterFirst it is false from the first call,
// so a job that obeys leaves exactly one entry in `blocks`.
bool watchBlock(void* context, std::int64_t done, std::int64_t) {
  auto& watching = *static_cast<Watching*>(context);
  watching.blocks.push_back(done);
  return !watching.stopAfterFirst;
}

struct JobRun {
  JobOutcome outcome;
  std::string output;
  Watching watching;
};

// One job on a file system in memory, the fault injected.
JobRun runJob(Direction direction, Length length, Fault fault, std::int64_t at) {
  MemoryFileSystem memory;
  // The decryption's source is 6 bytes longer than the body, so a known length passed to the job
  // counts the header too, while the total expected back is the body's alone.
  const std::string& source = direction == Direction::Encrypt ? PLAIN : ENCRYPTED;
  putMemoryFile("/work/in", source);
  ByteFile input;
  ByteFile output;
  EXPECT_EQ(openInput("/work/in", input), 0);
  EXPECT_EQ(createExclusive("/work/out", 0644, output), 0);
  // Set once both files are open, so that the fault first meets the job's own reads and writes.
  switch (fault) {
    case Fault::FullMedium:
      // An errno of 0 makes a write that is taken in part without an error; the outcome must then
      // tell ENOSPC, the rule writeErrorOf states.
      failMemoryWritesFrom(at, 0);
      break;
    case Fault::WriteError:
      failMemoryWritesFrom(at, EIO);
      break;
    case Fault::ReadError:
      failMemoryReadsFrom(at, EIO);
      break;
    case Fault::Cut:
      // The file takes its new length `at` once a read has passed its first byte, so the job
      // starts on a whole file and finds it shorter on the way.
      cutMemoryFileAfterRead("/work/in", 0, at);
      break;
    case Fault::None:
    case Fault::StopAfterFirst:
      break;
  }
  JobRun run;
  // This fault is the watch's own: the switch above sets nothing for it in the file system.
  run.watching.stopAfterFirst = fault == Fault::StopAfterFirst;
  const JobSpec jobSpec{
      .input = &input,
      .output = &output,
      .length = length == Length::Known ? static_cast<std::int64_t>(source.size()) : UNKNOWN_LENGTH,
      .password = PASSWORD};
  const JobWatch watch{watchHeader, watchBlock, &run.watching};
  // Compared with the count before the call, not with zero, so secrets registered elsewhere do not
  // disturb the check.
  const std::size_t secrets = liveSecretCount();
  run.outcome =
      direction == Direction::Encrypt ? encryptFile(jobSpec, watch) : decryptFile(jobSpec, watch);
  EXPECT_EQ(liveSecretCount(), secrets) << "the key and the stream are wiped";
  closeByteFile(input);
  closeByteFile(output);
  // An absent output counts as an empty one here; rekeyInMemory tells the two apart.
  run.output = memoryFileBytes("/work/out").value_or("");
  return run;
}

// Body faults, as body offsets: the same table serves both directions, each
// moving it to its side of the header.
const EngineCase CASES[] = {
    {"done", Fault::None, 0, JobEnd::Done, JobStep::Body, 0, BODY, 0},
    {"stopped after the first block", Fault::StopAfterFirst, 0, JobEnd::Stopped, JobStep::Body, 0,
     -1, 0},
    {"full at the body's first byte", Fault::FullMedium, 0, JobEnd::WriteFailed, JobStep::Body,
     ENOSPC, 0, 1},
    {"full inside the first block", Fault::FullMedium, 1000, JobEnd::WriteFailed, JobStep::Body,
     ENOSPC, 1000, 1001},
    {"full at the second block", Fault::FullMedium, BLOCK, JobEnd::WriteFailed, JobStep::Body,
     ENOSPC, BLOCK, BLOCK + 1},
    {"write error at the third block", Fault::WriteError, 2 * BLOCK, JobEnd::WriteFailed,
     JobStep::Body, EIO, 2 * BLOCK, 2 * BLOCK + 1},
    {"write error at the last byte", Fault::WriteError, BODY - 1, JobEnd::WriteFailed,
     JobStep::Body, EIO, BODY - 1, BODY},
    {"read error at the body's first byte", Fault::ReadError, 0, JobEnd::ReadFailed, JobStep::Body,
     EIO, 0, 1},
    {"read error at the second block", Fault::ReadError, BLOCK, JobEnd::ReadFailed, JobStep::Body,
     EIO, BLOCK, BLOCK + 1},
    {"read error inside the last block", Fault::ReadError, 3 * BLOCK + 7, JobEnd::ReadFailed,
     JobStep::Body, EIO, 3 * BLOCK + 7, 3 * BLOCK + 8},
    {"input cut inside the second block", Fault::Cut, BLOCK + 5, JobEnd::InputShrank, JobStep::Body,
     0, BLOCK + 5, BLOCK + 6},
};

struct EngineTest : ::testing::TestWithParam<EngineCase> {
  // Puts back the default refusals, which would otherwise last into the tests that follow in the
  // same process.
  void TearDown() override { refuseReadAheadMemory({}); }
};

// Each row is run four times, and its body offsets give the same `done` and `failedByte` in both
// directions, since neither counts the header.
TEST_P(EngineTest, EachDirectionAndLengthEndsWhereTheFaultStands) {
  const EngineCase& c = GetParam();
  for (const Direction direction : {Direction::Encrypt, Direction::Decrypt}) {
    for (const Length length : {Length::Known, Length::Stream}) {
      const bool encrypting = direction == Direction::Encrypt;
      const bool stream = length == Length::Stream;
      const std::string label = std::string(encrypting ? "encrypt" : "decrypt") +
                                (stream ? ", stream" : ", known length");
      // Writes in the encryption's output and reads in the decryption's
      // input lie 6 bytes on, behind the header.
      const bool shifted = encrypting
                               ? (c.fault == Fault::FullMedium || c.fault == Fault::WriteError)
                               : (c.fault == Fault::ReadError || c.fault == Fault::Cut);
      // For the row full at 1000, the encryption's writes fail from file offset 1006 and the
      // decryption's from 1000; both must end with 1000 body bytes done and 1001 as the failed
      // byte.
      const JobRun run = runJob(direction, length, c.fault, c.at + (shifted ? 6 : 0));
      JobEnd end = c.end;
      std::int64_t done = c.done;
      std::int64_t failedByte = c.failedByte;
      // A stream cut short has simply ended.
      if (stream && c.fault == Fault::Cut) {
        // `done` stays as in the table: for the cut at BLOCK + 5, the stream's whole body is the
        // BLOCK + 5 bytes that were left.
        end = JobEnd::Done;
        failedByte = 0;
      }
      if (c.fault == Fault::StopAfterFirst) {
        // Must end the test when it fails, since front() on an empty vector is undefined.
        ASSERT_FALSE(run.watching.blocks.empty()) << label;
        // The first block's length depends on where the output stands: nextBlockLength ends a
        // block at the output's next block boundary, so from offset 6 it is BLOCK - 6 bytes and
        // from offset 0 a full BLOCK.
        done = run.watching.blocks.front();
        EXPECT_EQ(run.watching.blocks.size(), 1u) << label;
        EXPECT_LT(done, BODY) << label;
      }
      EXPECT_EQ(run.outcome.end, end) << label;
      EXPECT_EQ(run.outcome.step, c.step) << label;
      EXPECT_EQ(run.outcome.error, c.error) << label;
      EXPECT_EQ(run.outcome.done, done) << label;
      EXPECT_EQ(run.outcome.failedByte, failedByte) << label;
      // A stream's total stays unknown even after its end was reached; its size is then found in
      // `done`.
      EXPECT_EQ(run.outcome.total, stream ? UNKNOWN_LENGTH : BODY) << label;
      EXPECT_EQ(run.watching.headers, 1) << label;
      EXPECT_EQ(run.watching.headerTotal, run.outcome.total) << label;
      // The output holds exactly the body bytes written, each right.
      const std::string expected = encrypting
                                       ? ENCRYPTED.substr(0, static_cast<std::size_t>(6 + done))
                                       : PLAIN.substr(0, static_cast<std::size_t>(done));
      // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings, more than three
      // blocks each, on a mismatch.
      EXPECT_TRUE(run.output == expected)
          << label << ": " << run.output.size() << " bytes, " << expected.size() << " expected";
      if (end == JobEnd::Done && c.fault == Fault::None) {
        // The last block is a partial one and must be reported as well, so the final call carries
        // the whole body's length.
        EXPECT_EQ(run.watching.blocks.back(), BODY) << label;
      }
    }
  }
}

// Named by index, because GoogleTest takes letters, digits and underscores in these names, and the
// rows' own names hold spaces.
INSTANTIATE_TEST_SUITE_P(Faults, EngineTest, ::testing::ValuesIn(CASES),
                         [](const auto& param) { return std::to_string(param.index); });

// Faults at the header: nothing of the body moves, and the watch never
// hears of a body.
TEST(EngineHeaderTest, AFaultAtTheHeaderEndsTheJobThere) {
  struct Case {
    const char* name;
    Direction direction;
    Fault fault;
    // A plain file offset, passed on without a shift, since the header starts at offset 0 of
    // either file.
    std::int64_t at;
    JobEnd end;
    int error;
    std::string output;
  };
  // The header goes out as two writes of 3 bytes and what fitted stays: full at offset 4 keeps the
  // first field and one byte of the second, "SEV\x01"; an error at 2 keeps "SE".
  const Case cases[] = {
      {"encrypt, full at once", Direction::Encrypt, Fault::FullMedium, 0, JobEnd::WriteFailed,
       ENOSPC, ""},
      {"encrypt, full in the version", Direction::Encrypt, Fault::FullMedium, 4,
       JobEnd::WriteFailed, ENOSPC, "SEV\x01"},
      {"encrypt, write error in the magic", Direction::Encrypt, Fault::WriteError, 2,
       JobEnd::WriteFailed, EIO, "SE"},
      {"decrypt, read error in the magic", Direction::Decrypt, Fault::ReadError, 1,
       JobEnd::ReadFailed, EIO, ""},
      {"decrypt, read error in the version", Direction::Decrypt, Fault::ReadError, 3,
       JobEnd::ReadFailed, EIO, ""},
  };
  for (const Case& c : cases) {
    for (const Length length : {Length::Known, Length::Stream}) {
      const JobRun run = runJob(c.direction, length, c.fault, c.at);
      EXPECT_EQ(run.outcome.end, c.end) << c.name;
      EXPECT_EQ(run.outcome.step, JobStep::Header) << c.name;
      EXPECT_EQ(run.outcome.error, c.error) << c.name;
      EXPECT_EQ(run.outcome.done, 0) << c.name;
      EXPECT_EQ(run.output, c.output) << c.name;
      EXPECT_EQ(run.watching.headers, 0) << c.name;
      EXPECT_TRUE(run.watching.blocks.empty()) << c.name;
    }
  }
}

// The header rule, an input shorter than its header, the header read by
// the face first, and an input that grew.
TEST(EngineHeaderTest, TheJobsOptionsDecideWhatIsTaken) {
  struct Case {
    const char* name;
    std::string input;
    HeaderRule rule;
    JobEnd end;
    std::string output;
  };
  // The body is made with the right key, so the magic alone decides: any header gives "plain", the
  // stricter rule refuses the file.
  const std::string foreign = std::string("XYZ\x01\x00\x03", 6) + transformed("plain");
  const Case cases[] = {
      {"foreign, any header", foreign, HeaderRule::AnyHeader, JobEnd::Done, "plain"},
      {"foreign, magic required", foreign, HeaderRule::RequireMagic, JobEnd::NotEncrypted, ""},
      {"short, any header", "SEV", HeaderRule::AnyHeader, JobEnd::Done, ""},
      {"short, magic required", "SEV", HeaderRule::RequireMagic, JobEnd::NotEncrypted, ""},
      {"encrypted, magic required", HEADER + transformed("plain"), HeaderRule::RequireMagic,
       JobEnd::Done, "plain"},
  };
  for (const Case& c : cases) {
    // Both roads must end alike: the header read inside decryptFile, or by readJobHeader before
    // it.
    for (const bool headerFirst : {false, true}) {
      MemoryFileSystem memory;
      putMemoryFile("/work/in", c.input);
      ByteFile input;
      ByteFile output;
      ASSERT_EQ(openInput("/work/in", input), 0);
      ASSERT_EQ(createExclusive("/work/out", 0644, output), 0);
      JobSpec jobSpec{.input = &input,
                      .output = &output,
                      .length = static_cast<std::int64_t>(c.input.size()),
                      .password = PASSWORD,
                      .headerRule = c.rule};
      JobOutcome outcome;
      if (headerFirst) {
        outcome = readJobHeader(jobSpec);
        // The input now stands at the body, so a second header read would take body bytes for it.
        // `length` is left as it was, header included: 11 for a body of 5, with the same total
        // expected on both roads.
        jobSpec.headerRead = true;
      }
      // A default outcome holds Done, so the job also runs when no header was read first; a
      // refusal by readJobHeader is kept as the result. The empty watch has null callbacks, which
      // the engine must accept.
      if (outcome.end == JobEnd::Done) outcome = decryptFile(jobSpec, JobWatch{});
      EXPECT_EQ(outcome.end, c.end) << c.name << (headerFirst ? ", header first" : "");
      // The accepted inputs are either 11 bytes long, giving 5 * 1, or the 3 bytes of "SEV",
      // giving 5 * 0; a refused header leaves the total at 0.
      EXPECT_EQ(outcome.total, c.end == JobEnd::Done ? std::int64_t{5} * (c.input.size() > 6) : 0)
          << c.name;
      closeByteFile(input);
      closeByteFile(output);
      EXPECT_EQ(memoryFileBytes("/work/out"), c.output) << c.name;
    }
  }
}

TEST(EngineHeaderTest, AnInputThatGrewIsRefusedWhereTheJobAsksForIt) {
  for (const bool refuse : {false, true}) {
    MemoryFileSystem memory;
    putMemoryFile("/work/in", PLAIN);
    // Grows by a block once the reading passed its first byte.
    cutMemoryFileAfterRead("/work/in", 0, BODY + BLOCK);
    ByteFile input;
    ByteFile output;
    ASSERT_EQ(openInput("/work/in", input), 0);
    ASSERT_EQ(createExclusive("/work/out", 0644, output), 0);
    const JobSpec jobSpec{.input = &input,
                          .output = &output,
                          .length = BODY,
                          .password = PASSWORD,
                          .refuseGrownInput = refuse};
    const JobOutcome outcome = encryptFile(jobSpec, JobWatch{});
    // The growth is found after the body has been moved, so a refused job too reports all of BODY
    // done and leaves a complete output; what to do with that file is for the caller to decide.
    EXPECT_EQ(outcome.end, refuse ? JobEnd::InputGrew : JobEnd::Done);
    EXPECT_EQ(outcome.step, refuse ? JobStep::Finish : JobStep::Body);
    EXPECT_EQ(outcome.done, BODY);
    closeByteFile(input);
    closeByteFile(output);
    EXPECT_TRUE(memoryFileBytes("/work/out") == ENCRYPTED);
  }
}

constexpr std::string_view NEW_PASSWORD = "another room";

// A rekey of `content` on a file system in memory: its outcome and output.
struct RekeyRun {
  JobOutcome outcome;
  std::string output;
};
RekeyRun rekeyInMemory(const std::string& content) {
  MemoryFileSystem memory;
  putMemoryFile("/work/in", content);
  ByteFile input;
  ByteFile output;
  EXPECT_EQ(openInput("/work/in", input), 0);
  EXPECT_EQ(createExclusive("/work/out", 0644, output), 0);
  const JobSpec jobSpec{.input = &input,
                        .output = &output,
                        .length = static_cast<std::int64_t>(content.size()),
                        .password = PASSWORD,
                        .headerRule = HeaderRule::RequireMagic};
  const std::size_t secrets = liveSecretCount();
  RekeyRun run;
  run.outcome = rekeyFile(jobSpec, NEW_PASSWORD, JobWatch{});
  EXPECT_EQ(liveSecretCount(), secrets) << "both keys and both streams are wiped";
  closeByteFile(input);
  closeByteFile(output);
  // The "?" sets a missing output apart from an empty one, so a test that expects "" also shows
  // that the file is there.
  run.output = memoryFileBytes("/work/out").value_or("?");
  return run;
}

// A new key in one pass: the file the old key's bytes make under the new
// password, byte for byte, with and without a helper's buffers; the old
// password no longer gives the plain text.
TEST(EngineRekeyTest, GivesTheNewPasswordsFileInOnePass) {
  // The expected body is made from the plain text directly, without the old key, so it does not
  // depend on how the rekey joins its two streams.
  CipherStream newStream = makeCipherStream(deriveCipherKey(NEW_PASSWORD));
  std::string underNew = PLAIN;
  transformBlock(newStream, {reinterpret_cast<std::uint8_t*>(underNew.data()), underNew.size()});
  for (const bool spare : {false, true}) {
    SCOPED_TRACE(spare ? "the spare buffer" : "the run's buffers");
    // With the buffers refused, haveRunBuffers answers false and the blocks go through the one
    // spare buffer, in place and without a helper, in lengths of SPARE_BLOCK.
    refuseReadAheadMemory(ReadAheadRefusal{spare, spare});
    const RekeyRun run = rekeyInMemory(ENCRYPTED);
    // Put back here because this suite has no fixture whose TearDown would do it.
    refuseReadAheadMemory(ReadAheadRefusal{});
    EXPECT_EQ(run.outcome.end, JobEnd::Done);
    EXPECT_EQ(run.outcome.done, BODY);
    EXPECT_TRUE(run.output == HEADER + underNew);
    // Shows that the new password changes the file at all: an unchanged copy of the input would
    // fail here.
    EXPECT_FALSE(run.output == ENCRYPTED);
  }
}

TEST(EngineRekeyTest, RefusesAFileWithoutTheHeader) {
  // The plain text stands in as a file without the magic. The empty output shows that the old
  // header is checked before a new one is written.
  const RekeyRun run = rekeyInMemory(PLAIN);
  EXPECT_EQ(run.outcome.end, JobEnd::NotEncrypted);
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace sorvane
