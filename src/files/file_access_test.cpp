// The reporting layer on the real system: what the command form relies on
// beyond the menu's service (exclusive creation, streams, the final steps).
#include "files/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace sorvane {
namespace {

namespace fs = std::filesystem;

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/sorvane-access-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    // Closing is harmless when the test has already closed the file or never opened it.
    closeByteFile(file);
    fs::remove_all(directory);
  }
  std::string at(const std::string& name) const { return (directory / name).string(); }
  // A missing file reads as empty here too, so a test that cares must check existence apart.
  std::string bytesOf(const std::string& name) const {
    std::ifstream in(directory / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path directory;
  ByteFile file;
};

// The link points at a name that does not exist, so a creation that followed it would succeed and
// leave the target behind. Each refusal must also leave the handle at -1.
TEST_F(FileAccessTest, ExclusiveCreationFollowsNothingAndReplacesNothing) {
  std::ofstream(at("taken")) << "keep";
  fs::create_symlink(at("target"), at("link"));
  EXPECT_EQ(createExclusive(at("taken"), 0644, file), EEXIST);
  EXPECT_EQ(createExclusive(at("link"), 0644, file), EEXIST);
  EXPECT_FALSE(fs::exists(at("target"))) << "a link was followed";
  EXPECT_EQ(bytesOf("taken"), "keep");
  EXPECT_EQ(createExclusive(at("missing/new"), 0644, file), ENOENT);
  EXPECT_EQ(file.handle, -1);

  // A fixed umask makes the result independent of the caller's: 04777 less 022 is 04755, and
  // without the set-user-ID bit 0755. It belongs to the whole process, so it is put back before
  // any check can end the test.
  const mode_t previous = ::umask(022);
  EXPECT_EQ(createExclusive(at("new"), 04777, file), 0);
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(at("new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u) << "the permission bits less the umask, no set-ID bit";
  EXPECT_EQ(file.inode, info.st_ino);
  EXPECT_FALSE(file.sequential);
}

TEST_F(FileAccessTest, OpeningAnInputTellsMissingFilesAndDirectories) {
  // Starts at a stage neither failure reports, so the values checked below must come from the
  // calls.
  InputStage stage = InputStage::Mode;
  EXPECT_EQ(openInput(at("missing"), file, &stage), ENOENT);
  EXPECT_EQ(stage, InputStage::Open);
  // A directory can be opened for reading, so this error has a stage of its own, apart from a
  // failed open.
  EXPECT_EQ(openInput(directory.string(), file, &stage), EISDIR);
  EXPECT_EQ(stage, InputStage::Directory);
  EXPECT_EQ(file.handle, -1);
  std::ofstream(at("in")) << "12345";
  ASSERT_EQ(openInput(at("in"), file), 0);
  std::int64_t length = 0;
  EXPECT_EQ(queryLength(file, length), 0);
  EXPECT_EQ(length, 5);
  EXPECT_FALSE(isTerminalFile(file));
}

// A pipe is read in order until it ends, and not asked again after.
TEST_F(FileAccessTest, AStreamIsReadAndWrittenInOrder) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ByteFile writer;
  ASSERT_EQ(adoptStream(ends[1], FileDirection::Output, "-", writer), 0);
  ASSERT_EQ(adoptStream(ends[0], FileDirection::Input, "-", file), 0);
  EXPECT_TRUE(file.sequential);
  std::int64_t length = 0;
  EXPECT_EQ(queryLength(file, length), 0);
  EXPECT_EQ(length, UNKNOWN_LENGTH);

  const std::string sent = "abcdefgh";
  // Starts at -1 so that the later check for 0 shows that a successful write clears it.
  int failedErrno = -1;
  EXPECT_EQ(
      tryWriteBytes(writer, {reinterpret_cast<const std::uint8_t*>(sent.data()), 5}, failedErrno),
      5u);
  EXPECT_EQ(tryWriteBytes(writer, {reinterpret_cast<const std::uint8_t*>(sent.data()) + 5, 3},
                          failedErrno),
            3u);
  EXPECT_EQ(failedErrno, 0);
  EXPECT_EQ(writer.position, 8);
  // The reader sees the end of the pipe only once the write end is closed. Left open, the read
  // below would wait for the 4 bytes that never come.
  EXPECT_EQ(closeByteFile(writer), 0);

  std::uint8_t buffer[12];
  EXPECT_EQ(readInto(file, buffer, failedErrno), 8u);
  EXPECT_EQ(failedErrno, 0);
  // The buffer was never initialised, so the zeros after the 8 bytes show that readInto clears
  // what it could not fill.
  EXPECT_EQ(std::string(buffer, buffer + 12), sent + std::string(4, '\0'));
  EXPECT_TRUE(file.ended);
  EXPECT_EQ(readInto(file, buffer, failedErrno), 0u);

  // Nothing was opened since the writer closed, so its old number is still free and must be
  // refused.
  EXPECT_EQ(adoptStream(ends[1], FileDirection::Output, "-", writer), EBADF)
      << "a closed descriptor was taken";
}

// The order is that of a finished output: sync while the handle is open, close, then rename over
// the old file. Unlike renameWithoutReplacing, renameFile does replace its target.
TEST_F(FileAccessTest, TheFinalStepsSyncRenameAndRemove) {
  ASSERT_EQ(createExclusive(at("part"), 0600, file), 0);
  const std::string bytes = "whole";
  int failedErrno = 0;
  ASSERT_EQ(
      tryWriteBytes(file, {reinterpret_cast<const std::uint8_t*>(bytes.data()), 5}, failedErrno),
      5u);
  EXPECT_EQ(syncFile(file), 0);
  EXPECT_EQ(closeByteFile(file), 0);
  EXPECT_EQ(closeByteFile(file), 0) << "closing twice";
  std::ofstream(at("out")) << "old";
  EXPECT_EQ(renameFile(at("part"), at("out")), 0);
  EXPECT_EQ(bytesOf("out"), "whole");
  EXPECT_FALSE(fs::exists(at("part")));
  EXPECT_EQ(removeFile(at("out")), 0);
  EXPECT_EQ(removeFile(at("out")), ENOENT);
}

// Room is asked for only where the file system sets it aside without
// writing its pages; elsewhere (tmpfs writes them all at once) the writes
// find their room as they go, and the file is the same.
struct StoreAnswer {
  int error = 0;
  long type = 0;
};
// The replaced calls below capture nothing, so their answer and their count live here and are set
// afresh for each case.
StoreAnswer storeAnswer;
int reservations = 0;

TEST_F(FileAccessTest, RoomIsAskedForOnlyWhereItCostsNoWrites) {
  struct Case {
    const char* what;
    StoreAnswer store;
    bool asked;
  };
  // A store that cannot be identified counts as one where room would cost writes, so the EIO case
  // expects no request.
  const Case cases[] = {
      {"ext4", {0, 0xEF53}, true},      {"XFS", {0, 0x58465342}, true},
      {"btrfs", {0, 0x9123683E}, true}, {"tmpfs", {0, 0x01021994}, false},
      {"NFS", {0, 0x6969}, false},      {"no answer", {EIO, 0}, false},
  };
  // A copy of the real system with two calls exchanged: files are still made on disk, while
  // reserve just counts and sets nothing aside. The outcome thus does not depend on what holds
  // /tmp.
  FileSystem counting = systemFileSystem();
  counting.storeType = [](int, long& type) {
    type = storeAnswer.type;
    return storeAnswer.error;
  };
  counting.reserve = [](int, std::int64_t, std::int64_t) {
    ++reservations;
    return 0;
  };
  // Puts the real system back even when an ASSERT leaves the test early. It is declared after
  // counting and so destroyed before it, which keeps the pointer in use from outliving its object.
  struct InPlace {
    explicit InPlace(const FileSystem& system) { useFileSystem(&system); }
    ~InPlace() { useFileSystem(nullptr); }
    InPlace(const InPlace&) = delete;
    InPlace& operator=(const InPlace&) = delete;
  } inPlace(counting);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storeAnswer = c.store;
    reservations = 0;
    ASSERT_EQ(createExclusive(at("out"), 0644, file), 0);
    reserveOutputRoom(file, 1 << 20);
    EXPECT_EQ(reservations, c.asked ? 1 : 0);
    EXPECT_EQ(file.reserved, c.asked);
    closeByteFile(file);
    // The next case creates the same name exclusively and would get EEXIST if it were left.
    EXPECT_EQ(removeFile(at("out")), 0);
  }
}

}  // namespace
}  // namespace sorvane
