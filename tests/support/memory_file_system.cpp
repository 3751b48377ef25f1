/*
 * Keeps a small file system in memory behind a FileSystem record, so that tests can bring about
 * faults, short transfers and crashes. A node holds what the system shows and, beside it, what the
 * last flush put on the disk: operations change the first, syncs copy it to the second, and a
 * reboot falls back on the second. A procedure that counts as a call takes the one lock, asks
 * faulted whether to fail, finds its node by path or by handle, and then acts. A MemoryFileSystem
 * must be alive while paths are used, since it makes the root.
 */
#include "support/memory_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "files/file_access.h"

namespace sorvane::testing {
namespace {

// Special covers pipes, devices and sockets alike; Node::type then tells them apart.
enum class Kind : std::uint8_t { File, Directory, Link, Special };

using Entries = std::map<std::string, std::shared_ptr<struct Node>>;

// What a flush puts on the disk of a file: its bytes and its inode's fields.
struct Inode {
  std::string bytes;  // a file's content, a link's target
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::array<timespec, 2> times{};  // access, modification
};

// One inode, shared by the names and handles that lead to it, so an unlinked file stays usable
// through an open handle. A file's name belongs to the entries of its directory, not to the file:
// syncing the file saves its bytes, and its name reaches the disk by a flush of the directory.
struct Node {
  Kind kind = Kind::File;
  Inode now;               // as the system shows it
  Inode durable;           // as the disk holds it: as of the last flush
  Entries entries;         // a directory's names as the system shows them
  Entries durableEntries;  // and as the disk holds them
  mode_t type = 0;         // a special file's: S_IFIFO, S_IFCHR, S_IFBLK or S_IFSOCK
  ino_t inode = 0;
  // Taken from the directory when a node is created in it or put there. memorySyncStore uses it to
  // tell which nodes share a store.
  dev_t device = 1;
  nlink_t links = 0;  // names that lead to it
};

// Two handles on one file share its bytes through the node, but each has its own offset.
struct Handle {
  std::shared_ptr<Node> node;
  int flags = 0;
  std::int64_t offset = 0;  // for transfers in order
};

// A file to be shortened to `length` once a read ends past `offset`. `made` keeps it from being
// cut again by later reads.
struct Cut {
  std::shared_ptr<Node> node;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool made = false;
};

// Counted from ChangeTimes, which must stay the last MemoryCall: a value after it would index past
// the end of the fault arrays.
constexpr std::size_t CALL_COUNT = static_cast<std::size_t>(MemoryCall::ChangeTimes) + 1;

// Everything a test can change, in one value, so that assigning State{} resets it all. The root is
// null until a MemoryFileSystem makes one, and resolve dereferences it.
struct State {
  std::shared_ptr<Node> root;
  std::string currentDirectory = "/work";
  uid_t user = MEMORY_USER;
  ino_t nextInode = 2;
  int nextHandle = 100;
  std::map<int, Handle> handles;
  std::array<int, CALL_COUNT> failAfter{};  // calls until the fault; 0: none
  std::array<int, CALL_COUNT> failError{};
  std::int64_t readLimit = -1;
  int readError = 0;
  std::int64_t writeLimit = -1;
  int writeError = 0;
  std::size_t transferLimit = 0;  // 0: none
  std::vector<Cut> cuts;
  long calls = 0;       // the calls made so far
  long deadAfter = -1;  // the calls after which every call fails; -1: never
  long clock = 1;       // the seconds of the times stamped
};

// Guards `state`. It is not recursive, so helpers such as resolve, faulted, findHandle, makeNode
// and placeNew leave the locking to their callers, while putNode takes it itself and must be
// called without it.
std::mutex lock;
State state;

std::shared_ptr<Node> makeNode(Kind kind, mode_t mode, uid_t owner) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  node->now.mode = mode;
  node->now.owner = owner;
  // Both times are one tick of the made-up clock, which then moves on, so a node made later has
  // later times whatever the real time is.
  node->now.times = {timespec{state.clock, 0}, timespec{state.clock, 0}};
  ++state.clock;
  // The inode starts out the same on the disk as in the system. A file opened with O_CREAT and
  // written but not flushed therefore comes back from a crash empty, with its first mode, if its
  // name survives.
  node->durable = node->now;
  node->inode = state.nextInode++;
  return node;
}

// Names `node` `name` in `directory`, in place of what stood there.
void bindName(Node& directory, const std::string& name, const std::shared_ptr<Node>& node) {
  // The index operator adds an empty slot for a new name, so null here means nothing stood there.
  // A node that is replaced loses one link. The disk's names stay as they were until the directory
  // is flushed.
  std::shared_ptr<Node>& slot = directory.entries[name];
  if (slot != nullptr) --slot->links;
  slot = node;
  ++node->links;
}

void unbindName(Node& directory, const std::string& name) {
  const auto entry = directory.entries.find(name);
  if (entry == directory.entries.end()) return;
  // The count drops before the erase, which may release the last reference to the node.
  --entry->second->links;
  directory.entries.erase(entry);
}

// A flush of the node: its inode and, for a directory, its names.
void flushNode(Node& node) {
  node.durable = node.now;
  // The names are copied as pointers to the nodes. A flushed directory so keeps a file's name,
  // while the file's own bytes still wait for a flush of the file.
  if (node.kind == Kind::Directory) node.durableEntries = node.entries;
}

void stampChange(Node& node) {
  // Each stamp uses up a second of the clock, so two changes in a row give different modification
  // times.
  node.now.times[1] = timespec{state.clock++, 0};
}

// Whether the call is to fail now, and with what.
bool faulted(MemoryCall call, int& error) {
  // Counted before any fault is considered, so calls that fail count too.
  ++state.calls;
  // With 10 calls made and a crash set after 3 more, deadAfter is 13: calls 11 to 13 go on as
  // usual, and the 14th and later ones fail.
  if (state.deadAfter >= 0 && state.calls > state.deadAfter) {
    error = EIO;  // the machine is off: nothing more reaches the disk
    return true;
  }
  const auto which = static_cast<std::size_t>(call);
  if (state.failAfter[which] == 0) return false;
  // Counts down to the chosen call. Set to 3, it goes to 2 and 1 without a fault and fails the
  // third call; it then stands at 0, which means no fault, so the failure happens once.
  if (--state.failAfter[which] != 0) return false;
  error = state.failError[which];
  return true;
}

// Splits at slashes and drops empty parts: "/work//a/" gives "work" and "a", and "/" gives
// nothing.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// Where a path leads: the directory that holds its last component, that
// component's name, and what stands there (null when nothing does).
struct Place {
  std::shared_ptr<Node> directory;
  std::string name;
  std::shared_ptr<Node> node;
};

// Walks the path from the root, one component at a time, and leaves in `place` where it ended. A
// missing last component is no error: the result is 0 with a null node, so that callers can create
// something there. With followLast false, a link at the end is itself the result.
int resolve(const std::string& path, bool followLast, Place& place, int depth = 0) {
  // Each link followed adds one to the depth, so 16 links are followed and the 17th ends in ELOOP.
  // This also stops links that lead in a circle.
  if (depth > 16) return ELOOP;
  const std::string full = path.starts_with('/') ? path : state.currentDirectory + "/" + path;
  // The directories passed through so far, so that ".." can step back to the parent; nodes hold no
  // pointer to it.
  std::vector<std::shared_ptr<Node>> trail{state.root};
  const std::vector<std::string> parts = components(full);
  // The answer for a path without components, such as "/".
  place = Place{state.root, ".", state.root};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    std::shared_ptr<Node> current = trail.back();
    if (current->kind != Kind::Directory) return ENOTDIR;
    if (parts[i] == ".") {
      place = Place{current, ".", current};
      continue;
    }
    if (parts[i] == "..") {
      // The root stays on the trail, so ".." at the root leads to the root.
      if (trail.size() > 1) trail.pop_back();
      place = Place{trail.back(), "..", trail.back()};
      continue;
    }
    const auto entry = current->entries.find(parts[i]);
    std::shared_ptr<Node> next = entry == current->entries.end() ? nullptr : entry->second;
    if (next == nullptr) {
      if (!last) return ENOENT;
      // The directory and the name are what bindName needs to put a new node here.
      place = Place{current, parts[i], nullptr};
      return 0;
    }
    // A link in the middle must be followed whatever followLast says, as more components come
    // after it.
    if (next->kind == Kind::Link && (!last || followLast)) {
      std::string target = next->now.bytes;
      if (!target.starts_with('/')) {
        std::string prefix;
        // A relative target counts from the directory holding the link. For "/work/d/l/y" with l
        // leading to "../x", the prefix is "/work/d" and the new path "/work/d/../x/y". The parts
        // before the link contain no other link, since an earlier one would already have restarted
        // the walk.
        for (std::size_t k = 0; k < i; ++k) prefix += "/" + parts[k];
        target = prefix + "/" + target;
      }
      // What followed the link is still to be walked, now below its target.
      for (std::size_t k = i + 1; k < parts.size(); ++k) target += "/" + parts[k];
      return resolve(target, followLast, place, depth + 1);
    }
    trail.push_back(next);
    place = Place{current, parts[i], next};
  }
  return 0;
}

void fillStatus(const Node& node, struct stat& info) {
  info = {};
  const mode_t type = node.kind == Kind::File        ? S_IFREG
                      : node.kind == Kind::Directory ? S_IFDIR
                      : node.kind == Kind::Link      ? S_IFLNK
                                                     : node.type;
  info.st_mode = type | node.now.mode;
  info.st_uid = node.now.owner;
  info.st_gid = node.now.group;
  info.st_ino = node.inode;
  info.st_dev = node.device;
  // A node without a name, such as the root, still reports one link.
  info.st_nlink = std::max<nlink_t>(node.links, 1);
  info.st_size = static_cast<off_t>(node.now.bytes.size());
  info.st_atim = node.now.times[0];
  info.st_mtim = node.now.times[1];
}

// Whether the user may write (or read) the node by its mode; the superuser
// may always.
bool permitted(const Node& node, mode_t ownerBit, mode_t otherBit) {
  if (state.user == 0) return true;
  // The owner is judged by the owner's bit alone and everyone else by the others' bit; the group's
  // bits play no part. A file of mode 0640 is thus closed to a user who is not its owner.
  return (node.now.mode & (node.now.owner == state.user ? ownerBit : otherBit)) != 0;
}

// --- the record's procedures ---

int memoryCurrentDirectory(std::string& directory) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::CurrentDirectory, error)) return error;
  directory = state.currentDirectory;
  return 0;
}

int memoryPathStatus(const char* path, bool followLink, struct stat& info) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::PathStatus, error)) return error;
  Place place;
  error = resolve(path, followLink, place);
  if (error != 0) return error;
  // resolve reports a missing last component as success with a null node, so the check for it is
  // made here.
  if (place.node == nullptr) return ENOENT;
  fillStatus(*place.node, info);
  return 0;
}

int memoryOpen(const char* path, int flags, mode_t mode, int& handle) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Open, error)) return error;
  Place place;
  const bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
  // With O_CREAT and O_EXCL a link at the end must not be followed: the link itself counts as
  // existing, even one that leads nowhere, and gives EEXIST below.
  error = resolve(path, !exclusive && (flags & O_NOFOLLOW) == 0, place);
  if (error != 0) return error;
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (place.node == nullptr) {
    if ((flags & O_CREAT) == 0) return ENOENT;
    // Creating a file writes to its directory, so the directory's mode decides, not the mode asked
    // for.
    if (!permitted(*place.directory, S_IWUSR, S_IWOTH)) return EACCES;
    // Applies a fixed mask of 022, whatever the test process has set: 0666 becomes 0644.
    place.node = makeNode(Kind::File, mode & 07777 & ~mode_t{022}, state.user);
    place.node->device = place.directory->device;
    bindName(*place.directory, place.name, place.node);
  } else {
    if (exclusive) return EEXIST;
    if (place.node->kind == Kind::Link) return ELOOP;  // O_NOFOLLOW at a link
    if (place.node->kind == Kind::Directory && writing) return EISDIR;
    if (writing ? !permitted(*place.node, S_IWUSR, S_IWOTH)
                : !permitted(*place.node, S_IRUSR, S_IROTH)) {
      return EACCES;
    }
  }
  handle = state.nextHandle++;
  state.handles[handle] = Handle{place.node, flags, 0};
  return 0;
}

// The pointer leads into the map of handles and holds good only under the lock and until that
// handle is closed. Null means an unknown handle, which the procedures answer with EBADF.
Handle* findHandle(int handle) {
  const auto open = state.handles.find(handle);
  return open == state.handles.end() ? nullptr : &open->second;
}

int memoryClearNonBlocking(int handle) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::ClearNonBlocking, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  open->flags &= ~O_NONBLOCK;
  return 0;
}

int memoryStatus(int handle, struct stat& info) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Status, error)) return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  fillStatus(*open->node, info);
  return 0;
}

int memoryTruncate(int handle, std::int64_t length) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Truncate, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  // Cuts the end off or adds zero bytes up to the length. The offsets of open handles stay where
  // they are.
  open->node->now.bytes.resize(static_cast<std::size_t>(length), '\0');
  stampChange(*open->node);
  return 0;
}

// Room set aside in memory is no room at all: nothing to do but the checks.
int memoryReserve(int handle, std::int64_t, std::int64_t) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Reserve, error)) return error;
  return findHandle(handle) == nullptr ? EBADF : 0;
}

// The bytes one transfer of `asked` moves at most.
std::size_t limitedTransfer(std::size_t asked) {
  return state.transferLimit == 0 ? asked : std::min(asked, state.transferLimit);
}

// A negative position reads at the handle's own offset and moves it on; any other reads there and
// leaves the offset alone. Reading at or past the end gives 0 with nothing moved.
int memoryRead(int handle, std::span<std::uint8_t> bytes, std::int64_t position,
               std::size_t& moved) {
  const std::lock_guard guard(lock);
  moved = 0;
  int error = 0;
  if (faulted(MemoryCall::Read, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  if (open->node->kind == Kind::Directory) return EISDIR;
  std::int64_t at = position < 0 ? open->offset : position;
  std::size_t wanted = limitedTransfer(bytes.size());
  if (state.readLimit >= 0) {
    // The limit holds for every file. With a limit of 100, a read of 32 bytes at 90 moves 10, and
    // the next one, at 100, gives the error: the bytes before the limit still arrive.
    if (at >= state.readLimit) return state.readError;
    wanted = std::min<std::size_t>(wanted, static_cast<std::size_t>(state.readLimit - at));
  }
  const std::string& content = open->node->now.bytes;
  if (at < static_cast<std::int64_t>(content.size())) {
    moved = std::min(wanted, content.size() - static_cast<std::size_t>(at));
    std::copy_n(content.begin() + at, moved, bytes.begin());
  }
  if (position < 0) open->offset += static_cast<std::int64_t>(moved);
  at += static_cast<std::int64_t>(moved);
  // Cuts come after the copy, so the read that passes the offset still gets the old bytes and only
  // later reads meet the shorter file. Stopping exactly at the offset does not set off the cut.
  for (Cut& cut : state.cuts) {
    if (cut.node == open->node && at > cut.offset && !cut.made) {
      open->node->now.bytes.resize(static_cast<std::size_t>(cut.length), '\0');
      cut.made = true;
    }
  }
  return 0;
}

// Takes its position as memoryRead does. The bytes change only what the system shows; a crash
// loses them unless a sync came first.
int memoryWrite(int handle, std::span<const std::uint8_t> bytes, std::int64_t position,
                std::size_t& moved) {
  const std::lock_guard guard(lock);
  moved = 0;
  int error = 0;
  if (faulted(MemoryCall::Write, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  if ((open->flags & O_ACCMODE) == O_RDONLY) return EBADF;
  const std::int64_t at = position < 0 ? open->offset : position;
  std::size_t wanted = limitedTransfer(bytes.size());
  // A write that crosses the limit is shortened to end at it, and the error comes with the next
  // write, as on a disk that fills up.
  if (state.writeLimit >= 0) {
    if (at >= state.writeLimit) return state.writeError;
    wanted = std::min<std::size_t>(wanted, static_cast<std::size_t>(state.writeLimit - at));
  }
  std::string& content = open->node->now.bytes;
  const auto end = static_cast<std::size_t>(at) + wanted;
  // Writing past the end first fills the gap with zeros: 2 bytes written at 10 in a file of 4 make
  // it 12 long, with zeros at 4 to 9.
  if (content.size() < end) content.resize(end, '\0');
  std::copy_n(bytes.begin(), wanted, content.begin() + at);
  moved = wanted;
  if (position < 0) open->offset += static_cast<std::int64_t>(moved);
  stampChange(*open->node);
  return 0;
}

int memoryClose(int handle) {
  const std::lock_guard guard(lock);
  // The handle goes before the fault is considered, so a close that fails still releases it, and
  // openMemoryHandles does not count it.
  const bool known = state.handles.erase(handle) != 0;
  int error = 0;
  if (faulted(MemoryCall::Close, error)) return error;
  return known ? 0 : EBADF;
}

int memorySync(int handle) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Sync, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  // Flushes only this node. A new name for a file needs a sync of a handle on its directory as
  // well.
  flushNode(*open->node);
  return 0;
}

int memoryRename(const char* from, const char* to) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Rename, error)) return error;
  Place source;
  Place target;
  // Both paths are resolved before anything changes, so an error leaves the names as they were.
  // Links at the end are not followed: the link itself is renamed or replaced.
  error = resolve(from, false, source);
  if (error == 0) error = resolve(to, false, target);
  if (error != 0) return error;
  if (source.node == nullptr) return ENOENT;
  // Two names of one file: rename succeeds and leaves both in place, as POSIX has it.
  if (source.node == target.node) return 0;
  const std::shared_ptr<Node> moved = source.node;
  unbindName(*source.directory, source.name);
  bindName(*target.directory, target.name, moved);
  return 0;
}

int memoryUnlink(const char* path) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Unlink, error)) return error;
  Place place;
  error = resolve(path, false, place);
  if (error != 0) return error;
  if (place.node == nullptr) return ENOENT;
  if (place.node->kind == Kind::Directory) return EISDIR;
  if (!permitted(*place.directory, S_IWUSR, S_IWOTH)) return EACCES;
  // Takes away the name alone. The node lives on while a handle is open on it or the disk's names
  // still hold it.
  unbindName(*place.directory, place.name);
  return 0;
}

bool memoryIsTerminal(int) {
  return false;
}

uid_t memoryUser() {
  const std::lock_guard guard(lock);
  return state.user;
}

int memoryCreateUnnamed(const char* directory, mode_t mode, int& handle) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::CreateUnnamed, error)) return error;
  Place place;
  if (error = resolve(directory, true, place); error != 0) return error;
  if (place.node == nullptr) return ENOENT;
  if (place.node->kind != Kind::Directory) return ENOTDIR;
  if (!permitted(*place.node, S_IWUSR, S_IWOTH)) return EACCES;
  handle = state.nextHandle++;
  // Bound to no name, so the handle alone keeps it alive: closing it before memoryLinkHandle gives
  // it a name loses the file.
  const std::shared_ptr<Node> unnamed =
      makeNode(Kind::File, mode & 07777 & ~mode_t{022}, state.user);
  unnamed->device = place.node->device;
  state.handles[handle] = Handle{unnamed, O_WRONLY, 0};
  return 0;
}

// Puts `node` at `path` where nothing stands there.
int placeNew(const std::shared_ptr<Node>& node, const char* path) {
  // Serves the calls that must not replace anything. The caller holds the lock, so nothing can
  // take the name between the check and the binding.
  Place place;
  if (const int error = resolve(path, false, place); error != 0) return error;
  if (place.node != nullptr) return EEXIST;
  if (!permitted(*place.directory, S_IWUSR, S_IWOTH)) return EACCES;
  bindName(*place.directory, place.name, node);
  return 0;
}

int memoryLinkHandle(int handle, const char* path) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::LinkHandle, error)) return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  // The handle stays open, and the new name is not on the disk until the directory is flushed.
  return placeNew(open->node, path);
}

int memoryLink(const char* from, const char* to) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Link, error)) return error;
  Place source;
  if (error = resolve(from, false, source); error != 0) return error;
  if (source.node == nullptr) return ENOENT;
  // Both names now lead to the same node, so a change through one shows through the other.
  return placeNew(source.node, to);
}

int memoryRenameNoReplace(const char* from, const char* to) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::RenameNoReplace, error)) return error;
  Place source;
  if (error = resolve(from, false, source); error != 0) return error;
  if (source.node == nullptr) return ENOENT;
  const std::shared_ptr<Node> moved = source.node;
  // The new name is bound before the old one goes, so a refusal, such as EEXIST, leaves the source
  // untouched. The link count rises by one and falls back.
  if (error = placeNew(moved, to); error != 0) return error;
  unbindName(*source.directory, source.name);
  return 0;
}

int memoryReadLink(const char* path, std::string& target) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::ReadLink, error)) return error;
  Place place;
  if (error = resolve(path, false, place); error != 0) return error;
  if (place.node == nullptr) return ENOENT;
  if (place.node->kind != Kind::Link) return EINVAL;
  // The target as it was stored, neither resolved nor checked: it may be relative or lead nowhere.
  target = place.node->now.bytes;
  return 0;
}

// Only the superuser gives a file away; its owner may set its group.
int memoryChangeOwner(int handle, uid_t owner, gid_t group) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::ChangeOwner, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  Node& node = *open->node;
  // An owner of -1 means leave it as it is, and naming the present owner is no change either, so
  // an owner may pass its own number while setting the group.
  const bool newOwner = owner != static_cast<uid_t>(-1) && owner != node.now.owner;
  if (state.user != 0 && (newOwner || node.now.owner != state.user)) return EPERM;
  if (owner != static_cast<uid_t>(-1)) node.now.owner = owner;
  if (group != static_cast<gid_t>(-1)) node.now.group = group;
  // A change by anyone but the superuser drops the set-user and set-group bits, so a mode set
  // before the change may need setting again after it.
  if (state.user != 0) node.now.mode &= ~mode_t{S_ISUID | S_ISGID};
  return 0;
}

int memoryChangeMode(int handle, mode_t mode) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::ChangeMode, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  open->node->now.mode = mode & 07777;
  return 0;
}

int memoryOffset(int handle, std::int64_t& offset) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::Offset, error)) return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  offset = open->offset;
  return 0;
}

// Every file here holds what its length says.
int memoryStoreType(int handle, long& type) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::StoreType, error)) return error;
  type = 0x01021994;  // as tmpfs
  return findHandle(handle) == nullptr ? EBADF : 0;
}

int memoryListDirectory(const char* path, std::vector<std::string>& names, struct stat& info) {
  const std::lock_guard guard(lock);
  // Cleared before the fault is considered, so a call that fails leaves no names from an earlier
  // one.
  names.clear();
  int error = 0;
  if (faulted(MemoryCall::ListDirectory, error)) return error;
  Place place;
  if (error = resolve(path, false, place); error != 0) return error;
  if (place.node == nullptr) return ENOENT;
  if (place.node->kind == Kind::Link) return ELOOP;
  if (place.node->kind != Kind::Directory) return ENOTDIR;
  if (!permitted(*place.node, S_IRUSR, S_IROTH)) return EACCES;
  fillStatus(*place.node, info);
  for (const auto& [name, node] : place.node->entries) names.push_back(name);
  return 0;
}

// Every node reachable from the root by the names the system shows, and
// every open one: what a flush of the whole file system reaches.
void everyNode(const std::shared_ptr<Node>& node, std::vector<std::shared_ptr<Node>>& found) {
  // A file with two names is added twice, which does no harm, since a second flush copies the same
  // state again.
  found.push_back(node);
  for (const auto& [name, child] : node->entries) {
    if (child->kind == Kind::Directory) {
      everyNode(child, found);
    } else {
      found.push_back(child);
    }
  }
}

int memorySyncStore(int handle) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::SyncStore, error)) return error;
  const Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  std::vector<std::shared_ptr<Node>> nodes;
  everyNode(state.root, nodes);
  // Open files without a name are not found from the root, so the handles are gone through too.
  for (const auto& [number, other] : state.handles) nodes.push_back(other.node);
  for (const std::shared_ptr<Node>& node : nodes) {
    if (node->device == open->node->device) flushNode(*node);
  }
  return 0;
}

int memoryChangeTimes(int handle, const struct timespec* times) {
  const std::lock_guard guard(lock);
  int error = 0;
  if (faulted(MemoryCall::ChangeTimes, error)) return error;
  Handle* open = findHandle(handle);
  if (open == nullptr) return EBADF;
  // Only the owner or the superuser may set times. `times` must point to two values, access first
  // and then modification.
  if (state.user != 0 && open->node->now.owner != state.user) return EPERM;
  open->node->now.times = {times[0], times[1]};
  return 0;
}

// Every input in memory is there to be read at once.
int memoryAwaitInput(int handle) {
  // Does not ask faulted, so it neither counts as a call nor fails after a crash.
  const std::lock_guard guard(lock);
  return findHandle(handle) == nullptr ? EBADF : 0;
}

// Filled by position, so the order must match the fields of FileSystem. Several procedures share a
// signature, such as memoryRename, memoryRenameNoReplace and memoryLink, and the compiler would
// accept them swapped.
constexpr FileSystem MEMORY_FILE_SYSTEM{
    memoryCurrentDirectory,
    memoryPathStatus,
    memoryOpen,
    memoryClearNonBlocking,
    memoryStatus,
    memoryTruncate,
    memoryReserve,
    memoryRead,
    memoryWrite,
    memoryClose,
    memorySync,
    memoryRename,
    memoryUnlink,
    memoryIsTerminal,
    memoryUser,
    memoryCreateUnnamed,
    memoryLinkHandle,
    memoryRenameNoReplace,
    memoryLink,
    memoryReadLink,
    memoryChangeOwner,
    memoryChangeMode,
    memoryOffset,
    memoryStoreType,
    memoryListDirectory,
    memorySyncStore,
    memoryChangeTimes,
    memoryAwaitInput,
};

// Puts `node` at `path`, whose directory must exist.
void putNode(const std::string& path, const std::shared_ptr<Node>& node) {
  const std::lock_guard guard(lock);
  Place place;
  const int error = resolve(path, false, place);
  if (error != 0 || place.directory == nullptr) {
    ADD_FAILURE() << "no directory for " << path;
    return;
  }
  node->device = place.directory->device;
  // Whatever stood at the path is replaced. Only this one name is made durable below, not the
  // whole directory, so other names there that await a flush stay unflushed.
  bindName(*place.directory, place.name, node);
  // What a test puts in place is on the disk already.
  place.directory->durableEntries[place.name] = node;
  flushNode(*node);
}

}  // namespace

// File systems in place, one inside another: each new one starts afresh,
// and the system's own comes back when the outermost ends.
int installed = 0;

MemoryFileSystem::MemoryFileSystem() {
  ++installed;
  {
    const std::lock_guard guard(lock);
    // Drops all files, handles and faults of an earlier or outer file system, and sets clock,
    // handle and inode numbers back, so each test starts from the same values.
    state = State{};
    state.root = makeNode(Kind::Directory, 0755, 0);
  }
  // Must come after the block above has released the lock, which putNode takes again, and after
  // the root exists. "/work" is the current directory of a fresh State.
  putMemoryDirectory("/work");
  useFileSystem(&MEMORY_FILE_SYSTEM);
}

MemoryFileSystem::~MemoryFileSystem() {
  // An inner one that ends leaves the state as it is; what the outer one held before is not
  // brought back.
  if (--installed > 0) return;
  useFileSystem(nullptr);
  const std::lock_guard guard(lock);
  state = State{};
}

void putMemoryFile(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner) {
  std::shared_ptr<Node> node;
  {
    // The lock covers only the making of the node and is released before putNode takes it. The
    // bytes set here reach the disk's copy through the flush in putNode.
    const std::lock_guard guard(lock);
    node = makeNode(Kind::File, mode, owner);
    node->now.bytes = bytes;
  }
  putNode(path, node);
}

void putMemoryDirectory(const std::string& path, mode_t mode, uid_t owner) {
  std::shared_ptr<Node> node;
  {
    const std::lock_guard guard(lock);
    node = makeNode(Kind::Directory, mode, owner);
  }
  putNode(path, node);
}

void putMemoryLink(const std::string& path, const std::string& target, uid_t owner) {
  std::shared_ptr<Node> node;
  {
    const std::lock_guard guard(lock);
    node = makeNode(Kind::Link, 0777, owner);
    // The target is kept as the node's bytes and need not exist.
    node->now.bytes = target;
  }
  putNode(path, node);
}

// Gives the content as the system shows it, flushed or not; to see what the disk holds, call
// crashAndReboot first. Links are followed, and anything but a regular file gives nullopt. Looking
// does not count as a call.
std::optional<std::string> memoryFileBytes(const std::string& path) {
  const std::lock_guard guard(lock);
  Place place;
  if (resolve(path, true, place) != 0 || place.node == nullptr || place.node->kind != Kind::File) {
    return std::nullopt;
  }
  return place.node->now.bytes;
}

std::optional<MemoryOwnership> memoryFileOwnership(const std::string& path) {
  const std::lock_guard guard(lock);
  Place place;
  if (resolve(path, true, place) != 0 || place.node == nullptr || place.node->kind != Kind::File) {
    return std::nullopt;
  }
  return MemoryOwnership{place.node->now.owner, place.node->now.group, place.node->now.mode};
}

void setMemoryFileGroup(const std::string& path, gid_t group) {
  const std::lock_guard guard(lock);
  Place place;
  if (resolve(path, true, place) != 0 || place.node == nullptr) {
    ADD_FAILURE() << "no file " << path;
    return;
  }
  // Changes only what the system shows, so a crash before the next flush brings the old group
  // back.
  place.node->now.group = group;
}

bool memoryEntryExists(const std::string& path) {
  const std::lock_guard guard(lock);
  Place place;
  // The last link is not followed, so a link that leads nowhere still exists.
  return resolve(path, false, place) == 0 && place.node != nullptr;
}

std::size_t openMemoryHandles() {
  const std::lock_guard guard(lock);
  // Files still open, whether or not they have a name: a way to find handles left unclosed.
  return state.handles.size();
}

std::set<std::string> memoryDirectoryNames(const std::string& path) {
  const std::lock_guard guard(lock);
  Place place;
  std::set<std::string> names;
  if (resolve(path, true, place) != 0 || place.node == nullptr ||
      place.node->kind != Kind::Directory) {
    ADD_FAILURE() << "no directory " << path;
    return names;
  }
  for (const auto& entry : place.node->entries) names.insert(entry.first);
  return names;
}

void setMemoryUser(uid_t user) {
  const std::lock_guard guard(lock);
  state.user = user;
}

void setMemoryCurrentDirectory(const std::string& path) {
  const std::lock_guard guard(lock);
  // Kept as text and not checked. A directory that is missing shows up when a relative path is
  // next resolved.
  state.currentDirectory = path;
}

// With `nth` 1 the next such call fails, with 3 the third from now; 0 takes the fault away. Each
// kind of call holds one fault, so a second setting replaces the first.
void failMemoryCall(MemoryCall call, int error, int nth) {
  const std::lock_guard guard(lock);
  state.failAfter[static_cast<std::size_t>(call)] = nth;
  state.failError[static_cast<std::size_t>(call)] = error;
}

void failMemoryReadsFrom(std::int64_t offset, int error) {
  const std::lock_guard guard(lock);
  // A negative offset lifts the limit; 0 makes reads fail from the first byte.
  state.readLimit = offset;
  state.readError = error;
}

void failMemoryWritesFrom(std::int64_t offset, int error) {
  const std::lock_guard guard(lock);
  state.writeLimit = offset;
  state.writeError = error;
}

void limitMemoryTransfers(std::size_t most) {
  const std::lock_guard guard(lock);
  // Makes transfers come up short: with 4, ten bytes take three calls, of 4, 4 and 2. A value of 0
  // lifts the limit.
  state.transferLimit = most;
}

void cutMemoryFileAfterRead(const std::string& path, std::int64_t offset, std::int64_t length) {
  const std::lock_guard guard(lock);
  Place place;
  if (resolve(path, true, place) != 0 || place.node == nullptr) {
    ADD_FAILURE() << "no file " << path;
    return;
  }
  // Tied to the node and not to the path, so the cut still applies after the file is renamed.
  state.cuts.push_back(Cut{place.node, offset, length});
}

}  // namespace sorvane::testing

namespace sorvane::testing {
namespace {

// The names of `directory` after the crash, each unflushed one chosen by
// `keep`, and below it the same for every directory that stays.
void rebootDirectory(Node& directory, const std::string& path, const UnflushedNameChoice& keep,
                     std::vector<std::shared_ptr<Node>>& reached) {
  Entries after;
  std::vector<std::string> names;
  for (const auto& [name, node] : directory.entries) names.push_back(name);
  // Names the disk holds but the system no longer shows were removed without a flush, and the
  // crash may bring them back.
  for (const auto& [name, node] : directory.durableEntries) {
    if (!directory.entries.contains(name)) names.push_back(name);
  }
  for (const std::string& name : names) {
    const auto shown = directory.entries.find(name);
    const auto held = directory.durableEntries.find(name);
    const std::shared_ptr<Node> now = shown == directory.entries.end() ? nullptr : shown->second;
    const std::shared_ptr<Node> disk =
        held == directory.durableEntries.end() ? nullptr : held->second;
    const std::string full = path == "/" ? "/" + name : path + "/" + name;
    // The disk's view stands unless `keep` picks the newer one; an empty `keep` loses every
    // unflushed change. Names are chosen one by one. After an unflushed rename of a to b, keeping
    // neither leaves a, keeping both leaves b, keeping only b leaves both names, and keeping only
    // a leaves no name at all, since its newer state is its removal.
    std::shared_ptr<Node> kept = disk;
    if (now != disk && keep && keep(full)) kept = now;
    if (kept != nullptr) after[name] = kept;
  }
  directory.entries = after;
  // After the crash the disk and the system agree, so a second crash straight away changes nothing
  // more.
  directory.durableEntries = after;
  for (const auto& [name, node] : after) {
    reached.push_back(node);
    if (node->kind == Kind::Directory) {
      rebootDirectory(*node, path == "/" ? "/" + name : path + "/" + name, keep, reached);
    }
  }
}

}  // namespace

void crashAndReboot(const UnflushedNameChoice& keep) {
  const std::lock_guard guard(lock);
  // Open handles end with the machine, and with them any file that has no name. Faults set for the
  // calls are cleared as well, so recovery runs without them; the user, current directory,
  // transfer limit, clock and call count carry over.
  state.handles.clear();
  state.deadAfter = -1;
  state.failAfter = {};
  state.readLimit = -1;
  state.writeLimit = -1;
  state.cuts.clear();
  std::vector<std::shared_ptr<Node>> reached{state.root};
  // Names are settled first, because only nodes still reachable afterwards have their contents put
  // back.
  rebootDirectory(*state.root, "/", keep, reached);
  for (const std::shared_ptr<Node>& node : reached) {
    // Bytes, mode, owner and times return to the last flush, even for a file whose unflushed name
    // was kept.
    node->now = node->durable;
    // All counts are set to zero before any is raised, since a directory's children may stand
    // anywhere in the list.
    node->links = 0;
  }
  for (const std::shared_ptr<Node>& node : reached) {
    for (const auto& [name, child] : node->entries) ++child->links;
  }
}

long memoryCallCount() {
  const std::lock_guard guard(lock);
  // The difference between two readings is the number of counted calls made in between, and so the
  // number of points at which crashAfterMemoryCalls can stop the same work.
  return state.calls;
}

void crashAfterMemoryCalls(long calls) {
  const std::lock_guard guard(lock);
  // Counts from now: 0 makes the very next call fail. The calls go on failing until crashAndReboot
  // or a new MemoryFileSystem.
  state.deadAfter = state.calls + calls;
}

void putMemorySpecial(const std::string& path, mode_t type) {
  std::shared_ptr<Node> node;
  {
    const std::lock_guard guard(lock);
    node = makeNode(Kind::Special, 0644, MEMORY_USER);
    // One of the S_IF values named at Node::type; fillStatus joins it to the mode, so a status
    // shows a pipe or device.
    node->type = type;
  }
  putNode(path, node);
}

void setMemoryDevice(const std::string& path, dev_t device) {
  const std::lock_guard guard(lock);
  Place place;
  if (resolve(path, true, place) != 0 || place.node == nullptr) {
    ADD_FAILURE() << "no entry " << path;
    return;
  }
  // Changes this node alone: entries already below it keep their device, and those added later
  // take the new one. Set it on a directory before filling it to make a separate store.
  place.node->device = device;
}

}  // namespace sorvane::testing
