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
// the end. Safe to use from two threads (the read-ahead helper).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

}  // namespace sorvane::testing
