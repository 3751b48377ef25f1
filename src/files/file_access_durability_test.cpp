// The in-memory file system's model of a crash: what a disk keeps of the
// bytes and names written before the power went, by what was flushed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "files/file_access.h"
#include "support/memory_file_system.h"

namespace sorvane {
namespace {

using namespace sorvane::testing;

void writeAll(ByteFile& file, std::string_view text) {
  int error = 0;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  ASSERT_EQ(tryWriteBytes(file, bytes, error), text.size());
}

// Each case writes "new" over /work/d/a (which held "old") or makes names,
// flushes as it says, and crashes; then the names and bytes left are read.
TEST(MemoryDurability, ACrashKeepsWhatWasFlushed) {
  struct Case {
    std::string name;
    std::function<void()> steps;
    bool keepUnflushedNames;
    std::optional<std::string> a;  // what /work/d/a holds after, or nothing there
    std::optional<std::string> b;  // and /work/d/b
  };
  const auto rewriteA = [](bool flush) {
    int handle = -1;
    ASSERT_EQ(fileSystem().open("/work/d/a", O_WRONLY, 0, handle), 0);
    ByteFile file;
    file.handle = handle;
    writeAll(file, "new");
    if (flush) {
      ASSERT_EQ(syncFile(file), 0);
    }
    closeByteFile(file);
  };
  const auto createB = [](bool flushData, bool flushName) {
    ByteFile file;
    ASSERT_EQ(createExclusive("/work/d/b", 0644, file), 0);
    writeAll(file, "bee");
    if (flushData) {
      ASSERT_EQ(syncFile(file), 0);
    }
    closeByteFile(file);
    if (flushName) {
      ASSERT_EQ(syncDirectory("/work/d"), 0);
    }
  };
  const auto syncStoreOfA = [] {
    ByteFile file;
    ASSERT_EQ(openInput("/work/d/a", file), 0);
    ASSERT_EQ(syncFileSystemOf(file), 0);
    closeByteFile(file);
  };
  const Case cases[] = {
      {"UnflushedBytesAreLost", [&] { rewriteA(false); }, false, "old", {}},
      {"FlushedBytesStay", [&] { rewriteA(true); }, false, "new", {}},
      {"ASyncOfTheFileSystemFlushesBytes",
       [&] {
         rewriteA(false);
         syncStoreOfA();
       },
       false,
       "new",
       {}},
      {"AnUnflushedNameIsLost", [&] { createB(true, false); }, false, "old", {}},
      {"AnUnflushedNameKeptHoldsOnlyFlushedBytes", [&] { createB(false, false); }, true, "old", ""},
      {"AFlushedNameWithFlushedBytesStays", [&] { createB(true, true); }, false, "old", "bee"},
      {"AFlushedNameAloneHoldsNoBytes", [&] { createB(false, true); }, false, "old", ""},
      {"ASyncOfTheFileSystemFlushesNamesAndBytes",
       [&] {
         createB(false, false);
         syncStoreOfA();
       },
       false, "old", "bee"},
      {"AnUnflushedUnlinkIsUndone",
       [] { ASSERT_EQ(removeFile("/work/d/a"), 0); },
       false,
       "old",
       {}},
      {"AFlushedUnlinkStays",
       [] {
         ASSERT_EQ(removeFile("/work/d/a"), 0);
         ASSERT_EQ(syncDirectory("/work/d"), 0);
       },
       false,
       {},
       {}},
      {"AnUnflushedRenameIsUndone",
       [] { ASSERT_EQ(renameFile("/work/d/a", "/work/d/b"), 0); },
       false,
       "old",
       {}},
      {"AnUnflushedRenameKeptNameByName",
       [] { ASSERT_EQ(renameFile("/work/d/a", "/work/d/b"), 0); },
       true,
       {},
       "old"},
      {"AFlushedRenameStays",
       [] {
         ASSERT_EQ(renameFile("/work/d/a", "/work/d/b"), 0);
         ASSERT_EQ(syncDirectory("/work/d"), 0);
       },
       false,
       {},
       "old"},
      {"AnUnnamedFileNamedAndFlushed",
       [] {
         ByteFile file;
         ASSERT_EQ(createUnnamed("/work/d", 0600, file), 0);
         writeAll(file, "tmp");
         ASSERT_EQ(syncFile(file), 0);
         ASSERT_EQ(nameUnnamed(file, "/work/d/b"), 0);
         closeByteFile(file);
         ASSERT_EQ(syncDirectory("/work/d"), 0);
       },
       false, "old", "tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory;
    putMemoryDirectory("/work/d");
    putMemoryFile("/work/d/a", "old");
    c.steps();
    crashAndReboot([&](const std::string&) { return c.keepUnflushedNames; });
    EXPECT_EQ(memoryFileBytes("/work/d/a"), c.a);
    EXPECT_EQ(memoryFileBytes("/work/d/b"), c.b);
    EXPECT_EQ(openMemoryHandles(), 0U);
  }
}

// A crash chooses name by name: the one kept, the other lost.
TEST(MemoryDurability, EachUnflushedNameIsChosenApart) {
  MemoryFileSystem memory;
  putMemoryDirectory("/work/d");
  for (const char* name : {"/work/d/x", "/work/d/y"}) {
    ByteFile file;
    ASSERT_EQ(createExclusive(name, 0644, file), 0);
    ASSERT_EQ(syncFile(file), 0);
    closeByteFile(file);
  }
  crashAndReboot([](const std::string& path) { return path == "/work/d/y"; });
  EXPECT_FALSE(memoryEntryExists("/work/d/x"));
  EXPECT_TRUE(memoryEntryExists("/work/d/y"));
}

// A flush of one file system reaches nothing of another mounted below it.
TEST(MemoryDurability, ASyncOfOneFileSystemLeavesAnother) {
  MemoryFileSystem memory;
  putMemoryDirectory("/work/mount");
  setMemoryDevice("/work/mount", 2);
  for (const char* name : {"/work/here", "/work/mount/there"}) {
    ByteFile file;
    ASSERT_EQ(createExclusive(name, 0644, file), 0);
    writeAll(file, "x");
    closeByteFile(file);
  }
  ByteFile work;
  ASSERT_EQ(openInput("/work", work), EISDIR);
  int handle = -1;
  ASSERT_EQ(fileSystem().open("/work", O_RDONLY | O_DIRECTORY, 0, handle), 0);
  ASSERT_EQ(fileSystem().syncStore(handle), 0);
  fileSystem().close(handle);
  crashAndReboot([](const std::string&) { return true; });
  EXPECT_EQ(memoryFileBytes("/work/here"), "x");
  EXPECT_EQ(memoryFileBytes("/work/mount/there"), "");
}

// Once the machine is off, no call changes anything, and the count of calls
// tells where it went off.
TEST(MemoryDurability, CallsAfterTheCutChangeNothing) {
  MemoryFileSystem memory;
  putMemoryFile("/work/a", "old");
  const long before = memoryCallCount();
  ASSERT_EQ(removeFile("/work/a"), 0);
  EXPECT_EQ(memoryCallCount(), before + 1);
  crashAfterMemoryCalls(1);
  EXPECT_EQ(syncDirectory("/work"), EIO);  // its open is the last call made, not its sync
  EXPECT_EQ(renameFile("/work/b", "/work/c"), EIO);
  crashAndReboot();
  EXPECT_EQ(memoryFileBytes("/work/a"), "old");
  ByteFile file;
  EXPECT_EQ(createExclusive("/work/b", 0644, file), 0);  // on again after the reboot
  closeByteFile(file);
}

// Hard links count, and the times are the file's own until set.
TEST(MemoryDurability, StatusTellsLinksAndTimes) {
  MemoryFileSystem memory;
  putMemoryFile("/work/a", "x");
  struct stat info {};
  ASSERT_EQ(fileSystem().pathStatus("/work/a", false, info), 0);
  EXPECT_EQ(info.st_nlink, 1U);
  ASSERT_EQ(fileSystem().link("/work/a", "/work/b"), 0);
  ASSERT_EQ(fileSystem().pathStatus("/work/a", false, info), 0);
  EXPECT_EQ(info.st_nlink, 2U);
  ByteFile file;
  ASSERT_EQ(createExclusive("/work/c", 0644, file), 0);
  ASSERT_EQ(copyTimes(file, info), 0);
  struct stat copied {};
  ASSERT_EQ(fileSystem().status(file.handle, copied), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, info.st_mtim.tv_sec);
  EXPECT_EQ(copied.st_atim.tv_sec, info.st_atim.tv_sec);
  closeByteFile(file);
}

}  // namespace
}  // namespace sorvane
