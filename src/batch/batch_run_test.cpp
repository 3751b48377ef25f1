// The run of a batch on a file system in memory, with a simple transform in
// the cipher's place: "SEV" and each byte plus one to encrypt, the reverse
// to decrypt, and each byte plus one more to rekey.
#include "batch/batch_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "support/memory_file_system.h"

namespace sorvane {
namespace {

using namespace sorvane::testing;

// Handed to `transform` as its context, so one test can make a chosen input fail or raise the
// stop. `failing` is compared with the name the open input carries, so it has to be the full path,
// such as "/work/t/d/e".
struct Transform {
  std::string failing;  // the input whose work fails
  std::atomic<bool>* stopAfterFirst = nullptr;
};

// The sum is cut back to a byte, so a shift by 1 and one by -1 undo each other for every byte
// value: "echo" becomes "fdip" and comes back.
std::string shifted(std::string_view bytes, int by) {
  std::string out(bytes);
  for (char& byte : out) byte = static_cast<char>(byte + by);
  return out;
}

// "alpha" becomes "SEVbmqib". The empty file becomes the three bytes "SEV", so its output differs
// from its input too.
std::string encrypted(std::string_view plain) {
  return "SEV" + shifted(plain, 1);
}

// Needs the three marker bytes at the front, as substr throws on less. "SEVbmqib" becomes
// "SEVcnrjc", so old and new content under the same name can be told apart.
std::string rekeyed(std::string_view sealed) {
  return "SEV" + shifted(sealed.substr(3), 1);
}

// Takes the file in one piece: `length` sizes the buffer, so it must be the real size here. The
// chosen failure and the stop both return before the first byte of output is written.
CipherOutcome transform(void* context, BatchKind kind, ByteFile& input, std::int64_t length,
                        ByteFile& output, const CipherWatch& watch) {
  const auto& setup = *static_cast<const Transform*>(context);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  int error = 0;
  readInto(input, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), error);
  if (error != 0) return CipherOutcome{CipherEnd::Failed, error};
  // The error number stays 0 and the text is given, so the line of this failure must show the text
  // and not a system message.
  if (input.name == setup.failing) return CipherOutcome{CipherEnd::Failed, 0, "wrong password"};
  // Asked once, with all of the input counted as read, because the whole file is the one block in
  // hand.
  if (!watch.goOn(watch.context, length)) return CipherOutcome{CipherEnd::Stopped};
  const std::string written = kind == BatchKind::Encrypt   ? encrypted(bytes)
                              : kind == BatchKind::Decrypt ? shifted(bytes.substr(3), -1)
                                                           : rekeyed(bytes);
  const auto span =
      std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
  // A short write that left no error number is reported as a full disk. The last `true` lays the
  // failure on the output and not on the input.
  if (tryWriteBytes(output, span, error) != written.size()) {
    return CipherOutcome{CipherEnd::Failed, error == 0 ? ENOSPC : error, {}, true};
  }
  // Raised only after this file's bytes are written, so this file can still be completed and the
  // stop is met by the ones after it.
  if (setup.stopAfterFirst != nullptr) setup.stopAfterFirst->store(true);
  return CipherOutcome{};
}

void collectLine(void* context, std::string_view name, std::string_view reason) {
  static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + ": " +
                                                             std::string(reason));
}

struct BatchOutcome {
  BatchResult result;
  std::vector<std::string> lines;
};

// `setup` and `run.lines` are handed over by address. Both live in this call, and runBatch has
// returned before either goes away.
BatchOutcome runOn(BatchOptions options, std::vector<std::string> operands, Transform setup = {},
                   unsigned jobs = 1, const std::atomic<bool>* stop = nullptr,
                   FlushMethod flush = FlushMethod::EachFile, unsigned flushThreads = 0) {
  BatchOutcome run;
  BatchRequest request;
  request.options = std::move(options);
  request.operands = std::move(operands);
  request.cipher = BatchCipher{transform, &setup};
  request.lines = BatchLines{collectLine, &run.lines};
  request.jobs = jobs;
  // Two files fill a group, so the tree of four is flushed in more than one group and a group has
  // one before it. The bytes and the latency are set far above what these small files need.
  request.bounds = GroupBounds{2, std::int64_t{1} << 20, std::chrono::milliseconds{1000}};
  request.flush = flush;
  request.flushThreads = flushThreads;
  request.stop = stop;
  run.result = runBatch(request);
  return run;
}

// Recursion is on for each kind, as the tests give the directory itself as operand; without it
// that is a usage error.
BatchOptions optionsFor(BatchKind kind, bool keep = false) {
  BatchOptions options;
  options.kind = kind;
  options.recursive = true;
  options.keep = keep;
  return options;
}

// A small tree: its plain files, and each one's content.
const std::map<std::string, std::string> PLAIN = {
    {"/work/t/a", "alpha"},
    {"/work/t/b", ""},
    {"/work/t/d/c", "charlie"},
    {"/work/t/d/e", "echo echo"},
};

// The tree as the batch of `kind` finds it: plain, or encrypted.
void putTree(BatchKind kind) {
  putMemoryDirectory("/work/t");
  putMemoryDirectory("/work/t/d");
  for (const auto& [name, plain] : PLAIN) {
    if (kind == BatchKind::Encrypt) {
      // The mode is given outright so that the output's permission bits have something definite to
      // be compared with.
      putMemoryFile(name, plain, 0640);
    } else {
      // Decrypt and rekey both begin with the encrypted tree, so they share this branch.
      putMemoryFile(name + ".sev", encrypted(plain), 0640);
    }
  }
}

// Each file's input and its output as the batch of `kind` should leave it.
struct Expected {
  // For a rekey `input` and `output` are the same path, and only the bytes tell whether the work
  // was done.
  std::string input, inputBytes, output, outputBytes;
};
// Keeps the map's sorted order: a, b, d/c, d/e. The crash test relies on it when it picks the
// third file to fail.
std::vector<Expected> expectedFiles(BatchKind kind) {
  std::vector<Expected> files;
  for (const auto& [name, plain] : PLAIN) {
    switch (kind) {
      case BatchKind::Encrypt:
        files.push_back({name, plain, name + ".sev", encrypted(plain)});
        break;
      case BatchKind::Decrypt:
        files.push_back({name + ".sev", encrypted(plain), name, plain});
        break;
      case BatchKind::Rekey:
        files.push_back(
            {name + ".sev", encrypted(plain), name + ".sev", rekeyed(encrypted(plain))});
        break;
    }
  }
  return files;
}

// The outcome must not depend on how many threads work or how the disk is flushed, so the same
// round trip runs for each combination and is held to the same results.
TEST(BatchRun, ATreeInPlaceAndBack) {
  struct Way {
    FlushMethod flush;
    unsigned jobs;
    unsigned flushThreads;  // 1: a lead alone; 3: a lead and two that take its steps
  };
  for (const Way way : {Way{FlushMethod::EachFile, 1, 0}, Way{FlushMethod::EachFile, 4, 0},
                        Way{FlushMethod::WholeStore, 1, 0}, Way{FlushMethod::WholeStore, 4, 0},
                        Way{FlushMethod::EachFile, 1, 3}, Way{FlushMethod::WholeStore, 1, 1},
                        Way{FlushMethod::WholeStore, 4, 3}}) {
    const FlushMethod flush = way.flush;
    const unsigned jobs = way.jobs;
    SCOPED_TRACE(::testing::Message() << "jobs " << jobs << " flush threads " << way.flushThreads
                                      << " method " << static_cast<int>(flush));
    MemoryFileSystem memory;
    putTree(BatchKind::Encrypt);
    struct stat before {};
    // Taken before the run, because the input is gone afterwards. The `false` asks for the status
    // of the name itself, without following a link.
    ASSERT_EQ(fileSystem().pathStatus("/work/t/a", false, before), 0);
    BatchOutcome run =
        runOn(optionsFor(BatchKind::Encrypt), {"t"}, {}, jobs, nullptr, flush, way.flushThreads);
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    EXPECT_EQ(run.result.tally.done, 4U);
    EXPECT_EQ(batchStatus(run.result.tally), 0);
    for (const Expected& file : expectedFiles(BatchKind::Encrypt)) {
      EXPECT_FALSE(memoryEntryExists(file.input)) << file.input;
      EXPECT_EQ(memoryFileBytes(file.output), file.outputBytes) << file.output;
    }
    struct stat after {};
    ASSERT_EQ(fileSystem().pathStatus("/work/t/a.sev", false, after), 0);
    // The whole mode is compared, type and permission bits together; the times are compared to the
    // second.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    run = runOn(optionsFor(BatchKind::Decrypt), {"t"}, {}, jobs, nullptr, flush, way.flushThreads);
    EXPECT_EQ(run.result.tally.done, 4U);
    for (const auto& [name, plain] : PLAIN) EXPECT_EQ(memoryFileBytes(name), plain) << name;
    // Outputs hold their descriptors until their group is flushed, so a handle still open here
    // would mean a group or a file was never finished.
    EXPECT_EQ(openMemoryHandles(), 0U);
  }
}

TEST(BatchRun, KeepLeavesEachInputBesideItsOutput) {
  MemoryFileSystem memory;
  putTree(BatchKind::Encrypt);
  const BatchOutcome run = runOn(optionsFor(BatchKind::Encrypt, true), {"t"});
  EXPECT_EQ(run.result.tally.done, 4U);
  for (const Expected& file : expectedFiles(BatchKind::Encrypt)) {
    EXPECT_EQ(memoryFileBytes(file.input), file.inputBytes);
    EXPECT_EQ(memoryFileBytes(file.output), file.outputBytes);
  }
}

// Puts one of each kind of refusal beside files that work, to show that none of them ends the
// batch. Only a and b are encrypted; the other names must keep their content.
TEST(BatchRun, SkipsAndFailuresGetTheirLinesAndTheRestIsDone) {
  MemoryFileSystem memory;
  putTree(BatchKind::Encrypt);
  putMemoryFile("/work/t/already.sev", "SEVx");  // passed over in the walk
  putMemoryFile("/work/t/d/magic", "SEVx");      // a line: its first bytes
  putMemoryFile("/work/t/taken", "x");
  putMemoryFile("/work/t/taken.sev", "mine");  // an output that exists
  putMemorySpecial("/work/t/fifo", S_IFIFO);
  putMemoryFile("/work/one.sev", "x");
  putMemoryLink("/work/t/link", "a");
  // Both names now count two links, so c and c2 are each refused with a line of their own.
  ASSERT_EQ(fileSystem().link("/work/t/d/c", "/work/t/d/c2"), 0);
  Transform setup;
  setup.failing = "/work/t/d/e";
  const BatchOutcome run =
      runOn(optionsFor(BatchKind::Encrypt), {"/work/t", "/work/one.sev"}, setup);
  // The order is that of the walk: the names in d come before fifo, link and taken, and the second
  // operand comes last. already.sev has no line since it was met in the walk, while one.sev has
  // one since it was named as an operand.
  const std::vector<std::string> lines = {
      "/work/t/d/c: has other hard links, which would keep the old content; --force works on it "
      "all the same",
      "/work/t/d/c2: has other hard links, which would keep the old content; --force works on it "
      "all the same",
      "/work/t/d/e: wrong password",
      "/work/t/d/magic: already encrypted (it begins with \"SEV\"); --force encrypts it again",
      "/work/t/fifo: a FIFO, not a regular file",
      "/work/t/link: a symbolic link, not followed",
      "/work/t/taken.sev: File exists; --force replaces it",
      "/work/one.sev: already ends with .sev; --force encrypts it again",
  };
  EXPECT_EQ(run.lines, lines);
  EXPECT_EQ(run.result.tally.done, 2U);
  EXPECT_EQ(run.result.tally.failed, 1U);
  // c, c2, magic, fifo, link, taken and one.sev make seven; with the one failure that gives the
  // eight lines above.
  EXPECT_EQ(run.result.tally.skipped, 7U);
  EXPECT_EQ(batchStatus(run.result.tally), 1);
  // A failed file keeps its input, and its output never gets a name.
  EXPECT_EQ(memoryFileBytes("/work/t/d/e"), "echo echo");
  EXPECT_FALSE(memoryEntryExists("/work/t/d/e.sev"));
  EXPECT_EQ(memoryFileBytes("/work/t/taken.sev"), "mine");
  EXPECT_EQ(memoryFileBytes("/work/t/a.sev"), encrypted("alpha"));
}

// Runs with one job so that the order is fixed: a is worked on first and raises the stop itself.
TEST(BatchRun, AStopLeavesTheRestAsItWas) {
  MemoryFileSystem memory;
  putTree(BatchKind::Encrypt);
  std::atomic<bool> stop = false;
  Transform setup;
  setup.stopAfterFirst = &stop;
  const BatchOutcome run = runOn(optionsFor(BatchKind::Encrypt), {"t"}, setup, 1, &stop);
  EXPECT_TRUE(run.result.stopped);
  EXPECT_EQ(run.result.tally.done, 1U);
  // One file does not fill a group of two, so this also shows that a group begun before the stop
  // is still flushed and its input removed.
  EXPECT_EQ(memoryFileBytes("/work/t/a.sev"), encrypted("alpha"));
  EXPECT_FALSE(memoryEntryExists("/work/t/a"));
  for (const char* name : {"/work/t/b", "/work/t/d/c", "/work/t/d/e"}) {
    EXPECT_TRUE(memoryEntryExists(name)) << name;
    EXPECT_FALSE(memoryEntryExists(std::string(name) + ".sev")) << name;
  }
}

// Checks the operands without running anything. The file t/a is accepted in both cases, and only
// the directory t is named in the message.
TEST(BatchRun, ADirectoryOperandWithoutRecursionIsAUsageError) {
  MemoryFileSystem memory;
  putTree(BatchKind::Encrypt);
  BatchRequest request;
  request.operands = {"t/a", "t"};
  EXPECT_EQ(batchUsageError(request), "'t' is a directory; -r walks it");
  request.options.recursive = true;
  EXPECT_EQ(batchUsageError(request), "");
}

// Never a moment without a whole copy: the batch is cut after each call to
// the file system in turn, the machine is rebooted with each choice of the
// unflushed names lost or kept, and every file must then be whole as its
// input or complete as its output; a name never leads to a partial output.
TEST(BatchRun, ACrashAtEveryStepLeavesAWholeCopyOfEachFile) {
  for (const BatchKind kind : {BatchKind::Encrypt, BatchKind::Decrypt, BatchKind::Rekey}) {
    for (const bool failing : {false, true}) {
      for (const FlushMethod flush : {FlushMethod::EachFile, FlushMethod::WholeStore}) {
        SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " failing "
                                          << failing << " flush " << static_cast<int>(flush));
        const std::vector<Expected> files = expectedFiles(kind);
        Transform setup;
        // The third file is d/c: a and b have filled a group before it fails, and d/e still
        // follows it.
        if (failing) setup.failing = files[2].input;
        long calls = 0;
        {
          MemoryFileSystem memory;
          putTree(kind);
          // Read after the tree is built, so that only the calls of the run are counted. This
          // first pass goes through without a crash and gives the range of cuts.
          const long start = memoryCallCount();
          runOn(optionsFor(kind), {"/work/t"}, setup, 1, nullptr, flush);
          calls = memoryCallCount() - start;
        }
        // With hardly any calls the loop below would pass without having tested much.
        ASSERT_GT(calls, 20);
        // Goes from 0, where the run gets nothing done, up to and including `calls`, where the
        // crash comes after the last call.
        for (long cut = 0; cut <= calls; ++cut) {
          // Which names' unflushed state the crash keeps: inputs, outputs,
          // and the part names beside them.
          for (int keep = 0; keep < 8; ++keep) {
            SCOPED_TRACE(::testing::Message() << "cut after " << cut << " keep " << keep);
            MemoryFileSystem memory;
            // Each round needs a fresh tree, as the crash before it changed the old one. The cut
            // is set after the tree is built so that it falls within the run.
            putTree(kind);
            crashAfterMemoryCalls(cut);
            runOn(optionsFor(kind), {"/work/t"}, setup, 1, nullptr, flush);
            // `keep` is read as three bits. With 5, for example, the unflushed state of inputs and
            // part names survives and that of outputs is lost. For a rekey the input's test
            // matches first, so its bit decides for the shared path.
            crashAndReboot([&](const std::string& path) {
              for (const Expected& file : files) {
                if (path == file.input) return (keep & 1) != 0;
                if (path == file.output) return (keep & 2) != 0;
              }
              return (keep & 4) != 0;
            });
            for (const Expected& file : files) {
              // A missing name gives no value, which is not equal to an empty string, so the loss
              // of the empty file b is noticed too.
              const auto input = memoryFileBytes(file.input);
              const auto output = memoryFileBytes(file.output);
              const bool wholeInput = input == file.inputBytes;
              const bool wholeOutput = output == file.outputBytes;
              ASSERT_TRUE(wholeInput || wholeOutput) << file.input;
              // Left out for a rekey, whose single name may rightly hold the old content or the
              // new. Elsewhere an output that has its name must be complete, even when the input
              // is still there.
              if (file.input != file.output && output.has_value()) {
                ASSERT_EQ(output, file.outputBytes) << file.output;
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace sorvane
