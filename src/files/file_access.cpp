// The reporting file layer: the system's calls behind FileSystem, and the
// opening, closing and transfers made of them.
#include "files/file_access.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <stdio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/write_all.h"

namespace sorvane {
namespace {

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "positions need a 64-bit off_t");

// --- the system's own calls ---

int errorOf(int result) {
  return result == 0 ? 0 : errno;
}

int systemCurrentDirectory(std::string& directory) {
  directory.assign(PATH_MAX + 1, '\0');
  if (::getcwd(directory.data(), directory.size()) == nullptr) {
    const int error = errno;
    directory.clear();
    return error;
  }
  directory.resize(std::strlen(directory.c_str()));
  return 0;
}

int systemPathStatus(const char* path, bool followLink, struct stat& info) {
  return errorOf(followLink ? ::stat(path, &info) : ::lstat(path, &info));
}

int systemOpen(const char* path, int flags, mode_t mode, int& handle) {
  do {
    handle = ::open(path, flags, mode);
  } while (handle < 0 && errno == EINTR && !interruptionEnds());
  return handle < 0 ? errno : 0;
}

int systemClearNonBlocking(int handle) {
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0) return errno;
  return errorOf(::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK));
}

int systemStatus(int handle, struct stat& info) {
  return errorOf(::fstat(handle, &info));
}

int systemTruncate(int handle, std::int64_t length) {
  return errorOf(::ftruncate(handle, static_cast<off_t>(length)));
}

int systemReserve(int handle, std::int64_t offset, std::int64_t length) {
  return errorOf(::fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                             static_cast<off_t>(length)));
}

int systemRead(int handle, std::span<std::uint8_t> bytes, std::int64_t position,
               std::size_t& moved) {
  const ssize_t result =
      position < 0 ? ::read(handle, bytes.data(), bytes.size())
                   : ::pread(handle, bytes.data(), bytes.size(), static_cast<off_t>(position));
  moved = result < 0 ? 0 : static_cast<std::size_t>(result);
  return result < 0 ? errno : 0;
}

int systemWrite(int handle, std::span<const std::uint8_t> bytes, std::int64_t position,
                std::size_t& moved) {
  const ssize_t result =
      position < 0 ? ::write(handle, bytes.data(), bytes.size())
                   : ::pwrite(handle, bytes.data(), bytes.size(), static_cast<off_t>(position));
  moved = result < 0 ? 0 : static_cast<std::size_t>(result);
  return result < 0 ? errno : 0;
}

int systemClose(int handle) {
  // Linux releases the descriptor even when close is interrupted: never retried.
  if (::close(handle) != 0 && errno != EINTR) return errno;
  return 0;
}

int systemSync(int handle) {
  int result;
  do {
    result = ::fsync(handle);
  } while (result != 0 && errno == EINTR);
  return errorOf(result);
}

int systemRename(const char* from, const char* to) {
  return errorOf(::rename(from, to));
}

int systemUnlink(const char* path) {
  return errorOf(::unlink(path));
}

bool systemIsTerminal(int handle) {
  return ::isatty(handle) == 1;
}

uid_t systemUser() {
  return ::geteuid();
}

int systemCreateUnnamed(const char* directory, mode_t mode, int& handle) {
  return systemOpen(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC | O_NOCTTY, mode, handle);
}

int systemLinkHandle(int handle, const char* path) {
  // Naming a descriptor directly needs a privilege; its entry in /proc
  // names the same file for anyone.
  if (::linkat(handle, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  char entry[40];
  std::snprintf(entry, sizeof entry, "/proc/self/fd/%d", handle);
  return errorOf(::linkat(AT_FDCWD, entry, AT_FDCWD, path, AT_SYMLINK_FOLLOW));
}

int systemRenameNoReplace(const char* from, const char* to) {
  const int error = errorOf(::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
  return error == ENOSYS ? EINVAL : error;
}

int systemLink(const char* from, const char* to) {
  return errorOf(::link(from, to));
}

int systemReadLink(const char* path, std::string& target) {
  target.assign(PATH_MAX + 1, '\0');
  const ssize_t length = ::readlink(path, target.data(), target.size());
  if (length < 0) {
    const int error = errno;
    target.clear();
    return error;
  }
  if (static_cast<std::size_t>(length) == target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(length));
  return 0;
}

int systemChangeOwner(int handle, uid_t owner, gid_t group) {
  return errorOf(::fchown(handle, owner, group));
}

int systemChangeMode(int handle, mode_t mode) {
  return errorOf(::fchmod(handle, mode));
}

int systemOffset(int handle, std::int64_t& offset) {
  const off_t at = ::lseek(handle, 0, SEEK_CUR);
  offset = at < 0 ? 0 : static_cast<std::int64_t>(at);
  return at < 0 ? errno : 0;
}

int systemStoreType(int handle, long& type) {
  struct statfs store {};
  const int error = errorOf(::fstatfs(handle, &store));
  type = error == 0 ? static_cast<long>(store.f_type) : 0;
  return error;
}

int systemListDirectory(const char* path, std::vector<std::string>& names, struct stat& info) {
  names.clear();
  int handle = -1;
  int error = systemOpen(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, handle);
  if (error != 0) return error;
  if (::fstat(handle, &info) != 0) {
    error = errno;
    ::close(handle);
    return error;
  }
  DIR* directory = ::fdopendir(handle);
  if (directory == nullptr) {
    error = errno;
    ::close(handle);
    return error;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  return error;
}

int systemSyncStore(int handle) {
  return errorOf(::syncfs(handle));
}

int systemChangeTimes(int handle, const struct timespec* times) {
  return errorOf(::futimens(handle, times));
}

int systemAwaitInput(int handle) {
  pollfd input{handle, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&input, 1, -1);
  } while (ready < 0 && errno == EINTR && !interruptionEnds());
  return ready < 0 ? errno : 0;
}

constexpr FileSystem SYSTEM_FILE_SYSTEM{
    systemCurrentDirectory,
    systemPathStatus,
    systemOpen,
    systemClearNonBlocking,
    systemStatus,
    systemTruncate,
    systemReserve,
    systemRead,
    systemWrite,
    systemClose,
    systemSync,
    systemRename,
    systemUnlink,
    systemIsTerminal,
    systemUser,
    systemCreateUnnamed,
    systemLinkHandle,
    systemRenameNoReplace,
    systemLink,
    systemReadLink,
    systemChangeOwner,
    systemChangeMode,
    systemOffset,
    systemStoreType,
    systemListDirectory,
    systemSyncStore,
    systemChangeTimes,
    systemAwaitInput,
};

const FileSystem* replacement = nullptr;

// The most one system call is asked to move; larger runs take several calls.
constexpr std::size_t TRANSFER_LIMIT = std::size_t{1} << 30;

// How far a transfer may go from `position` before it passes the largest one.
std::size_t roomBeforeLimit(std::int64_t position, std::size_t wanted) {
  const auto room = static_cast<std::uint64_t>(FILE_POSITION_LIMIT - position);
  return static_cast<std::size_t>(std::min<std::uint64_t>({room, wanted, TRANSFER_LIMIT}));
}

// Whether the user may trust a name owned by `owner` in `directory`: always,
// unless the directory is world-writable with the sticky bit and the owner
// is neither the user nor the directory's owner.
bool trustedInDirectory(uid_t owner, const struct stat& directory, uid_t user) {
  const bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return !shared || owner == user || owner == directory.st_uid;
}

// File systems whose files' lengths are not what a read gives: the system
// makes their bytes up as they are read.
bool madeUpStore(long type) {
  switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
      return true;
    default:
      return false;
  }
}

// File systems that set room aside without touching its pages: they mark
// it as not yet written (ext2 to ext4 share one magic number). Others either
// cannot, or do it by writing every page at once, as tmpfs allocates and
// clears its pages (512 MiB on /dev/shm: 0.115 s of a 0.25 s job), which the
// job then writes again.
bool reservesWithoutWriting(long type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The longest chain of links followed, as the system's own limit.
constexpr int LINK_CHAIN_LIMIT = 40;

}  // namespace

std::string holdingDirectory(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

void recordOpenFile(ByteFile& file, int handle, std::string_view name, FileDirection direction,
                    const struct stat& info, bool sequential) {
  file.name = std::string(name);
  file.handle = handle;
  file.direction = direction;
  file.position = 0;
  file.device = info.st_dev;
  file.inode = info.st_ino;
  file.mode = info.st_mode;
  file.size = static_cast<std::int64_t>(info.st_size);
  file.owner = info.st_uid;
  file.group = info.st_gid;
  file.reserved = false;
  file.sequential = sequential;
  file.ended = false;
}

const FileSystem& systemFileSystem() {
  return SYSTEM_FILE_SYSTEM;
}

const FileSystem& fileSystem() {
  return replacement != nullptr ? *replacement : SYSTEM_FILE_SYSTEM;
}

void useFileSystem(const FileSystem* system) {
  replacement = system;
}

int openInput(std::string_view path, ByteFile& file, InputStage* stage) {
  const FileSystem& system = fileSystem();
  const std::string name(path);
  InputStage ignored{};
  InputStage& failedAt = stage != nullptr ? *stage : ignored;
  int handle = -1;
  // Not blocking on the open lets a FIFO with no writer open at once; the
  // transfers then block as for any other file.
  failedAt = InputStage::Open;
  int error = system.open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0, handle);
  if (error != 0) return error;
  struct stat info {};
  failedAt = InputStage::Mode;
  error = system.clearNonBlocking(handle);
  if (error == 0) {
    failedAt = InputStage::Identity;
    error = system.status(handle, info);
  }
  if (error == 0 && S_ISDIR(info.st_mode)) {
    failedAt = InputStage::Directory;
    error = EISDIR;
  }
  if (error != 0) {
    system.close(handle);
    return error;
  }
  recordOpenFile(file, handle, path, FileDirection::Input, info, false);
  return 0;
}

int createExclusive(std::string_view path, mode_t mode, ByteFile& file) {
  const FileSystem& system = fileSystem();
  const std::string name(path);
  int handle = -1;
  int error =
      system.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  mode & COPIED_PERMISSIONS, handle);
  if (error != 0) return error;
  struct stat info {};
  error = system.status(handle, info);
  if (error != 0) {
    system.close(handle);
    system.unlink(name.c_str());
    return error;
  }
  recordOpenFile(file, handle, path, FileDirection::Output, info, false);
  return 0;
}

int adoptStream(int handle, FileDirection direction, std::string_view name, ByteFile& file) {
  struct stat info {};
  const int error = fileSystem().status(handle, info);
  if (error != 0) return error;
  recordOpenFile(file, handle, name, direction, info, true);
  return 0;
}

void reserveOutputRoom(ByteFile& file, std::int64_t length) {
  if (file.handle < 0 || file.sequential || !S_ISREG(file.mode) || file.position < 0 ||
      length <= 0) {
    return;
  }
  // Never a call that writes zeros where the system cannot set room aside:
  // that would cost a second pass over the whole body.
  long type = 0;
  if (fileSystem().storeType(file.handle, type) != 0 || !reservesWithoutWriting(type)) return;
  file.reserved = true;
  if (fileSystem().reserve(file.handle, file.position, length) == 0) return;
  // Not supported here (EOPNOTSUPP), not for this file (EINVAL), or not
  // enough room (ENOSPC), of which a part may have been set aside.
  releaseUnwrittenRoom(file);
}

void releaseUnwrittenRoom(ByteFile& file) {
  if (!file.reserved || file.handle < 0) return;
  file.reserved = false;
  // Cutting the file at its own length keeps its bytes and gives back the
  // room past them; a refusal keeps the room, and the bytes are the same.
  struct stat info {};
  if (fileSystem().status(file.handle, info) == 0) {
    fileSystem().truncate(file.handle, static_cast<std::int64_t>(info.st_size));
  }
}

int closeByteFile(ByteFile& file) {
  if (file.handle < 0) return 0;
  const int handle = file.handle;
  file.handle = -1;
  file.reserved = false;
  return fileSystem().close(handle);
}

int syncFile(ByteFile& file) {
  return fileSystem().sync(file.handle);
}

int renameFile(std::string_view from, std::string_view to) {
  return fileSystem().rename(std::string(from).c_str(), std::string(to).c_str());
}

int removeFile(std::string_view path) {
  return fileSystem().unlink(std::string(path).c_str());
}

bool isTerminalFile(const ByteFile& file) {
  return fileSystem().isTerminal(file.handle);
}

int queryLength(const ByteFile& file, std::int64_t& length) {
  if (file.sequential) {
    length = UNKNOWN_LENGTH;
    return 0;
  }
  struct stat info {};
  const int error = fileSystem().status(file.handle, info);
  length = error == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
  return error;
}

int openExistingOutput(std::string_view path, int flags, int& handle, OutputOpening& opening) {
  const FileSystem& system = fileSystem();
  const std::string name(path);
  opening = OutputOpening::Opened;
  handle = -1;
  struct stat directory {};
  const bool known = system.pathStatus(holdingDirectory(name).c_str(), true, directory) == 0;
  const uid_t user = system.user();
  const bool shared =
      known && (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  if (!shared) return system.open(name.c_str(), flags, 0, handle);

  // Opened without following first: a link is followed only once its owner
  // is known. Another user cannot replace a link of the user's or of the
  // directory owner's in such a directory, so the link followed is the one
  // checked.
  int error = system.open(name.c_str(), flags | O_NOFOLLOW, 0, handle);
  if (error == ELOOP) {
    struct stat link {};
    error = system.pathStatus(name.c_str(), false, link);
    if (error != 0) return error;
    if (S_ISLNK(link.st_mode)) {
      if (!trustedInDirectory(link.st_uid, directory, user)) {
        opening = OutputOpening::Refused;
        return EACCES;
      }
      return system.open(name.c_str(), flags, 0, handle);
    }
    return ELOOP;  // too many links on the way to the directory
  }
  if (error != 0) return error;
  struct stat info {};
  error = system.status(handle, info);
  if (error == 0 && !trustedInDirectory(info.st_uid, directory, user)) {
    opening = OutputOpening::Refused;
    error = EACCES;
  }
  if (error != 0) {
    system.close(handle);
    handle = -1;
  }
  return error;
}

std::size_t readInto(ByteFile& file, std::span<std::uint8_t> buffer, int& failedErrno) {
  const FileSystem& system = fileSystem();
  failedErrno = 0;
  std::size_t got = 0;
  while (got < buffer.size() && !file.ended) {
    if (file.position < 0) {
      failedErrno = EINVAL;
      break;
    }
    // Nothing can lie past the largest position: what remains there is zeros.
    const std::size_t wanted = roomBeforeLimit(file.position, buffer.size() - got);
    if (wanted == 0) break;
    std::size_t moved = 0;
    const int error = system.read(file.handle, buffer.subspan(got, wanted),
                                  file.sequential ? -1 : file.position, moved);
    if (error == EINTR && !interruptionEnds()) continue;
    if (error != 0) {
      failedErrno = error;
      break;
    }
    if (moved == 0) {
      // The end of the file. A stream is not asked again: a terminal would
      // wait for another line.
      if (file.sequential) file.ended = true;
      break;
    }
    got += moved;
    file.position += static_cast<std::int64_t>(moved);
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), std::uint8_t{0});
  return got;
}

std::size_t tryWriteBytes(ByteFile& file, std::span<const std::uint8_t> bytes, int& failedErrno) {
  const FileSystem& system = fileSystem();
  failedErrno = 0;
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    if (file.position < 0) {
      failedErrno = EINVAL;
      break;
    }
    const std::size_t wanted =
        std::min(roomBeforeLimit(file.position, bytes.size() - taken), WRITE_TRANSFER_LIMIT);
    if (wanted == 0) {
      failedErrno = EOVERFLOW;  // the next byte would lie past the largest position
      break;
    }
    std::size_t moved = 0;
    const int error = system.write(file.handle, bytes.subspan(taken, wanted),
                                   file.sequential ? -1 : file.position, moved);
    if (error == EINTR && !interruptionEnds()) continue;
    if (error != 0) {
      failedErrno = error;
      break;
    }
    if (moved == 0) break;  // taken in part with no error: the medium is full
    taken += moved;
    file.position += static_cast<std::int64_t>(moved);
  }
  return taken;
}

int openWholeInput(std::string_view path, ByteFile& file) {
  if (const int error = openInput(path, file); error != 0) return error;
  if (!S_ISFIFO(file.mode)) return 0;
  // Opened without waiting, a FIFO whose writer has not come yet reads as
  // ended: it is waited on here until a writer has come, and written or
  // gone again (the system tells a FIFO's reader that a writer left only
  // once one has been there), as a reader that waited on its open would.
  // Opening it again instead would wait for a second writer where the
  // first had already come and gone.
  if (const int error = fileSystem().awaitInput(file.handle); error != 0) {
    closeByteFile(file);
    return error;
  }
  return 0;
}

int descriptorOfName(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return -1;
    int descriptor = 0;
    for (const char digit : digits) {
      if (digit < '0' || digit > '9') return -1;
      descriptor = descriptor * 10 + (digit - '0');
    }
    return descriptor;
  }
  return -1;
}

int queryRemaining(ByteFile& file, std::int64_t& length) {
  const FileSystem& system = fileSystem();
  length = UNKNOWN_LENGTH;
  struct stat info {};
  if (const int error = system.status(file.handle, info); error != 0) return error;
  long type = 0;
  const bool counted = S_ISREG(info.st_mode) && info.st_size > 0 &&
                       system.storeType(file.handle, type) == 0 && !madeUpStore(type);
  if (!counted) {
    file.sequential = true;
    return 0;
  }
  std::int64_t from = file.position;
  if (file.sequential) {
    if (const int error = system.offset(file.handle, from); error != 0) return error;
  }
  length = std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_size) - from);
  return 0;
}

int inputHoldsMore(ByteFile& file, bool& more) {
  std::uint8_t byte = 0;
  int error = 0;
  more = readInto(file, std::span(&byte, 1), error) > 0;
  return error;
}

int createUnnamed(std::string_view directory, mode_t mode, ByteFile& file) {
  const FileSystem& system = fileSystem();
  int handle = -1;
  int error =
      system.createUnnamed(std::string(directory).c_str(), mode & COPIED_PERMISSIONS, handle);
  if (error != 0) return error;
  struct stat info {};
  if (error = system.status(handle, info); error != 0) {
    system.close(handle);
    return error;
  }
  recordOpenFile(file, handle, directory, FileDirection::Output, info, false);
  return 0;
}

bool unnamedRefused(int error) {
  // No such files on this file system or kernel (EISDIR from one that knows
  // no O_TMPFILE and opened the directory).
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

int nameUnnamed(const ByteFile& file, std::string_view path) {
  return fileSystem().linkHandle(file.handle, std::string(path).c_str());
}

int renameWithoutReplacing(std::string_view from, std::string_view to) {
  const FileSystem& system = fileSystem();
  const std::string source(from);
  const std::string target(to);
  const int error = system.renameNoReplace(source.c_str(), target.c_str());
  if (error != EINVAL) return error;
  // A file system that cannot keep the rule in a rename: a second name,
  // which the system refuses where one stands, then the first taken away.
  if (const int linked = system.link(source.c_str(), target.c_str()); linked != 0) return linked;
  system.unlink(source.c_str());
  return 0;
}

int resolveOutputLink(std::string_view path, std::string& target) {
  const FileSystem& system = fileSystem();
  const uid_t user = system.user();
  target = std::string(path);
  for (int step = 0; step < LINK_CHAIN_LIMIT; ++step) {
    struct stat entry {};
    if (const int error = system.pathStatus(target.c_str(), false, entry); error != 0) return error;
    if (!S_ISLNK(entry.st_mode)) return 0;
    struct stat directory {};
    const std::string holder = holdingDirectory(target);
    if (system.pathStatus(holder.c_str(), true, directory) == 0 &&
        !trustedInDirectory(entry.st_uid, directory, user)) {
      return EACCES;
    }
    std::string next;
    if (const int error = system.readLink(target.c_str(), next); error != 0) return error;
    if (!next.starts_with('/') && target.find('/') != std::string::npos) {
      next = holder + "/" + next;
    }
    target = std::move(next);
  }
  return ELOOP;
}

int takeOverOwnerAndMode(ByteFile& file, const struct stat& replaced) {
  const FileSystem& system = fileSystem();
  // An owner that only the superuser may give; then at least the group,
  // where the user belongs to it.
  // Nothing to ask where the file has them already (made by this user).
  if ((file.owner != replaced.st_uid || file.group != replaced.st_gid) &&
      system.changeOwner(file.handle, replaced.st_uid, replaced.st_gid) == EPERM) {
    system.changeOwner(file.handle, static_cast<uid_t>(-1), replaced.st_gid);
  }
  // After the owner, whose change takes the set-user and set-group bits away.
  return system.changeMode(file.handle, replaced.st_mode & PERMISSION_BITS);
}

int syncDirectoryOf(std::string_view path) {
  return syncDirectory(holdingDirectory(path));
}

int syncDirectory(std::string_view path) {
  const FileSystem& system = fileSystem();
  int handle = -1;
  int error = system.open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0, handle);
  if (error != 0) return error;
  error = system.sync(handle);
  system.close(handle);
  return error;
}

int syncFileSystemOf(const ByteFile& file) {
  return fileSystem().syncStore(file.handle);
}

int copyTimes(ByteFile& file, const struct stat& source) {
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  return fileSystem().changeTimes(file.handle, times);
}

}  // namespace sorvane
