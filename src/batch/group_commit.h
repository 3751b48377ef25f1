// The group commit of a batch, as a pure state machine: the rule "never a
// moment without a whole copy" at the cost of a few flushes per group
// instead of two per file.
//
// An input is removed only once its output and the output's directory are
// on the disk. Outputs completed join the current group; once the group is
// due (enough files, enough bytes, or open long enough) it is flushed in
// order: every output's bytes, then its name, then every directory that
// names one, and only then are the group's inputs removed. Those removals
// need no flush of their own: after a crash an input may come back beside
// its output, and both are a whole copy. With --keep nothing is removed and
// nothing waits for the disk; a rekey's output is named over its input, so
// its flush is the same without the removal.
//
// Flushed by whole file systems, one syncfs serves two groups: it puts the
// bytes of the group at hand on the disk, after which they get their names,
// and the names of the group before, whose inputs then go. A group's inputs
// are thus removed one flush after its names were made; each group costs
// one syncfs instead of two, and the run ends with one more.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sorvane {

using BatchClock = std::chrono::steady_clock;

// When a group is due: whichever bound is met first.
struct GroupBounds {
  std::size_t files = 128;                       // outputs, each holding a descriptor until then
  std::int64_t bytes = std::int64_t{256} << 20;  // bytes the flush must write at most
  std::chrono::milliseconds latency{200};        // how long a completed file waits
};

struct GroupCommit {
  GroupBounds bounds{};
  std::size_t files = 0;
  std::int64_t bytes = 0;
  BatchClock::time_point opened{};  // when its first file joined
};

// A completed output of `bytes` joins the group at `now`.
void joinGroup(GroupCommit& group, std::int64_t bytes, BatchClock::time_point now);

// Whether the group is to be flushed now; an empty group never is.
bool groupDue(const GroupCommit& group, BatchClock::time_point now);

// The group flushed: the next one starts empty.
void closeGroup(GroupCommit& group);

// How long the group may still wait, for a caller that waits on other work
// meanwhile; zero when it is due, bounds.latency when it is empty.
std::chrono::milliseconds groupWait(const GroupCommit& group, BatchClock::time_point now);

// How the bytes and names of a group reach the disk: an fsync of each output
// and of each directory, or one syncfs of each file system for the bytes
// and another for the names.
enum class FlushMethod : std::uint8_t { EachFile, WholeStore };

enum class FlushStep : std::uint8_t {
  SyncOutput,     // fsync of the member's output
  SyncStore,      // syncfs of the member's file system
  NameOutput,     // the output gets its name (over the input, for a rekey)
  SyncDirectory,  // fsync of the member's directory
  RemoveInput,    // the member's input taken away
};

struct FlushAction {
  FlushStep step;
  std::size_t member;  // for SyncDirectory and SyncStore: the first member there
};

struct GroupMember {
  std::string directory;  // that holds the output
  dev_t device = 0;       // the file system of the output
  bool removesInput = true;
  // Named at the flush before, its name not yet known to be on the disk:
  // only the sync of its file system and its removal are left (WholeStore).
  bool named = false;
};

// The steps that flush `members`, in the order the rule wants. By whole
// file systems, the members named at the flush before take their second
// sync here; by each file, there are none. A step may
// fail: the runner then leaves out the later steps of each member it
// concerns (a directory's, a file system's: all of theirs there).
std::vector<FlushAction> planFlush(std::span<const GroupMember> members, FlushMethod method);

}  // namespace sorvane
