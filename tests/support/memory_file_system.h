// Test support: a file system in memory in place of the system's, behind
// the file layer's FileSystem record, with faults to inject. Files,
// directories and links with owners and modes, open descriptors that keep a
// removed file, a current directory, and the effective user.
//
//   MemoryFileSystem memory;                  // in place for its lifetime
//   putMemoryFile("/work/in", "abc");
//   failMemoryCall(MemoryCall::Truncate, EIO);
//   failMemoryWritesFrom(4, ENOSPC);          // writes reaching byte 4 of any file
//
// Paths are resolved as the system resolves them: from the current
// directory, "." and "..", links followed on the way and, where asked, at
// the end. Safe to use from several threads (the read-ahead helper, the
// workers of a batch).
//
// What a disk keeps after a crash. Each file has the bytes and inode fields
// (mode, owner, group, times) the system shows, and those the disk holds:
// the ones of its last flush, by fsync of the file or syncfs of its file
// system. Each directory has the names it shows and those the disk holds:
// the ones of its last flush, by fsync of the directory or syncfs. A name
// made, moved or taken away (create, link, rename, unlink) is on the disk
// only once its directory is flushed, whatever was done to its file.
// crashAndReboot() is the power cut and the next start: every descriptor is
// gone, each name whose binding was not flushed is either lost (its flushed
// binding comes back, or no name at all) or kept, as the test chooses name
// by name, and every file holds what its last flush gave it (a file never
// flushed is empty). Keeping an unflushed name never keeps unflushed bytes:
// that is the worst a journal allows, and what a rule of durability must
// survive. Entries a test puts in place are on the disk at once.
//
//   crashAfterMemoryCalls(k);   // every call after the next k fails with
//   ... run ...                 // EIO and changes nothing: the machine is off
//   crashAndReboot();           // every unflushed name lost
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace sorvane::testing {

// The calls of the FileSystem record, to fail one of them.
enum class MemoryCall : std::uint8_t {
  CurrentDirectory,
  PathStatus,
  Open,
  ClearNonBlocking,
  Status,
  Truncate,
  Reserve,
  Read,
  Write,
  Close,
  Sync,
  Rename,
  Unlink,
  CreateUnnamed,
  LinkHandle,
  RenameNoReplace,
  Link,
  ReadLink,
  ChangeOwner,
  ChangeMode,
  Offset,
  StoreType,
  ListDirectory,
  SyncStore,
  ChangeTimes,
};

// Puts a fresh file system in place: a root directory, /work as the current
// directory, user 1000; takes it away at its end. One made while another is
// in place starts afresh too; the outermost gives the system's back.
class MemoryFileSystem {
 public:
  MemoryFileSystem();
  ~MemoryFileSystem();
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;
};

inline constexpr uid_t MEMORY_USER = 1000;

// Makes entries (the directories on the way must exist), owned by `owner`.
void putMemoryFile(const std::string& path, const std::string& bytes, mode_t mode = 0644,
                   uid_t owner = MEMORY_USER);
void putMemoryDirectory(const std::string& path, mode_t mode = 0755, uid_t owner = MEMORY_USER);
void putMemoryLink(const std::string& path, const std::string& target, uid_t owner = MEMORY_USER);

// A file's bytes, when the path leads to one.
std::optional<std::string> memoryFileBytes(const std::string& path);
// Its owner, group and permission bits, when the path leads to a file.
struct MemoryOwnership {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};
std::optional<MemoryOwnership> memoryFileOwnership(const std::string& path);
void setMemoryFileGroup(const std::string& path, gid_t group);
// Whether anything (a link too) stands at the path.
bool memoryEntryExists(const std::string& path);
// How many descriptors are open.
std::size_t openMemoryHandles();
// The names a directory holds, when the path leads to one.
std::set<std::string> memoryDirectoryNames(const std::string& path);

void setMemoryUser(uid_t user);
void setMemoryCurrentDirectory(const std::string& path);

// The `nth` call of `call` from now on answers `error` and does nothing.
void failMemoryCall(MemoryCall call, int error, int nth = 1);

// Reads and writes of any file stop at byte `offset`: a transfer that begins
// there answers `error`, one that would pass it moves the bytes before it.
// `error` 0 for a write: it is taken in part, as on a full medium.
void failMemoryReadsFrom(std::int64_t offset, int error);
void failMemoryWritesFrom(std::int64_t offset, int error);

// Every read and write from now on moves at most `most` bytes, as a pipe or
// a signal that arrives mid-transfer gives them; 0 lifts the limit.
void limitMemoryTransfers(std::size_t most);

// Once a read has moved bytes past `offset` of the file at `path`, the file
// is cut to `length`, or grown with zeros to it: another program truncating
// or appending to it during a job.
void cutMemoryFileAfterRead(const std::string& path, std::int64_t offset, std::int64_t length);

// Whether the unflushed binding of the name at the full path `path` is kept
// by the crash (true) or lost (false).
using UnflushedNameChoice = std::function<bool(const std::string& path)>;

// The power cut and the next start (see the top of this file): with no
// choice, every unflushed name is lost. Faults set before are cleared.
void crashAndReboot(const UnflushedNameChoice& keep = nullptr);

// The calls the record's procedures have answered so far.
long memoryCallCount();
// Every call after the next `calls` answers EIO and changes nothing, until
// crashAndReboot.
void crashAfterMemoryCalls(long calls);

// A FIFO, a device or a socket (`type` S_IFIFO, S_IFCHR, S_IFBLK, S_IFSOCK).
void putMemorySpecial(const std::string& path, mode_t type);
// The file system the entry at `path` belongs to (1 unless set), which
// whatever is made in a directory takes from it: a mount below a tree.
void setMemoryDevice(const std::string& path, dev_t device);

}  // namespace sorvane::testing
