// The menu's file service: the name rules, the fatal texts and their sites,
// and the table of open files, over the reporting layer's calls.
#include "files/file_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "failure/fatal.h"
#include "files/file_errors.h"
#include "files/name_check.h"

namespace sorvane {
namespace {

constexpr std::uint16_t FILE_SEGMENT = 0x0004;

// The places that raise a failure, as the report shows them.
enum Site : std::uint16_t {
  SITE_OPEN_NAME = 0x0010,
  SITE_OPEN_CURRENT_DIRECTORY = 0x0012,
  SITE_OPEN_DIRECTORY = 0x0014,
  SITE_OPEN = 0x0016,
  SITE_OPEN_MODE = 0x0018,
  SITE_OPEN_IDENTITY = 0x001A,
  SITE_OPEN_IS_DIRECTORY = 0x001C,
  SITE_OPEN_TABLE = 0x001E,
  SITE_CREATE_NAME = 0x0030,
  SITE_CREATE_CURRENT_DIRECTORY = 0x0032,
  SITE_CREATE_DIRECTORY = 0x0034,
  SITE_CREATE_SAME_FILE = 0x0036,
  SITE_CREATE = 0x0038,
  SITE_CREATE_IDENTITY = 0x003A,
  SITE_CREATE_SAME_FILE_OPENED = 0x003C,
  SITE_CREATE_EMPTY = 0x003E,
  SITE_CREATE_TABLE = 0x0040,
  SITE_CREATE_MODE = 0x0042,
  SITE_CREATE_READ_ONLY = 0x0044,
  SITE_CREATE_DANGLING_LINK = 0x0046,
  SITE_CREATE_CHANGING_NAME = 0x0048,
  SITE_CREATE_SHARED_DIRECTORY = 0x004A,
  SITE_LENGTH = 0x0050,
  SITE_READ = 0x0062,
  SITE_READ_SHRUNK = 0x0064,
  SITE_WRITE = 0x0070,
  SITE_CLOSE = 0x0080,
};

// The open files: pointers to the callers' records, in the order opened.
std::vector<ByteFile*> fileTable;

[[noreturn]] void fail(std::string_view text, std::uint16_t offset) {
  raiseFatal(text, FailureSite{FILE_SEGMENT, offset});
}

bool isInTable(const ByteFile& file) {
  return std::find(fileTable.begin(), fileTable.end(), &file) != fileTable.end();
}

// Whether a file of that identity is open for reading now.
bool isOpenForReading(dev_t device, ino_t inode) {
  return std::any_of(fileTable.begin(), fileTable.end(), [&](const ByteFile* open) {
    return open->direction == FileDirection::Input && open->device == device &&
           open->inode == inode;
  });
}

// The current directory, or empty with `errorNumber` set when the system
// cannot tell it.
std::string currentDirectory(int& errorNumber) {
  std::string directory;
  errorNumber = fileSystem().currentDirectory(directory);
  return directory;
}

// A typed name after the name check against the current directory. An
// accepted relative name that meets a current directory the system cannot
// tell comes with that error.
struct SystemName {
  NameCheck check;
  int directoryError = 0;
};

SystemName systemNameOf(std::string_view name, NameOrigin origin) {
  int directoryError = 0;
  const std::string directory = currentDirectory(directoryError);
  SystemName result{
      checkFileName(name, directory.empty() ? std::string_view("/") : directory, origin)};
  if (result.check.verdict == NameVerdict::Accepted && directory.empty() &&
      result.check.systemName.front() != '/') {
    result.directoryError = directoryError;
  }
  return result;
}

// The name for the system; a refused name ends the program.
std::string checkedSystemName(std::string_view name, NameOrigin origin, std::uint16_t site,
                              std::uint16_t directorySite) {
  SystemName result = systemNameOf(name, origin);
  switch (result.check.verdict) {
    case NameVerdict::Accepted:
      break;
    case NameVerdict::EmptyName:
      fail("Bad file name or number", site);
    case NameVerdict::BadName:
      fail("Bad file name", site);
    case NameVerdict::DeviceUnavailable:
      fail("Device unavailable", site);
  }
  if (result.directoryError != 0) {
    // A current directory too long to tell makes every relative name too long.
    fail(result.directoryError == ERANGE ? "Bad file name"
                                         : fileErrorText(result.directoryError, FileStep::Opening),
         directorySite);
  }
  return std::move(result.check.systemName);
}

// Ends the program with "Path not found" unless the directory that is to hold
// `path` exists (every component of it a directory).
void requireHoldingDirectory(const std::string& path, std::uint16_t site) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".")
                                : slash == 0               ? std::string("/")
                                                           : path.substr(0, slash);
  struct stat info {};
  const int error = fileSystem().pathStatus(directory.c_str(), true, info);
  if (error != 0) fail(fileErrorText(error, FileStep::Opening), site);
  if (!S_ISDIR(info.st_mode)) fail("Path not found", site);
}

// Closes `handle` and ends the program with the text for `errorNumber`.
[[noreturn]] void abandonHandle(int handle, int errorNumber, FileStep step, std::uint16_t site) {
  fileSystem().close(handle);
  fail(fileErrorText(errorNumber, step), site);
}

// Enters the caller's newly opened record in the table; no memory for the
// entry closes it and ends the program with "Out of memory".
void enterFile(ByteFile& file, std::uint16_t site) {
  try {
    fileTable.push_back(&file);
  } catch (const std::bad_alloc&) {
    closeByteFile(file);
    fail("Out of memory", site);
  }
}

// Takes the file out of the table and closes its handle; the system's answer
// to the close, or 0 when it closed.
int closeFromTable(ByteFile& file) {
  auto entry = std::find(fileTable.begin(), fileTable.end(), &file);
  if (entry == fileTable.end()) return 0;
  fileTable.erase(entry);
  return closeByteFile(file);
}

constexpr mode_t WRITE_PERMISSIONS = S_IWUSR | S_IWGRP | S_IWOTH;

// How often the output's name is tried when it appears or vanishes between
// the opens that tell a new name from an existing one.
constexpr int OUTPUT_OPEN_TRIES = 8;

// Opens the output for writing without following a link to no file. A name
// that leads to no file is created new, with `permissions` (O_EXCL: nothing
// at that name, not even a link, is followed); a name of an existing file, or
// of a link to one, opens that file as it is, under the rule of shared
// directories (openExistingOutput). `created` tells which.
int openOutputHandle(const std::string& path, mode_t permissions, bool& created) {
  const FileSystem& system = fileSystem();
  // Not blocking on the open: a FIFO with no reader is refused (ENXIO)
  // instead of waiting for one.
  constexpr int FLAGS = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < OUTPUT_OPEN_TRIES; ++attempt) {
    int handle = -1;
    int error = system.open(path.c_str(), FLAGS | O_CREAT | O_EXCL, permissions, handle);
    if (error == 0) {
      created = true;
      return handle;
    }
    if (error != EEXIST) fail(fileErrorText(error, FileStep::Creating), SITE_CREATE);
    OutputOpening opening = OutputOpening::Opened;
    error = openExistingOutput(path, FLAGS, handle, opening);
    if (opening == OutputOpening::Refused) {
      fail("Path/File access error", SITE_CREATE_SHARED_DIRECTORY);
    }
    if (error == 0) {
      created = false;
      return handle;
    }
    if (error != ENOENT) fail(fileErrorText(error, FileStep::Creating), SITE_CREATE);
    // Something stood at the name and leads nowhere now: a link to no file is
    // refused; a name that vanished in between is tried again.
    struct stat link {};
    if (system.pathStatus(path.c_str(), false, link) == 0 && S_ISLNK(link.st_mode)) {
      fail("Path/File access error", SITE_CREATE_DANGLING_LINK);
    }
  }
  fail("Path/File access error", SITE_CREATE_CHANGING_NAME);
}

}  // namespace

InputOpening openInputFile(std::string_view name, ByteFile& file, NameOrigin origin) {
  std::string path = checkedSystemName(name, origin, SITE_OPEN_NAME, SITE_OPEN_CURRENT_DIRECTORY);
  requireHoldingDirectory(path, SITE_OPEN_DIRECTORY);
  if (isInTable(file)) closeMenuFile(file);

  InputStage stage = InputStage::Open;
  const int error = openInput(path, file, &stage);
  if (error != 0) {
    constexpr std::uint16_t SITES[] = {SITE_OPEN, SITE_OPEN_MODE, SITE_OPEN_IDENTITY,
                                       SITE_OPEN_IS_DIRECTORY};
    if (error == ENOENT && stage == InputStage::Open) return InputOpening::NoSuchFile;
    fail(fileErrorText(error, FileStep::Opening), SITES[static_cast<std::size_t>(stage)]);
  }
  enterFile(file, SITE_OPEN_TABLE);
  return InputOpening::Opened;
}

void createOutputFile(std::string_view name, ByteFile& file, mode_t mode, NameOrigin origin) {
  std::string path =
      checkedSystemName(name, origin, SITE_CREATE_NAME, SITE_CREATE_CURRENT_DIRECTORY);
  requireHoldingDirectory(path, SITE_CREATE_DIRECTORY);

  // The name may spell a file open for reading in another way (./x, d/../x, a
  // link): it is refused before anything can empty it.
  const FileSystem& system = fileSystem();
  struct stat existing {};
  if (system.pathStatus(path.c_str(), true, existing) == 0 &&
      isOpenForReading(existing.st_dev, existing.st_ino)) {
    fail("Permission denied", SITE_CREATE_SAME_FILE);
  }
  if (isInTable(file)) closeMenuFile(file);

  // Opened without truncation, so that the file actually opened is checked
  // again before it is emptied: the name may have changed in between.
  bool created = false;
  const int handle = openOutputHandle(path, mode & COPIED_PERMISSIONS, created);
  int error = system.clearNonBlocking(handle);
  if (error != 0) abandonHandle(handle, error, FileStep::Creating, SITE_CREATE_MODE);
  struct stat info {};
  error = system.status(handle, info);
  if (error != 0) abandonHandle(handle, error, FileStep::Creating, SITE_CREATE_IDENTITY);
  if (isOpenForReading(info.st_dev, info.st_ino)) {
    system.close(handle);
    fail("Permission denied", SITE_CREATE_SAME_FILE_OPENED);
  }
  // A file that may only be read is not replaced, though the superuser's
  // open succeeds on it. A file created just now is written whatever its
  // bits: a read-only input gives a read-only copy.
  if (!created && (info.st_mode & WRITE_PERMISSIONS) == 0) {
    system.close(handle);
    fail("Path/File access error", SITE_CREATE_READ_ONLY);
  }
  // Devices (a terminal, /dev/null) have no length to cut, and a file that is
  // empty already is left alone: cutting it would only make some file systems
  // flush the whole new file when it is closed.
  if (S_ISREG(info.st_mode) && info.st_size != 0) {
    error = system.truncate(handle, 0);
    if (error != 0) abandonHandle(handle, error, FileStep::Creating, SITE_CREATE_EMPTY);
  }

  recordOpenFile(file, handle, path, FileDirection::Output, info, false);
  enterFile(file, SITE_CREATE_TABLE);
}

bool namesOneFile(std::string_view first, std::string_view second, NameOrigin origin) {
  const auto identity = [origin](std::string_view name) -> std::optional<std::pair<dev_t, ino_t>> {
    const SystemName result = systemNameOf(name, origin);
    if (result.check.verdict != NameVerdict::Accepted || result.directoryError != 0) {
      return std::nullopt;
    }
    struct stat info {};
    if (fileSystem().pathStatus(result.check.systemName.c_str(), true, info) != 0) {
      return std::nullopt;
    }
    return std::pair{info.st_dev, info.st_ino};
  };
  const auto one = identity(first);
  if (!one) return false;
  const auto other = identity(second);
  return other && *one == *other;
}

std::int64_t fileLength(const ByteFile& file) {
  std::int64_t length = 0;
  if (queryLength(file, length) != 0) fail("Bad record number", SITE_LENGTH);
  return length;
}

void failRead(int errorNumber) {
  // A read that fails reports an error of its own; 0 would mean a device that
  // gave up without one.
  fail(fileErrorText(errorNumber == 0 ? EIO : errorNumber, FileStep::Transferring), SITE_READ);
}

void failShrunkInput() {
  // The file ended before the length taken at the start: another program cut
  // it. Its bytes past the new end are not there to be read, as a failed read's.
  fail("Path/File access error", SITE_READ_SHRUNK);
}

void failWrite(ByteFile& file, int errorNumber) {
  // The failure is what is reported; a refused close on top of it is not.
  releaseUnwrittenRoom(file);
  closeFromTable(file);
  fail(fileErrorText(errorNumber, FileStep::Transferring), SITE_WRITE);
}

void closeMenuFile(ByteFile& file) {
  const int errorNumber = closeFromTable(file);
  if (errorNumber != 0) fail(fileErrorText(errorNumber, FileStep::Closing), SITE_CLOSE);
}

void closeAllFiles() {
  while (!fileTable.empty()) {
    releaseUnwrittenRoom(*fileTable.back());
    closeFromTable(*fileTable.back());
  }
}

}  // namespace sorvane
