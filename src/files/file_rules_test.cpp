// The menu's file rules over a file system in memory, with the system's
// answers chosen: which names are not found, every fatal text with the site
// the report shows, and what is left behind. The real system's side is kept
// honest by the service's own tests and the end-to-end tests.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "files/file_service.h"
#include "support/fatal_capture.h"
#include "support/memory_file_system.h"

namespace sorvane {
namespace {

using ::sorvane::testing::FatalCapture;
using ::sorvane::testing::FatalFailure;
using ::sorvane::testing::MemoryCall;
using namespace ::sorvane::testing;

// Must equal the constant of the same name in file_service.cpp, which is local to that file and so
// cannot be shared. The sites below repeat its Site values as plain numbers for the same reason,
// so a site changed there must be changed here too.
constexpr std::uint16_t FILE_SEGMENT = 0x0004;

class FileRules : public FatalCapture {
 protected:
  // The base is set up first and, in TearDown, torn down last. `in` has bytes so that a wrongful
  // emptying shows, while `plain` is a second existing file to tell apart from it.
  void SetUp() override {
    FatalCapture::SetUp();
    putMemoryFile("/work/in", "input bytes");
    putMemoryFile("/work/plain", "");
    putMemoryDirectory("/work/sub");
  }
  // The service's table holds pointers to the records, and it outlives a test. Emptying it here
  // keeps it from pointing into a destroyed fixture. A handle still counted afterwards belongs to
  // no table entry, such as one that a failure path forgot to close.
  void TearDown() override {
    closeAllFiles();
    EXPECT_EQ(openMemoryHandles(), 0u) << "a descriptor was left open";
    FatalCapture::TearDown();
  }

  // Declared before the records, so it is destroyed after them.
  MemoryFileSystem memory;
  ByteFile input;
  ByteFile output;
};

// --- not found ---

TEST_F(FileRules, AMissingInputInAnExistingDirectoryIsNotFoundAndTouchesNothing) {
  // The directory part exists in all four names, so requireHoldingDirectory passes and the ENOENT
  // comes from the open itself. With a missing directory the same call would be fatal, as the case
  // MissingDirectory shows.
  for (const char* name : {"missing", "sub/missing", "./missing", "sub/../missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openInputFile(name, input), InputOpening::NoSuchFile);
    EXPECT_FALSE(memoryEntryExists(std::string("/work/") + name));
    EXPECT_EQ(openMemoryHandles(), 0u);
  }
  // A link to no file is not found either; the link stays.
  putMemoryLink("/work/dangling", "nothing");
  // The holding directory is /work, which exists; the open then follows the link and meets ENOENT.
  // Creating through such a link is fatal instead (LinkToNoFile, 0x0046).
  EXPECT_EQ(openInputFile("dangling", input), InputOpening::NoSuchFile);
  EXPECT_TRUE(memoryEntryExists("/work/dangling"));
}

// --- every fatal text and its site ---

struct FatalCase {
  // Becomes part of the test's name, so it must be made of letters and digits and be unique within
  // its suite instantiation.
  const char* name;
  std::function<void()> arrange;                        // the file system's state and faults
  std::function<void(ByteFile&, ByteFile&)> operation;  // what the job does
  const char* text;
  std::uint16_t site;
  const char* untouched = nullptr;  // a file that must keep its bytes
  // Compared only when `untouched` is set. The write cases use the pair for what a failed write
  // leaves behind: "abcd" after four of six bytes were taken.
  const char* bytes = nullptr;
};

// An empty std::function would throw when called, so a case with nothing to arrange names this
// instead.
void nothing() {}

// The returned InputOpening is dropped on purpose: in these cases an ordinary return of either
// kind is reported as a missing failure.
void openIn(ByteFile& in, ByteFile&) {
  openInputFile("in", in);
}
void createOut(ByteFile&, ByteFile& out) {
  createOutputFile("out", out);
}
// The name is captured by value, because the function is kept in the case table and runs long
// after this call has returned.
std::function<void(ByteFile&, ByteFile&)> openNamed(std::string name) {
  return [name](ByteFile& in, ByteFile&) { openInputFile(name, in); };
}
std::function<void(ByteFile&, ByteFile&)> createNamed(std::string name) {
  return [name](ByteFile&, ByteFile& out) { createOutputFile(name, out); };
}
// The fault is set when the returned function runs, inside the test and after SetUp, not while the
// case table is built. `nth` lets earlier calls of that kind succeed: 2 spares the first and fails
// the second.
std::function<void()> failing(MemoryCall call, int error, int nth = 1) {
  return [=] { failMemoryCall(call, error, nth); };
}

// GoogleTest finds this by its argument's namespace. Without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const FatalCase& c, std::ostream* out) {
  *out << c.name;
}

class FatalTexts : public FileRules, public ::testing::WithParamInterface<FatalCase> {};

// Runs one case: arrange, operate, then compare text, segment and offset. The file's bytes are
// looked at last, while TearDown has not yet closed what the case left open.
TEST_P(FatalTexts, EndWithTheirTextAtTheirSite) {
  const FatalCase& c = GetParam();
  c.arrange();
  try {
    c.operation(input, output);
    ADD_FAILURE() << "expected the fatal failure \"" << c.text << "\"";
  } catch (const FatalFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), c.text);
    EXPECT_EQ(failure.site.segment, FILE_SEGMENT);
    EXPECT_EQ(failure.site.offset, c.site) << std::hex << failure.site.offset;
  }
  if (c.untouched != nullptr) {
    EXPECT_EQ(memoryFileBytes(c.untouched), c.bytes);
  }
}

// Both directory cases end alike by different ways: for nodir/in the look-up of /work/nodir gives
// ENOENT, while for in/x the look-up of /work/in succeeds and the S_ISDIR test refuses it. ERANGE
// has its own text only for the current directory; the other errors there go through
// fileErrorText.
INSTANTIATE_TEST_SUITE_P(
    Opening, FatalTexts,
    ::testing::Values(
        FatalCase{"EmptyName", nothing, openNamed(""), "Bad file name or number", 0x0010},
        FatalCase{"RefusedName", nothing, openNamed("A+B"), "Bad file name", 0x0010},
        FatalCase{"UnknownCurrentDirectory", failing(MemoryCall::CurrentDirectory, ENOENT), openIn,
                  "Path not found", 0x0012},
        FatalCase{"CurrentDirectoryTooLong", failing(MemoryCall::CurrentDirectory, ERANGE), openIn,
                  "Bad file name", 0x0012},
        FatalCase{"MissingDirectory", nothing, openNamed("nodir/in"), "Path not found", 0x0014},
        FatalCase{"FileAsDirectory", nothing, openNamed("in/x"), "Path not found", 0x0014},
        FatalCase{"OpenRefused", failing(MemoryCall::Open, EACCES), openIn,
                  "Path/File access error", 0x0016},
        FatalCase{"OpenLocked", failing(MemoryCall::Open, EBUSY), openIn, "Permission denied",
                  0x0016},
        FatalCase{"OpenDeviceError", failing(MemoryCall::Open, EIO), openIn, "Device I/O error",
                  0x0016},
        FatalCase{"NoMedium", failing(MemoryCall::Open, ENOMEDIUM), openIn, "Disk not ready",
                  0x0016},
        FatalCase{"ModeRefused", failing(MemoryCall::ClearNonBlocking, EIO), openIn,
                  "Device I/O error", 0x0018},
        FatalCase{"IdentityRefused", failing(MemoryCall::Status, EIO), openIn, "Device I/O error",
                  0x001A},
        FatalCase{"ADirectory", nothing, openNamed("sub"), "Path/File access error", 0x001C}),
    [](const auto& each) { return std::string(each.param.name); });

// Offsets do not follow the order of steps: the mode (0x0042) is cleared before the identity
// (0x003A) is asked. `out` does not exist unless a case puts it there, so the first exclusive open
// creates it. For `sub` that open gives EEXIST, and the second one, for an existing file, is
// refused at the same site, 0x0038.
INSTANTIATE_TEST_SUITE_P(
    Creating, FatalTexts,
    ::testing::Values(
        FatalCase{"EmptyName", nothing, createNamed(""), "Bad file name or number", 0x0030},
        FatalCase{"RefusedName", nothing, createNamed("a.b.c"), "Bad file name", 0x0030},
        FatalCase{"UnknownCurrentDirectory", failing(MemoryCall::CurrentDirectory, EACCES),
                  createOut, "Path/File access error", 0x0032},
        FatalCase{"MissingDirectory", nothing, createNamed("nodir/out"), "Path not found", 0x0034},
        FatalCase{"TheOpenInput",
                  [] {
                    // Static because the service keeps a pointer to the record: a local one would
                    // be gone when this function returns, before createOutputFile searches the
                    // table.
                    static ByteFile held;  // open until closeAllFiles
                    openInputFile("in", held);
                  },
                  createNamed("./in"), "Permission denied", 0x0036, "/work/in", "input bytes"},
        // The name's own look-up fails, so the open input is met only once
        // the file is open: it is refused before anything empties it.
        FatalCase{"TheOpenInputSeenOnlyOnceOpened",
                  [] {
                    static ByteFile held;  // open until closeAllFiles
                    openInputFile("in", held);
                    // Counted from here, the first path look-up is requireHoldingDirectory's on
                    // /work and the second is the output name's own. createOutputFile passes over
                    // a failure of the second, so the match of device and inode is found from the
                    // opened handle.
                    failMemoryCall(MemoryCall::PathStatus, EIO, 2);
                  },
                  createNamed("in"), "Permission denied", 0x003C, "/work/in", "input bytes"},
        FatalCase{"NoRoomForAnEntry", failing(MemoryCall::Open, ENOSPC), createOut,
                  "Too many files", 0x0038},
        FatalCase{"ReadOnlyMedium", failing(MemoryCall::Open, EROFS), createOut,
                  "Permission denied", 0x0038},
        FatalCase{"ADirectory", nothing, createNamed("sub"), "Path/File access error", 0x0038},
        FatalCase{"ModeRefused", failing(MemoryCall::ClearNonBlocking, EIO), createOut,
                  "Device I/O error", 0x0042},
        FatalCase{"IdentityRefused", failing(MemoryCall::Status, EIO), createOut,
                  "Device I/O error", 0x003A},
        FatalCase{"EmptyingRefused",
                  [] {
                    // The file must have bytes, since createOutputFile skips the truncation when
                    // the size is 0 and the fault would not be met.
                    putMemoryFile("/work/out", "old bytes");
                    failMemoryCall(MemoryCall::Truncate, EIO);
                  },
                  createOut, "Device I/O error", 0x003E, "/work/out", "old bytes"},
        // The system refuses it to a user; the superuser's open succeeds, and
        // the service refuses it then.
        FatalCase{"ReadOnlyFile", [] { putMemoryFile("/work/out", "keep", 0444); }, createOut,
                  "Path/File access error", 0x0038, "/work/out", "keep"},
        FatalCase{"ReadOnlyFileToTheSuperuser",
                  [] {
                    // 0444 has none of the write bits (0444 & 0222 is 0), and the file was not
                    // created by this call, so it is refused after the open and before the
                    // truncation.
                    putMemoryFile("/work/out", "keep", 0444);
                    setMemoryUser(0);
                  },
                  createOut, "Path/File access error", 0x0044, "/work/out", "keep"},
        FatalCase{"LinkToNoFile", [] { putMemoryLink("/work/out", "nowhere"); }, createOut,
                  "Path/File access error", 0x0046}),
    [](const auto& each) { return std::string(each.param.name); });

// A job's read and write, and its end when they fail.
void readOne(ByteFile& in, ByteFile&) {
  openInputFile("in", in);
  std::uint8_t byte = 0;
  int failedErrno = 0;
  readInto(in, std::span(&byte, 1), failedErrno);
  // failRead does not close the input; its entry stays in the table until closeAllFiles in
  // TearDown.
  if (failedErrno != 0) failRead(failedErrno);
}
std::size_t writeText(ByteFile& out, std::string_view text, int& failedErrno) {
  return tryWriteBytes(
      out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), failedErrno);
}
void writeSome(ByteFile&, ByteFile& out) {
  createOutputFile("out", out);
  int failedErrno = 0;
  // The count decides, not the error number: a write taken in part leaves failedErrno at 0, which
  // fileErrorText turns into "Disk full" for this step. failWrite closes the file before it raises
  // the failure.
  if (writeText(out, "abcdef", failedErrno) < 6) failWrite(out, failedErrno);
}

// ENOSPC reads "Disk full" here but "Too many files" under Creating, because the text depends on
// the step as well as the number.
INSTANTIATE_TEST_SUITE_P(
    Transferring, FatalTexts,
    ::testing::Values(FatalCase{"LengthRefused", failing(MemoryCall::Status, EIO, 2),
                                [](ByteFile& in, ByteFile&) {
                                  // Opening uses up the first status call, for the file's
                                  // identity, so the fault set for the second falls on fileLength.
                                  // That function gives one text for whatever error it meets,
                                  // hence no "Device I/O error" for EIO.
                                  openInputFile("in", in);
                                  fileLength(in);
                                },
                                "Bad record number", 0x0050},
                      FatalCase{"ReadError", failing(MemoryCall::Read, EIO), readOne,
                                "Device I/O error", 0x0062},
                      FatalCase{"ReadLocked", failing(MemoryCall::Read, EAGAIN), readOne,
                                "Permission denied", 0x0062},
                      FatalCase{"WriteTakenInPart", [] { failMemoryWritesFrom(4, 0); }, writeSome,
                                "Disk full", 0x0070, "/work/out", "abcd"},
                      FatalCase{"WriteOnAFullMedium", [] { failMemoryWritesFrom(2, ENOSPC); },
                                writeSome, "Disk full", 0x0070, "/work/out", "ab"},
                      FatalCase{"WriteError", failing(MemoryCall::Write, EIO), writeSome,
                                "Device I/O error", 0x0070, "/work/out", ""},
                      FatalCase{"CloseRefused", failing(MemoryCall::Close, EIO),
                                [](ByteFile&, ByteFile& out) {
                                  createOutputFile("out", out);
                                  // closeFromTable takes the entry out before it closes the
                                  // handle, so after a refused close TearDown does not find the
                                  // file in the table again.
                                  closeMenuFile(out);
                                },
                                "Device I/O error", 0x0080}),
    [](const auto& each) { return std::string(each.param.name); });

// --- one file under two names ---

TEST_F(FileRules, TwoNamesAreOneFileWhenTheyLeadToOneExistingFile) {
  putMemoryLink("/work/link", "in");
  // A relative target counts from the link's own directory: ../in from /work/sub is /work/in.
  putMemoryLink("/work/sub/up", "../in");
  putMemoryLink("/work/nowhere", "missing");
  struct Pair {
    const char* first;
    const char* second;
    bool one;
  };
  // Names are compared by device and inode, not by spelling. So `missing` is not one file even
  // with itself, as it has no identity, and the refused name A+B gives false rather than a fatal
  // failure.
  const Pair pairs[] = {
      {"in", "./in", true},          {"in", "sub/../in", true},  {"in", "/work/in", true},
      {"in", "link", true},          {"sub/up", "in", true},     {"in", "plain", false},
      {"missing", "missing", false}, {"nowhere", "link", false}, {"in", "A+B", false},
  };
  for (const Pair& pair : pairs) {
    EXPECT_EQ(namesOneFile(pair.first, pair.second), pair.one)
        << pair.first << " and " << pair.second;
  }
}

// --- shared directories ---

// In a world-writable sticky directory owned by root, another user (2000)
// plants names; the user (1000) writes there only through what is the
// user's or root's. Outside such a directory the planted names are taken as
// they are.
struct SharedCase {
  const char* name;
  // Both bits matter: 01777 is sticky and world-writable, 0777 lacks the sticky bit, and 01775
  // lacks the write bit for others.
  mode_t directoryMode;
  std::function<void()> plant;  // at /shared/out
  bool refused;
};

class SharedDirectory : public FileRules, public ::testing::WithParamInterface<SharedCase> {};

constexpr uid_t OTHER_USER = 2000;

TEST_P(SharedDirectory, PlantedNamesOfOtherUsersAreNotWrittenThrough) {
  const SharedCase& c = GetParam();
  putMemoryDirectory("/shared", c.directoryMode, 0);
  // Lies outside the shared directory and is reached from there only by a planted link.
  putMemoryFile("/work/victim", "victim's own bytes");
  c.plant();
  if (c.refused) {
    try {
      createOutputFile("/shared/out", output);
      ADD_FAILURE() << "the planted name was written through";
    } catch (const FatalFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), "Path/File access error");
      EXPECT_EQ(failure.site.offset, 0x004A);
    }
    EXPECT_EQ(memoryFileBytes("/work/victim"), "victim's own bytes");
    // Checked before TearDown closes the table's files, so the refusal itself must have left
    // nothing open.
    EXPECT_EQ(openMemoryHandles(), 0u);
  } else {
    createOutputFile("/shared/out", output);
    // Starts at a value other than 0, so that the 0 expected below must have been set by the
    // write.
    int failedErrno = -1;
    EXPECT_EQ(writeText(output, "new", failedErrno), 3u);
    EXPECT_EQ(failedErrno, 0);
    closeMenuFile(output);
    // In the link cases this reads the victim through the link, and shows that it was emptied
    // first: otherwise the text would be "newtim's own bytes".
    EXPECT_EQ(memoryFileBytes("/shared/out"), "new");
  }
}

// `owner` is the link's owner, and the target is the same in all the link cases, so these differ
// by who planted the link and by the directory's mode.
void linkToVictim(uid_t owner) {
  putMemoryLink("/shared/out", "/work/victim", owner);
}

// The planted files of the other user have mode 0666, so permission bits would let the user write
// them; the refusal under 01777 comes from ownership. The same file under 01775 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Plants, SharedDirectory,
    ::testing::Values(
        SharedCase{"OtherUsersLink", 01777, [] { linkToVictim(OTHER_USER); }, true},
        SharedCase{"OtherUsersFile", 01777,
                   [] { putMemoryFile("/shared/out", "", 0666, OTHER_USER); }, true},
        SharedCase{"OwnLink", 01777, [] { linkToVictim(MEMORY_USER); }, false},
        SharedCase{"DirectoryOwnersLink", 01777, [] { linkToVictim(0); }, false},
        SharedCase{"OwnFile", 01777, [] { putMemoryFile("/shared/out", "old", 0644); }, false},
        SharedCase{"DirectoryOwnersFile", 01777,
                   [] { putMemoryFile("/shared/out", "old", 0666, 0); }, false},
        SharedCase{"NothingThere", 01777, nothing, false},
        SharedCase{"NotSticky", 0777, [] { linkToVictim(OTHER_USER); }, false},
        SharedCase{"NotWorldWritable", 01775,
                   [] { putMemoryFile("/shared/out", "", 0666, OTHER_USER); }, false}),
    [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace sorvane
