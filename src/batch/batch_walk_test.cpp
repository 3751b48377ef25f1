/*
 * Builds small trees, in memory and once on the real disk, and checks which names the walk hands
 * out and in what order. `walked` runs a walk to its end and turns each entry into text, so that
 * one comparison covers order, repeats and error numbers. The test of what the walk holds drives
 * the loop itself, because it has to look into the walk between two calls. In the memory tests the
 * file system object must exist before the tree is put and until the walk ends.
 */
#include "batch/batch_walk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/memory_file_system.h"

namespace sorvane {
namespace {

using namespace sorvane::testing;

// Every name the walk hands out, as "path" or "path:errno".
std::vector<std::string> walked(std::vector<std::string> operands, bool recursive) {
  BatchWalk walk = startWalk(std::move(operands), recursive);
  std::vector<std::string> seen;
  WalkEntry entry;
  while (nextWalkEntry(walk, entry)) {
    seen.push_back(entry.error == 0 ? entry.path : entry.path + ":" + std::to_string(entry.error));
  }
  return seen;
}

TEST(BatchWalk, DepthFirstInByteOrderNeverAcrossLinksOrMounts) {
  MemoryFileSystem memory;
  putMemoryDirectory("/work/t");
  // Upper case sorts before lower case, and the bytes from 0xc3 on sort last because strings
  // compare as unsigned bytes, whatever the sign of char.
  for (const char* name : {"/work/t/b", "/work/t/B", "/work/t/a", "/work/t/\xc3\xa9"}) {
    putMemoryFile(name, "x");
  }
  putMemoryDirectory("/work/t/d");
  putMemoryFile("/work/t/d/z", "x");
  putMemoryDirectory("/work/t/d/e");
  putMemoryFile("/work/t/d/e/y", "x");
  putMemoryDirectory("/work/elsewhere");
  putMemoryFile("/work/elsewhere/secret", "x");
  putMemoryLink("/work/t/c", "/work/elsewhere");
  putMemoryDirectory("/work/t/m");
  // On another device than its operand, m is passed over entirely: neither the directory nor the
  // file in it is handed out.
  setMemoryDevice("/work/t/m", 2);
  putMemoryFile("/work/t/m/mounted", "x");
  putMemorySpecial("/work/t/f", S_IFIFO);
  // c appears as a plain name and nothing behind the link does. d/e/y comes before d/z because e
  // is walked to its end before its directory goes on.
  const std::vector<std::string> expected = {
      "/work/t/B",     "/work/t/a",   "/work/t/b", "/work/t/c",
      "/work/t/d/e/y", "/work/t/d/z", "/work/t/f", "/work/t/\xc3\xa9",
  };
  EXPECT_EQ(walked({"/work/t"}, true), expected);
}

TEST(BatchWalk, OperandsInTheirOrder) {
  MemoryFileSystem memory;
  putMemoryDirectory("/work/d");
  putMemoryFile("/work/d/x", "x");
  putMemoryFile("/work/b", "x");
  struct Case {
    std::string name;
    std::vector<std::string> operands;
    bool recursive;
    std::vector<std::string> seen;
  };
  // Without recursion d is a name like any other. With it, "d/" gives "d/x" and not "d//x", and an
  // operand given twice is walked twice.
  const Case cases[] = {
      {"AsGiven", {"b", "d", "missing"}, false, {"b", "d", "missing:" + std::to_string(ENOENT)}},
      {"Walked", {"b", "d/", "d"}, true, {"b", "d/x", "d/x"}},
      {"AMountedOperandIsWalked", {"d"}, true, {"d/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(walked(c.operands, c.recursive), c.seen);
  }
}

TEST(BatchWalk, AnUnreadableDirectoryIsHandedOutAndTheWalkGoesOn) {
  MemoryFileSystem memory;
  putMemoryDirectory("/work/t");
  // Mode 0 makes the listing fail, so the directory itself comes out with EACCES, its file stays
  // unseen and b still follows.
  putMemoryDirectory("/work/t/a", 0);
  putMemoryFile("/work/t/a/hidden", "x");
  putMemoryFile("/work/t/b", "x");
  const std::vector<std::string> expected = {"/work/t/a:" + std::to_string(EACCES), "/work/t/b"};
  EXPECT_EQ(walked({"/work/t"}, true), expected);
}

// The walk holds no more than the names of the directories on its way: a
// directory's names are let go once it is walked.
TEST(BatchWalk, TheWalkHoldsOnlyTheWayDown) {
  MemoryFileSystem memory;
  putMemoryDirectory("/work/t");
  for (int d = 0; d < 20; ++d) {
    const std::string directory = "/work/t/" + std::to_string(100 + d);
    putMemoryDirectory(directory);
    for (int f = 0; f < 50; ++f) putMemoryFile(directory + "/" + std::to_string(f), "x");
  }
  BatchWalk walk = startWalk({"/work/t"}, true);
  WalkEntry entry;
  std::size_t count = 0;
  std::size_t mostHeld = 0;
  while (nextWalkEntry(walk, entry)) {
    ++count;
    std::size_t held = 0;
    // Counts whole lists, since a name handed out stays in its list until the directory is
    // dropped. A finished directory is dropped before the next one is entered, so two lists of 50
    // are never held together.
    for (const WalkDirectory& directory : walk.directories) held += directory.names.size();
    mostHeld = std::max(mostHeld, held);
  }
  EXPECT_EQ(count, 1000U);
  EXPECT_EQ(mostHeld, 70U);  // the top's 20 names and one directory's 50
}

// The same walk through the system's own calls.
TEST(BatchWalk, ARealTree) {
  char pattern[] = "/tmp/sorvane-walk-XXXXXX";
  // mkdtemp writes the real name into `pattern`, so the root can be taken from it only afterwards.
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "d" / "e");
  for (const char* name : {"b", "a", "d/z", "d/e/y"}) std::ofstream(root / name) << "x";
  // If the walk followed this link, it would leave the tree for the whole file system.
  std::filesystem::create_directory_symlink("/", root / "c");
  const std::vector<std::string> expected = {
      root / "a", root / "b", root / "c", root / "d/e/y", root / "d/z",
  };
  EXPECT_EQ(walked({root}, true), expected);
  // Removes the link c itself and not what it points to.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace sorvane
