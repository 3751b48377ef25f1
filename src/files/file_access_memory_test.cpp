// The layer's answers for inputs read to their end and outputs put in place,
// on a file system in memory: lengths that tell what a file holds, a file
// that grows, moves that never replace, links followed as far as they may
// be, and the owner and mode a replacing file takes over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "files/file_access.h"
#include "support/memory_file_system.h"

namespace sorvane {
namespace {

using namespace sorvane::testing;

// The length counts from where reading stands: six bytes from position 4 leave 2, and a stream
// moved on by 2 leaves 4. An empty file answers unknown, not 0, since a size of zero does not
// prove there is nothing to read, as files under /proc show.
TEST(WholeInputs, TheLengthIsWhatRemainsOrUnknown) {
  struct Case {
    std::string name;
    std::string bytes;
    std::int64_t position;
    bool stream;
    std::int64_t length;
  };
  const Case cases[] = {
      {"Plain", "abcdef", 0, false, 6},
      {"PlainFromItsPosition", "abcdef", 4, false, 2},
      {"StreamOfAPlainFileFromItsOffset", "abcdef", 2, true, 4},
      {"EmptyReadAsAStream", "", 0, false, UNKNOWN_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory;
    putMemoryFile("/work/in", c.bytes);
    ByteFile file;
    ASSERT_EQ(openWholeInput("/work/in", file), 0);
    if (c.stream) {
      // A stream gets to its offset by reading, a plain file by being given a position. The buffer
      // limits a stream case to 8 skipped bytes.
      file.sequential = true;
      std::uint8_t skipped[8] = {};
      int error = 0;
      ASSERT_EQ(readInto(file, std::span(skipped, static_cast<std::size_t>(c.position)), error),
                static_cast<std::size_t>(c.position));
    } else {
      file.position = c.position;
    }
    std::int64_t length = 0;
    ASSERT_EQ(queryRemaining(file, length), 0);
    EXPECT_EQ(length, c.length);
    // Asking for the length turns the empty file into a stream, though its case never marked it as
    // one.
    EXPECT_EQ(file.sequential, c.stream || c.length == UNKNOWN_LENGTH);
    closeByteFile(file);
  }
}

// The buffer is exactly as long as the file was at first, so a full read of 6 bytes cannot tell
// whether the end was reached. inputHoldsMore has to find that out.
TEST(WholeInputs, AFileThatGrewHoldsMoreWhereTheReadStopped) {
  for (const bool grows : {false, true}) {
    SCOPED_TRACE(grows ? "grows" : "stays");
    MemoryFileSystem memory;
    putMemoryFile("/work/in", "abcdef");
    if (grows) cutMemoryFileAfterRead("/work/in", 0, 9);
    ByteFile file;
    ASSERT_EQ(openWholeInput("/work/in", file), 0);
    std::uint8_t bytes[6] = {};
    int error = 0;
    ASSERT_EQ(readInto(file, bytes, error), 6U);
    bool more = false;
    ASSERT_EQ(inputHoldsMore(file, more), 0);
    EXPECT_EQ(more, grows);
    closeByteFile(file);
  }
}

// The digits must be the whole rest of the name and fit a descriptor's int, so an empty number, a
// trailing letter and 99999999999 give -1. So do a relative path and the output's name.
TEST(WholeInputs, NamesOfDescriptors) {
  EXPECT_EQ(descriptorOfName("/dev/stdin"), 0);
  EXPECT_EQ(descriptorOfName("/dev/fd/3"), 3);
  EXPECT_EQ(descriptorOfName("/proc/self/fd/12"), 12);
  EXPECT_EQ(descriptorOfName("/dev/fd/"), -1);
  EXPECT_EQ(descriptorOfName("/dev/fd/3x"), -1);
  EXPECT_EQ(descriptorOfName("/dev/fd/99999999999"), -1);
  EXPECT_EQ(descriptorOfName("dev/stdin"), -1);
  EXPECT_EQ(descriptorOfName("/dev/stdout"), -1);
}

// A move never replaces what came to the target, whether the file system
// keeps that rule in the rename or only a link can.
TEST(PlacedOutputs, AMoveNeverReplaces) {
  for (const bool renameRefused : {false, true}) {
    for (const bool taken : {false, true}) {
      SCOPED_TRACE(std::string(renameRefused ? "link" : "rename") + (taken ? " taken" : " free"));
      MemoryFileSystem memory;
      putMemoryFile("/work/.new", "new");
      if (taken) putMemoryFile("/work/out", "theirs");
      // Linux answers EINVAL when a file system does not support the no-replace flag, so this
      // forces the way through a link, which must give the same results.
      if (renameRefused) failMemoryCall(MemoryCall::RenameNoReplace, EINVAL);
      EXPECT_EQ(renameWithoutReplacing("/work/.new", "/work/out"), taken ? EEXIST : 0);
      EXPECT_EQ(memoryFileBytes("/work/out"), taken ? "theirs" : "new");
      // The old name goes away only when the move succeeded; with the target taken, the new bytes
      // still stand under it.
      EXPECT_EQ(memoryEntryExists("/work/.new"), taken);
    }
  }
}

TEST(PlacedOutputs, AnUnnamedFileTakesANameOnlyWhereNoneStands) {
  MemoryFileSystem memory;
  putMemoryFile("/work/taken", "theirs");
  ByteFile file;
  ASSERT_EQ(createUnnamed("/work", 0644, file), 0);
  // A refused name leaves the file open and unnamed, so the same handle can be given another name
  // below.
  EXPECT_EQ(nameUnnamed(file, "/work/taken"), EEXIST);
  EXPECT_EQ(memoryFileBytes("/work/taken"), "theirs");
  EXPECT_EQ(nameUnnamed(file, "/work/out"), 0);
  EXPECT_EQ(memoryFileBytes("/work/out"), "");
  closeByteFile(file);
  // EOPNOTSUPP and EISDIR are how Linux says that unnamed files are not supported; EACCES is a
  // failure of its own.
  EXPECT_TRUE(unnamedRefused(EOPNOTSUPP));
  EXPECT_TRUE(unnamedRefused(EISDIR));
  EXPECT_FALSE(unnamedRefused(EACCES));
}

// Relative targets count from the link's own directory, link after link: chain leads to near, near
// to sub/file, which gives /work/sub/file.
TEST(PlacedOutputs, LinksLeadToTheFileTheyName) {
  struct Case {
    std::string name;
    std::string path;
    int error;
    std::string target;
  };
  const Case cases[] = {
      {"NoLink", "/work/file", 0, "/work/file"},
      {"Relative", "/work/near", 0, "/work/sub/file"},
      {"Chain", "/work/chain", 0, "/work/sub/file"},
      {"Absolute", "/work/far", 0, "/work/file"},
      {"LeadsNowhere", "/work/dangling", ENOENT, ""},
      {"Loop", "/work/loop", ELOOP, ""},
      {"OwnLinkInASharedDirectory", "/shared/mine", 0, "/work/file"},
      {"PlantedInASharedDirectory", "/shared/planted", EACCES, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFileSystem memory;
    putMemoryDirectory("/work/sub");
    // A sticky directory that everyone may write to, owned by user 0. Both links in it lead to the
    // same file, so it is the owner 4321 that gets the planted one refused.
    putMemoryDirectory("/shared", 01777, 0);
    putMemoryFile("/work/file", "x");
    putMemoryFile("/work/sub/file", "y");
    putMemoryLink("/work/near", "sub/file");
    putMemoryLink("/work/chain", "near");
    putMemoryLink("/work/far", "/work/file");
    putMemoryLink("/work/dangling", "nothing");
    putMemoryLink("/work/loop", "loop");
    putMemoryLink("/shared/mine", "/work/file");
    putMemoryLink("/shared/planted", "/work/file", 4321);
    std::string target;
    EXPECT_EQ(resolveOutputLink(c.path, target), c.error);
    if (c.error == 0) {
      EXPECT_EQ(target, c.target);
    }
  }
}

// As cp onto an existing file: its mode always, its owner where the user
// may give it, its group where the user may set it.
TEST(PlacedOutputs, AReplacingFileTakesOverOwnerAndMode) {
  for (const uid_t user : {uid_t{0}, MEMORY_USER}) {
    SCOPED_TRACE(user);
    MemoryFileSystem memory;
    setMemoryUser(user);
    ByteFile file;
    ASSERT_EQ(createUnnamed("/work", 0600, file), 0);
    struct stat replaced {};
    replaced.st_uid = 4321;
    replaced.st_gid = 77;
    // The type bits come along as stat reports them; just the 0751 may reach the new file.
    replaced.st_mode = S_IFREG | 0751;
    ASSERT_EQ(takeOverOwnerAndMode(file, replaced), 0);
    ASSERT_EQ(nameUnnamed(file, "/work/out"), 0);
    closeByteFile(file);
    const auto ownership = memoryFileOwnership("/work/out");
    ASSERT_TRUE(ownership.has_value());
    // An ordinary user cannot give a file away, yet the call still returns 0. The group must
    // arrive in both runs, so a refused owner may not hold it back.
    EXPECT_EQ(ownership->owner, user == 0 ? 4321U : MEMORY_USER);
    EXPECT_EQ(ownership->group, 77U);
    EXPECT_EQ(ownership->mode, 0751U);
  }
}

}  // namespace
}  // namespace sorvane
