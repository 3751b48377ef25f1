#include "files/file_service.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "files/name_check.h"
#include "support/fatal_capture.h"
#include "support/memory_file_system.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using ::sorvane::testing::FatalCapture;
using namespace ::sorvane::testing;

constexpr std::int64_t GiB = std::int64_t{1} << 30;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What a job's read of `count` bytes from the position gives (readInto).
struct Reading {
  std::string bytes;
  std::size_t got = 0;
  int error = 0;
};

Reading readSome(ByteFile& file, std::size_t count) {
  Reading reading;
  reading.bytes.assign(count, '\0');
  reading.got = readInto(
      file, std::span(reinterpret_cast<std::uint8_t*>(reading.bytes.data()), count), reading.error);
  return reading;
}

// Writes `text` at the position, as a job's transfer does, and expects the
// system to take all of it.
void writeWhole(ByteFile& file, std::string_view text) {
  int failedErrno = -1;
  EXPECT_EQ(tryWriteBytes(file, bytesOf(text), failedErrno), text.size()) << text;
  EXPECT_EQ(failedErrno, 0) << text;
}

bool isKind(const std::string& path, mode_t kind) {
  struct stat info {};
  return fileSystem().pathStatus(path.c_str(), false, info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// The service over a file system in memory, in /work, with the faults a
// real medium gives only by chance. Every test leaves no descriptor open.
// The records live in the fixture: the file table refers to them until
// they are closed.
class FileServiceTest : public FatalCapture {
 protected:
  void TearDown() override {
    closeAllFiles();
    EXPECT_EQ(openMemoryHandles(), 0u) << "a descriptor was left open";
    FatalCapture::TearDown();
  }

  void openExisting(const std::string& name, ByteFile& file) {
    ASSERT_EQ(openInputFile(name, file), InputOpening::Opened) << name;
  }

  MemoryFileSystem memory;
  ByteFile input;
  ByteFile output;
};

// Reads give the bytes present, then zeros, and move the position by the
// bytes present only; so they do when the system moves one byte per call.
TEST_F(FileServiceTest, ReadsPastTheEndGiveZerosAndKeepThePosition) {
  putMemoryFile("/work/four", "abcd");
  openExisting("four", input);
  EXPECT_EQ(fileLength(input), 4);

  struct Step {
    std::int64_t startAt;
    std::size_t count;
    std::string bytes;
    std::size_t got;
    std::int64_t endAt;
  };
  const Step steps[] = {
      {0, 2, "ab", 2, 2},
      {3, 3, std::string("d\0\0", 3), 1, 4},
      {4, 3, std::string(3, '\0'), 0, 4},
      {4, 3, std::string(3, '\0'), 0, 4},
      {100, 1, std::string(1, '\0'), 0, 100},
      {1, 3, "bcd", 3, 4},
  };
  for (const std::size_t most : {std::size_t{0}, std::size_t{1}}) {
    limitMemoryTransfers(most);
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << "at " << step.startAt << ", at most " << most);
      input.position = step.startAt;
      const Reading reading = readSome(input, step.count);
      EXPECT_EQ(reading.bytes, step.bytes);
      EXPECT_EQ(reading.got, step.got);
      EXPECT_EQ(reading.error, 0);
      EXPECT_EQ(input.position, step.endAt);
    }
  }

  // The block is filled whatever it held before.
  std::uint8_t block[6] = {9, 9, 9, 9, 9, 9};
  int failedErrno = -1;
  input.position = 2;
  EXPECT_EQ(readInto(input, block, failedErrno), 2u);
  EXPECT_EQ(failedErrno, 0);
  EXPECT_EQ(std::string(block, block + 6), std::string("cd\0\0\0\0", 6));
  EXPECT_EQ(input.position, 4);
}

TEST_F(FileServiceTest, ZeroByteTransfersDoNotEvenPosition) {
  putMemoryFile("/work/in", "xyz");
  openExisting("in", input);
  createOutputFile("out", output);
  // A position the system refuses: any transfer that positions fails.
  input.position = -1;
  output.position = -1;
  const Reading none = readSome(input, 0);
  EXPECT_EQ(none.got, 0u);
  EXPECT_EQ(none.error, 0);
  writeWhole(output, std::string_view());
  EXPECT_EQ(input.position, -1);
  EXPECT_EQ(output.position, -1);
  EXPECT_EQ(openMemoryHandles(), 2u);

  const Reading refused = readSome(input, 1);
  EXPECT_EQ(refused.got, 0u);
  EXPECT_FATAL(failRead(refused.error), "Bad record number");
  int failedErrno = 0;
  EXPECT_EQ(tryWriteBytes(output, bytesOf("q"), failedErrno), 0u);
  EXPECT_FATAL(failWrite(output, failedErrno), "Bad record number");
  EXPECT_EQ(memoryFileBytes("/work/out"), "");
}

// The old bytes go; the new ones are whole, also when the system takes them
// a few bytes per call.
TEST_F(FileServiceTest, CreatingReplacesTheOldBytes) {
  for (const std::size_t most : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(::testing::Message() << "at most " << most);
    limitMemoryTransfers(most);
    putMemoryFile("/work/out", std::string(100, 'x'));
    createOutputFile("out", output);
    EXPECT_EQ(fileLength(output), 0);
    writeWhole(output, "1234");
    writeWhole(output, "567");
    EXPECT_EQ(output.position, 7);
    EXPECT_EQ(fileLength(output), 7);
    closeMenuFile(output);
    EXPECT_EQ(memoryFileBytes("/work/out"), "1234567");
  }
}

TEST_F(FileServiceTest, EmptyInputOpensAndStays) {
  putMemoryFile("/work/empty", "");
  openExisting("empty", input);
  EXPECT_EQ(fileLength(input), 0);
  EXPECT_EQ(input.name, "empty");
  EXPECT_EQ(input.direction, FileDirection::Input);
  closeMenuFile(input);
  EXPECT_EQ(memoryFileBytes("/work/empty"), "");
}

TEST_F(FileServiceTest, ReadOnlyInputOpensAndReads) {
  putMemoryFile("/work/ro", "data", 0444);
  openExisting("ro", input);
  EXPECT_EQ(readSome(input, 4).bytes, "data");
}

// A link to no file is not followed to create its target; a link to a file
// replaces that file as any other name of it would.
TEST_F(FileServiceTest, LinkToNoFileIsRefusedAndLinkToAFileIsFollowed) {
  putMemoryDirectory("/work/sub");
  putMemoryLink("/work/dangling", "nowhere");
  putMemoryLink("/work/into-missing", "missing/x");
  putMemoryLink("/work/sub-dangling", "sub/nowhere");
  putMemoryLink("/work/chain", "dangling");
  putMemoryLink("/work/good", "target");
  putMemoryFile("/work/target", "old bytes");
  const auto before = memoryDirectoryNames("/work");
  for (const char* name : {"dangling", "into-missing", "sub-dangling", "chain", "sub/../chain"}) {
    EXPECT_FATAL(createOutputFile(name, output), "Path/File access error");
  }
  EXPECT_EQ(memoryDirectoryNames("/work"), before);
  EXPECT_TRUE(memoryDirectoryNames("/work/sub").empty());
  EXPECT_EQ(openMemoryHandles(), 0u);

  createOutputFile("good", output);
  writeWhole(output, "new");
  closeMenuFile(output);
  EXPECT_EQ(memoryFileBytes("/work/target"), "new");
  EXPECT_TRUE(isKind("/work/good", S_IFLNK));
}

// The system's names are UTF-8: a name typed in code page 437 reaches the file
// of its UTF-8 spelling, on opening, creating and the identity check alike.
TEST_F(FileServiceTest, TypedNamesReachTheirUtf8Files) {
  putMemoryFile("/work/caf\u00E9.txt", "coffee");
  openExisting("caf\x82.txt", input);
  EXPECT_EQ(input.name, "caf\u00E9.txt");
  EXPECT_EQ(readSome(input, 6).bytes, "coffee");
  closeMenuFile(input);
  openExisting("caf\u00E9.txt", input);  // UTF-8 bytes, as a redirected input gives them
  closeMenuFile(input);

  createOutputFile("\x9A\x8B\x94", output);
  writeWhole(output, "out");
  closeMenuFile(output);
  EXPECT_EQ(memoryDirectoryNames("/work"),
            (std::set<std::string>{"caf\u00E9.txt", "\u00DC\u00EF\u00F6"}));
  EXPECT_EQ(memoryFileBytes("/work/\u00DC\u00EF\u00F6"), "out");
  EXPECT_EQ(openInputFile("caf\x8A.txt", input), InputOpening::NoSuchFile);  // è
}

// A typed name is code page 437 even where its bytes are valid UTF-8: E6 81
// 82 typed is µüé, not 恂, and the identity check reads it the same way.
TEST_F(FileServiceTest, TypedNamesAreAlwaysCodePage437) {
  putMemoryFile("/work/\u6042.txt", "other");
  putMemoryFile("/work/\u00E9.txt", "e");
  putMemoryFile("/work/\u251C\u2310.txt", "box");
  createOutputFile("\xE6\x81\x82.txt", output, 0666, NameOrigin::Typed);
  writeWhole(output, "out");
  closeMenuFile(output);
  EXPECT_EQ(memoryFileBytes("/work/\u00B5\u00FC\u00E9.txt"), "out");
  EXPECT_EQ(memoryFileBytes("/work/\u6042.txt"), "other");

  ASSERT_EQ(openInputFile("\xC3\xA9.txt", input, NameOrigin::Typed), InputOpening::Opened);
  EXPECT_EQ(readSome(input, 3).bytes, "box");
  closeMenuFile(input);
  EXPECT_FALSE(namesOneFile("\x82.txt", "\xC3\xA9.txt", NameOrigin::Typed));
  EXPECT_TRUE(namesOneFile("\x82.txt", "\xC3\xA9.txt", NameOrigin::Redirected));
  EXPECT_TRUE(namesOneFile("\x82.txt", "\x82.txt", NameOrigin::Typed));
}

TEST_F(FileServiceTest, NamesOfOneFileAreTold) {
  putMemoryFile("/work/x", "x");
  putMemoryFile("/work/y", "y");
  putMemoryFile("/work/caf\u00E9", "c");
  putMemoryDirectory("/work/sub");
  ASSERT_EQ(fileSystem().link("/work/x", "/work/hard"), 0);
  putMemoryLink("/work/soft", "x");
  putMemoryLink("/work/dangling", "nowhere");
  struct Case {
    std::string first;
    std::string second;
    bool oneFile;
  };
  const Case cases[] = {
      {"x", "x", true},
      {"x", "./x", true},
      {"x", ".\\x", true},
      {"x", "sub\\..\\x", true},
      {"x", "/work/x", true},
      {"hard", "x", true},
      {"x", "soft", true},
      {"caf\x82", "caf\u00E9", true},
      {"x", "y", false},
      {"x", "X", false},  // letter case is the dialogue's own comparison
      {"absent", "absent", false},
      {"dangling", "dangling", false},
      {"x", "nodir/x", false},
      {"x", "C:x", false},  // names the check refuses lead to no file
      {"x", "sub/../x/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesOneFile(c.first, c.second), c.oneFile) << c.first << " | " << c.second;
    EXPECT_EQ(namesOneFile(c.second, c.first), c.oneFile) << c.second << " | " << c.first;
  }
  EXPECT_EQ(openMemoryHandles(), 0u);
}

TEST_F(FileServiceTest, DirectoryIsNoFile) {
  putMemoryDirectory("/work/sub");
  for (const char* name : {"sub", ".", "sub\\.."}) {
    EXPECT_FATAL(openInputFile(name, input), "Path/File access error");
    EXPECT_FATAL(createOutputFile(name, output), "Path/File access error");
  }
  EXPECT_EQ(openMemoryHandles(), 0u);
  EXPECT_TRUE(isKind("/work/sub", S_IFDIR));
}

TEST_F(FileServiceTest, MissingDirectoryIsPathNotFound) {
  putMemoryFile("/work/plain", "p");
  const auto before = memoryDirectoryNames("/work");
  for (const char* name : {"nodir/x", "nodir\\x", "plain/x", "nodir/../x"}) {
    EXPECT_FATAL(openInputFile(name, input), "Path not found");
    EXPECT_FATAL(createOutputFile(name, output), "Path not found");
  }
  EXPECT_EQ(memoryDirectoryNames("/work"), before);
  EXPECT_EQ(openMemoryHandles(), 0u);
}

TEST_F(FileServiceTest, MissingInputIsNoSuchFileAndLeavesTheDirectory) {
  putMemoryFile("/work/other", "o");
  putMemoryDirectory("/work/sub");
  const auto before = memoryDirectoryNames("/work");
  EXPECT_EQ(openInputFile("nothere.txt", input), InputOpening::NoSuchFile);
  EXPECT_EQ(openInputFile("sub\\nothere", input), InputOpening::NoSuchFile);
  EXPECT_EQ(memoryDirectoryNames("/work"), before);
  EXPECT_TRUE(memoryDirectoryNames("/work/sub").empty());
  EXPECT_EQ(openMemoryHandles(), 0u);
  EXPECT_EQ(input.handle, -1);
}

TEST_F(FileServiceTest, RefusedNamesEndWithTheirTextAndTouchNothing) {
  struct Refusal {
    std::string name;
    std::string text;
  };
  const Refusal refusals[] = {
      {"", "Bad file name or number"},
      {"A*.TXT", "Bad file name"},
      {"A+B", "Bad file name"},
      {"NOTES.OLD.TXT", "Bad file name"},
      {".HIDDEN", "Bad file name"},
      {"a|b", "Bad file name"},
      {"a\x07", "Bad file name"},
      {"C:X", "Device unavailable"},
      {std::string(200, 'n'), "Bad file name"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_FATAL(openInputFile(refusal.name, input), refusal.text);
    EXPECT_FATAL(createOutputFile(refusal.name, output), refusal.text);
  }
  EXPECT_TRUE(memoryDirectoryNames("/work").empty());
  EXPECT_EQ(openMemoryHandles(), 0u);
}

// The longest relative name that fits, and one more character, from a short
// current directory and from a long one.
TEST_F(FileServiceTest, RelativeNamesCountTheCurrentDirectory) {
  std::string deep = "/work";
  for (int level = 0; level < 6; ++level) {
    deep += "/" + std::string(8, static_cast<char>('a' + level));
    putMemoryDirectory(deep);
  }
  for (const std::string& directory : {std::string("/work"), deep}) {
    SCOPED_TRACE(directory);
    setMemoryCurrentDirectory(directory);
    const std::size_t room = PATH_LIMIT - directory.size() - 1;
    EXPECT_EQ(openInputFile(std::string(room, 'f'), input), InputOpening::NoSuchFile);
    EXPECT_FATAL(openInputFile(std::string(room + 1, 'f'), input), "Bad file name");
  }
}

TEST_F(FileServiceTest, FullMediumClosesTheOutputWithDiskFull) {
  createOutputFile("out", output);
  failMemoryWritesFrom(0, ENOSPC);
  EXPECT_EQ(openMemoryHandles(), 1u);
  int failedErrno = 0;
  EXPECT_EQ(tryWriteBytes(output, bytesOf("abc"), failedErrno), 0u);
  EXPECT_EQ(failedErrno, ENOSPC);
  EXPECT_FATAL(failWrite(output, failedErrno), "Disk full");
  EXPECT_EQ(output.handle, -1);
  EXPECT_EQ(openMemoryHandles(), 0u);
  closeMenuFile(output);  // already closed: passed over
  EXPECT_EQ(memoryFileBytes("/work/out"), "");
}

// A write taken in part keeps the bytes that fitted and moves the position by
// them only, whether the system then tells why (a file too large, a full
// medium) or takes nothing more without a word.
TEST_F(FileServiceTest, WriteTakenInPartKeepsWhatFitted) {
  for (const int error : {EFBIG, ENOSPC, 0}) {
    SCOPED_TRACE(::testing::Message() << "errno " << error);
    failMemoryWritesFrom(10, error);
    createOutputFile("capped", output);
    int failedErrno = -1;
    EXPECT_EQ(tryWriteBytes(output, bytesOf("0123456789ABCDEFGHIJ"), failedErrno), 10u);
    EXPECT_EQ(failedErrno, error);
    EXPECT_EQ(output.position, 10);
    EXPECT_FATAL(failWrite(output, failedErrno), "Disk full");
    EXPECT_EQ(output.handle, -1);
    EXPECT_EQ(openMemoryHandles(), 0u);
    EXPECT_EQ(memoryFileBytes("/work/capped"), "0123456789");
    failMemoryWritesFrom(-1, 0);
  }
}

TEST_F(FileServiceTest, OutputMayNotBeTheOpenInputUnderAnotherSpelling) {
  const std::string original = "original bytes";
  putMemoryFile("/work/x", original);
  putMemoryDirectory("/work/sub");
  ASSERT_EQ(fileSystem().link("/work/x", "/work/hard"), 0);
  putMemoryLink("/work/soft", "x");
  openExisting("x", input);

  for (const std::string& spelling :
       {std::string("x"), std::string("./x"), std::string(".\\x"), std::string("sub/../x"),
        std::string("hard"), std::string("soft"), std::string("/work/x")}) {
    EXPECT_FATAL(createOutputFile(spelling, output), "Permission denied");
    EXPECT_EQ(memoryFileBytes("/work/x"), original) << spelling;
  }
  EXPECT_EQ(openMemoryHandles(), 1u);
  EXPECT_EQ(readSome(input, original.size()).bytes, original);

  // Once the input is closed the same name may be written.
  closeMenuFile(input);
  createOutputFile("./x", output);
  writeWhole(output, "new");
  closeMenuFile(output);
  EXPECT_EQ(memoryFileBytes("/work/x"), "new");
}

TEST_F(FileServiceTest, LengthOfAClosedFileIsBadRecordNumber) {
  ByteFile never;
  EXPECT_FATAL(fileLength(never), "Bad record number");
}

TEST_F(FileServiceTest, ClosingIsHarmlessTwiceAndCloseAllEmptiesTheTable) {
  putMemoryFile("/work/in", "i");
  openExisting("in", input);
  createOutputFile("out", output);
  EXPECT_EQ(openMemoryHandles(), 2u);

  closeMenuFile(input);
  EXPECT_EQ(input.handle, -1);
  closeMenuFile(input);
  ByteFile never;
  closeMenuFile(never);
  EXPECT_EQ(openMemoryHandles(), 1u);

  // A copy of a record is not the open file: closing it passes over.
  ByteFile copy = output;
  closeMenuFile(copy);
  EXPECT_EQ(openMemoryHandles(), 1u);

  openExisting("in", input);
  closeAllFiles();
  EXPECT_EQ(openMemoryHandles(), 0u);
  EXPECT_EQ(input.handle, -1);
  EXPECT_EQ(output.handle, -1);
  struct stat info {};
  EXPECT_EQ(fileSystem().status(copy.handle, info), EBADF);  // the output's descriptor is gone
  closeAllFiles();
}

TEST_F(FileServiceTest, ReopeningARecordClosesItsFileFirst) {
  putMemoryFile("/work/a", "A");
  putMemoryFile("/work/b", "B");
  openExisting("a", input);
  openExisting("b", input);
  EXPECT_EQ(openMemoryHandles(), 1u);
  EXPECT_EQ(readSome(input, 1).bytes, "B");
}

// --- on the real system ---

void putFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many descriptors the process holds now.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// What only the system itself shows: the kernel's permission checks and the
// umask, FIFOs and devices, 64-bit positions in a sparse file, room set
// aside on the medium. Every test runs in a fresh temporary directory, made
// the current one, and leaves with its files closed and the directory
// removed.
class FileServiceSystemTest : public FatalCapture {
 protected:
  void SetUp() override {
    FatalCapture::SetUp();
    char buffer[PATH_MAX];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    previous = buffer;
    char pattern[] = "/tmp/sorvane-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory = pattern;
    ASSERT_EQ(::chdir(directory.c_str()), 0);
    descriptorsBefore = openDescriptors();
  }
  void TearDown() override {
    closeAllFiles();
    EXPECT_EQ(::chdir(previous.c_str()), 0);
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    FatalCapture::TearDown();
  }

  // The files the service holds open: the descriptors it added since the
  // test began.
  std::size_t openFileCount() const { return openDescriptors() - descriptorsBefore; }

  void openExisting(const std::string& name, ByteFile& file) {
    ASSERT_EQ(openInputFile(name, file), InputOpening::Opened) << name;
  }

  std::string directory;
  std::string previous;
  std::size_t descriptorsBefore = 0;
  ByteFile input;
  ByteFile output;
};

// Whoever runs the program, the superuser too: a file with no write
// permission bit is refused, directly or through a link, and stays as it was.
TEST_F(FileServiceSystemTest, ReadOnlyOutputIsRefused) {
  ASSERT_EQ(::symlink("ro", "link"), 0);
  for (const mode_t mode : {mode_t{0444}, mode_t{0400}, mode_t{0555}, mode_t{0}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mode);
    putFile("ro", "keep");
    ASSERT_EQ(::chmod("ro", mode), 0);
    EXPECT_FATAL(createOutputFile("ro", output), "Path/File access error");
    EXPECT_FATAL(createOutputFile("link", output), "Path/File access error");
    EXPECT_EQ(permissionsOf("ro"), mode);
    EXPECT_EQ(openFileCount(), 0u);
    // Read back once readable: mode 0 withholds reading from all but root.
    ASSERT_EQ(::chmod("ro", 0600), 0);
    EXPECT_EQ(fileBytes("ro"), "keep");
  }
}

// A new output has the permission bits it is given (the input's), less the
// umask; an output that is replaced keeps its own.
TEST_F(FileServiceSystemTest, NewOutputTakesTheGivenPermissionsLessTheUmask) {
  const mode_t savedMask = ::umask(022);
  struct Case {
    const char* name;
    mode_t given;
    mode_t expected;
  };
  const Case cases[] = {
      {"private", S_IFREG | 0600, 0600}, {"shared", S_IFREG | 0664, 0644},
      {"program", S_IFREG | 0755, 0755}, {"readonly", S_IFREG | 0444, 0444},
      {"setid", S_IFREG | 06755, 0755},  {"sticky", S_IFREG | 01777, 0755},
      {"device", S_IFCHR | 0666, 0644},
  };
  for (const Case& c : cases) {
    createOutputFile(c.name, output, c.given);
    writeWhole(output, "new");  // a read-only new file is written all the same
    closeMenuFile(output);
    EXPECT_EQ(permissionsOf(c.name), c.expected) << c.name;
    EXPECT_EQ(fileBytes(c.name), "new") << c.name;
  }
  createOutputFile("unmodelled", output);
  closeMenuFile(output);
  EXPECT_EQ(permissionsOf("unmodelled"), 0644u);

  putFile("old", "old bytes");
  ASSERT_EQ(::chmod("old", 0640), 0);
  createOutputFile("old", output, S_IFREG | 0600);
  closeMenuFile(output);
  EXPECT_EQ(permissionsOf("old"), 0640u);
  EXPECT_EQ(fileBytes("old"), "");
  ::umask(savedMask);

  // The input records its mode when it is opened.
  ASSERT_EQ(::chmod("private", 0604), 0);
  openExisting("private", input);
  EXPECT_EQ(input.mode & 07777, 0604u);
  EXPECT_TRUE(S_ISREG(input.mode));
}

TEST_F(FileServiceSystemTest, PositionsPastTwoAndFourGiBWork) {
  createOutputFile("big", output);
  ASSERT_EQ(::ftruncate(output.handle, 5 * GiB), 0);
  const std::int64_t marks[] = {2 * GiB - 2, 4 * GiB - 2, 4 * GiB + 7, 5 * GiB - 4};
  for (std::int64_t mark : marks) {
    output.position = mark;
    writeWhole(output, "MARK");
    EXPECT_EQ(output.position, mark + 4);
  }
  EXPECT_EQ(fileLength(output), 5 * GiB);
  closeMenuFile(output);

  openExisting("big", input);
  EXPECT_EQ(fileLength(input), 5 * GiB);
  for (std::int64_t mark : marks) {
    input.position = mark - 1;
    // The last mark ends the file: the two bytes after it are zeros from the end.
    EXPECT_EQ(readSome(input, 7).bytes, std::string("\0MARK\0\0", 7)) << mark;
    EXPECT_EQ(input.position, std::min(mark + 6, 5 * GiB)) << mark;
  }
}

TEST_F(FileServiceSystemTest, UnpositionableInputIsBadRecordNumber) {
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  // Opening a FIFO that has no writer must not wait for one; should it wait
  // after all, the alarm ends the test run instead of hanging it.
  ::alarm(20);
  openExisting("pipe", input);
  ::alarm(0);
  EXPECT_EQ(fileLength(input), 0);
  const Reading refused = readSome(input, 1);
  EXPECT_EQ(refused.got, 0u);
  EXPECT_FATAL(failRead(refused.error), "Bad record number");
}

// A FIFO with no reader as the output is refused at once rather than waited on.
TEST_F(FileServiceSystemTest, OutputFifoWithoutReaderIsDeviceUnavailable) {
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  ::alarm(20);
  EXPECT_FATAL(createOutputFile("pipe", output), "Device unavailable");
  ::alarm(0);
  EXPECT_EQ(openFileCount(), 0u);
}

// Room set aside past an output's bytes leaves its length as it is, and is
// given back on each way an output ends before its room is filled: a write
// that failed and the end of the program, as well as when asked. The bytes
// written stay.
TEST_F(FileServiceSystemTest, RoomSetAsideIsGivenBackOnEveryWayOut) {
  constexpr std::int64_t ROOM = std::int64_t{4} << 20;
  const auto allocated = [](const char* name) {
    struct stat info {};
    EXPECT_EQ(::stat(name, &info), 0);
    return static_cast<std::int64_t>(info.st_blocks) * 512;
  };
  const std::string header = "header";
  const std::string body(1000, 'b');
  struct WayOut {
    const char* what;
    void (*end)(ByteFile&);
  };
  const WayOut ways[] = {
      {"given back", [](ByteFile& file) { releaseUnwrittenRoom(file); }},
      {"a failed write",
       [](ByteFile& file) { EXPECT_FATAL(failWrite(file, ENOSPC), "Disk full"); }},
      {"the end of the program", [](ByteFile&) { closeAllFiles(); }},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.what);
    createOutputFile("out", output);
    writeWhole(output, header);
    reserveOutputRoom(output, ROOM);
    EXPECT_EQ(fileLength(output), 6);
    if (allocated("out") < ROOM) {
      closeMenuFile(output);
      GTEST_SKIP() << "this medium sets no room aside";
    }
    writeWhole(output, body);
    way.end(output);
    EXPECT_EQ(fileBytes("out"), header + body);
    EXPECT_LT(allocated("out"), ROOM / 4) << "the room past the bytes was kept";
    closeMenuFile(output);
  }
}

// Where no room can be set aside (a device, no body), the request changes
// nothing: the writes go on as before.
TEST_F(FileServiceSystemTest, RoomThatCannotBeSetAsideChangesNothing) {
  createOutputFile("/dev/null", output);
  reserveOutputRoom(output, 1 << 20);
  writeWhole(output, "abc");
  EXPECT_EQ(output.position, 3);
  closeMenuFile(output);

  createOutputFile("out", output);
  reserveOutputRoom(output, 0);
  writeWhole(output, "abc");
  releaseUnwrittenRoom(output);
  closeMenuFile(output);
  EXPECT_EQ(fileBytes("out"), "abc");
}

}  // namespace
}  // namespace sorvane
