// Files past the 32-bit marks: a 5 GiB sparse input encrypted and decrypted
// on the terminal, its bytes checked around 2^31 and 2^32 and its byte counts
// shown in full; and a run through pipes whose standard output carries a
// progress text for every byte, in order.
//
// LONG: LargeFileLong.* moves 10 GiB through the disk and takes tens of
// seconds; it skips itself when the disk lacks the room.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

// `count` bytes of `path` from `offset`, or fewer at its end.
std::string readAt(const fs::path& path, std::int64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  const ssize_t got = pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

// ---------------------------------------------------------------------------
// 5 GiB on the terminal.

constexpr std::int64_t FIVE_GIB = std::int64_t{5} << 30;
constexpr std::int64_t BIT31 = std::int64_t{1} << 31;
constexpr std::int64_t BIT32 = std::int64_t{1} << 32;

// A sparse file of `size` bytes: zeros with `marks` (offset, byte) written in.
void makeSparseFile(const fs::path& path, std::int64_t size,
                    const std::vector<std::pair<std::int64_t, std::string>>& marks) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [offset, bytes] : marks) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
  }
  close(fd);
}

TEST(LargeFileLong, FiveGibibytesEncryptAndDecryptPastTheThirtyTwoBitMarks) {
  PtySession term;
  struct statvfs disk {};
  ASSERT_EQ(statvfs(term.directory().c_str(), &disk), 0);
  const auto freeBytes =
      static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  // Neither output is sparse: 5 GiB twice, and some room to spare.
  if (freeBytes < 2 * FIVE_GIB + (std::int64_t{1} << 30)) {
    GTEST_SKIP() << "needs 11 GiB free beside " << term.directory() << ", has " << freeBytes
                 << " bytes";
  }
  const std::string password = "large";
  const fs::path input = term.directory() / "five.bin";
  const std::vector<std::pair<std::int64_t, std::string>> marks = {
      {0, "start"},          {BIT31 - 3, "<31|>"},   {BIT32 - 3, "<32|>"},
      {FIVE_GIB - 3, "end"}, {3'000'000'000, "3e9"}, {BIT32 + 12345, "past"}};
  makeSparseFile(input, FIVE_GIB, marks);
  // Windows where the bytes are checked: the start, around 2^31 and 2^32, the end.
  const std::int64_t windows[] = {0, BIT31 - 4096, BIT32 - 4096, FIVE_GIB - 8192};
  constexpr std::size_t WINDOW = 8192;

  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(runJob(term, {Job::Encrypt, "five.bin", "five.sev", password}, 200s));
  EXPECT_EQ(term.lineText(25), padded("   Encrypting byte 5368709120 of 5368709120...  "));
  const fs::path sealed = term.directory() / "five.sev";
  EXPECT_EQ(fs::file_size(sealed), static_cast<std::uintmax_t>(FIVE_GIB + 6));
  EXPECT_EQ(readAt(sealed, 0, 6), ENCRYPTED_HEADER);
  for (const std::int64_t from : windows) {
    const std::string plain = readAt(input, from, WINDOW);
    std::string expected;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      expected +=
          static_cast<char>(plain[i] ^ keyByte(password, static_cast<std::uint64_t>(from) + i));
    }
    EXPECT_EQ(readAt(sealed, from + 6, WINDOW), expected) << "encrypted bytes from " << from;
  }

  ASSERT_TRUE(runJob(term, {Job::Decrypt, "five.sev", "five.out", password}, 200s));
  EXPECT_EQ(term.lineText(11), padded("   SEV"));
  EXPECT_EQ(term.lineText(12), padded("   Version 1.0.3"));
  EXPECT_EQ(term.lineText(25), padded("   Decrypting byte 5368709120 of 5368709120...  "));
  const fs::path restored = term.directory() / "five.out";
  EXPECT_EQ(fs::file_size(restored), static_cast<std::uintmax_t>(FIVE_GIB));
  for (const std::int64_t from : windows) {
    EXPECT_EQ(readAt(restored, from, WINDOW), readAt(input, from, WINDOW))
        << "decrypted bytes from " << from;
  }
  for (const auto& [offset, bytes] : marks) {
    EXPECT_EQ(readAt(restored, offset, bytes.size()), bytes) << "the mark at " << offset;
  }

  term.sendKeys("x3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

// ---------------------------------------------------------------------------
// A few MiB through pipes: every byte's progress text, numbered 1 to N in
// order, only the line ends of the 80-column fit between them, then the
// closing notice.

// Checks the progress texts of one job in `output`, from its `opening` line.
::testing::AssertionResult progressRunsOneToN(const std::string& output, std::string_view opening,
                                              std::string_view label, std::int64_t total) {
  std::size_t at = output.find(opening);
  if (at == std::string::npos) return ::testing::AssertionFailure() << "no \"" << opening << "\"";
  at += opening.size();
  const std::string closing = " of " + std::to_string(total) + "...  ";
  std::string text;
  for (std::int64_t i = 1; i <= total; ++i) {
    if (output.compare(at, 2, "\r\n") == 0) at += 2;
    text.assign(label);
    text += ' ';
    text += std::to_string(i);
    text += closing;
    if (output.compare(at, text.size(), text) != 0) {
      return ::testing::AssertionFailure()
             << "progress text " << i << " of " << total
             << " missing; found: " << escapeBytes(output.substr(at, 80));
    }
    at += text.size();
  }
  const std::string after = "\r\n" + std::string(DONE_NOTICE);
  if (output.find(after, at) != at && output.find("\r\n" + after, at) != at) {
    return ::testing::AssertionFailure()
           << "the closing notice does not follow; found: " << escapeBytes(output.substr(at, 80));
  }
  return ::testing::AssertionSuccess();
}

TEST(LargeFile, ThreeMebibytesThroughPipesShowEveryByteNumberInOrder) {
  constexpr std::int64_t SIZE = std::int64_t{3} << 20;
  TempDirectory directory;
  const std::string plain = someBytes(static_cast<std::size_t>(SIZE), 12345);
  writeFileBytes(directory.path / "plain.bin", plain);

  PipeOptions options;
  options.workingDirectory = directory.path;
  options.deadline = 120s;
  options.input = jobsScript({{Job::Encrypt, "plain.bin", "sealed.sev", "many"}});
  const PipeRun encryption = runWithPipes(options);
  ASSERT_FALSE(encryption.timedOut) << encryption.status.describe();
  EXPECT_EQ(encryption.status, ExitStatus::exitedWith(0));
  EXPECT_TRUE(
      progressRunsOneToN(encryption.output, "   Encrypting...\r\n", "   Encrypting byte", SIZE));
  EXPECT_TRUE(readFileBytes(directory.path / "sealed.sev") == encrypted(plain, "many"));

  options.input = jobsScript({{Job::Decrypt, "sealed.sev", "plain.out", "many"}});
  const PipeRun decryption = runWithPipes(options);
  ASSERT_FALSE(decryption.timedOut) << decryption.status.describe();
  EXPECT_EQ(decryption.status, ExitStatus::exitedWith(0));
  EXPECT_TRUE(
      progressRunsOneToN(decryption.output, "   Decrypting...\r\n", "   Decrypting byte", SIZE));
  EXPECT_TRUE(readFileBytes(directory.path / "plain.out") == plain);
}

}  // namespace
}  // namespace sorvane::e2e
