/*
 * Keeps count of the outputs that wait for a flush, tells when they are due, and lays out the
 * flush as a list of steps. It reads no clock and touches no file: the caller passes in the time,
 * carries out the steps and calls closeGroup, without which the group would stay due.
 */
#include "batch/group_commit.h"

#include <algorithm>

namespace sorvane {
namespace {

// The first member of each distinct value of `key`, in the members' order.
template <typename Key>
std::vector<std::size_t> firstOfEach(std::span<const GroupMember> members, Key key) {
  std::vector<std::size_t> firsts;
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Devices 7, 9, 7 give members 0 and 1.
    const bool seen = std::any_of(firsts.begin(), firsts.end(), [&](std::size_t first) {
      return key(members[first]) == key(members[i]);
    });
    if (!seen) firsts.push_back(i);
  }
  return firsts;
}

}  // namespace

void joinGroup(GroupCommit& group, std::int64_t bytes, BatchClock::time_point now) {
  // Only the first file sets the time, so the latency bound holds for the one that has waited
  // longest.
  if (group.files == 0) group.opened = now;
  ++group.files;
  group.bytes += bytes;
}

bool groupDue(const GroupCommit& group, BatchClock::time_point now) {
  if (group.files == 0) return false;
  return group.files >= group.bounds.files || group.bytes >= group.bounds.bytes ||
         now - group.opened >= group.bounds.latency;
}

void closeGroup(GroupCommit& group) {
  group.files = 0;
  group.bytes = 0;
}

std::chrono::milliseconds groupWait(const GroupCommit& group, BatchClock::time_point now) {
  if (group.files == 0) return group.bounds.latency;
  if (groupDue(group, now)) return std::chrono::milliseconds{0};
  // Rounded up: with 0.4 ms left the answer is 1 ms, where 0 would wake the caller before the
  // group is due.
  return std::chrono::ceil<std::chrono::milliseconds>(group.opened + group.bounds.latency - now);
}

std::vector<FlushAction> planFlush(std::span<const GroupMember> members, FlushMethod method) {
  std::vector<FlushAction> actions;
  const auto stores = firstOfEach(members, [](const GroupMember& m) { return m.device; });
  const auto directories = firstOfEach(members, [](const GroupMember& m) { return m.directory; });
  const auto each = [&](FlushStep step) {
    for (std::size_t i = 0; i < members.size(); ++i) actions.push_back({step, i});
  };
  const auto once = [&](FlushStep step, const std::vector<std::size_t>& firsts) {
    for (const std::size_t first : firsts) actions.push_back({step, first});
  };
  if (method == FlushMethod::EachFile) {
    // Each pass covers all members before the next begins, so no output is named before its bytes
    // are synced.
    each(FlushStep::SyncOutput);
    each(FlushStep::NameOutput);
    once(FlushStep::SyncDirectory, directories);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].removesInput) actions.push_back({FlushStep::RemoveInput, i});
    }
    return actions;
  }
  // This sync must come first: it covers the names made at the flush before, whose inputs may then
  // go, and the bytes of the outputs that are named last.
  once(FlushStep::SyncStore, stores);
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].named && members[i].removesInput) actions.push_back({FlushStep::RemoveInput, i});
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!members[i].named) actions.push_back({FlushStep::NameOutput, i});
  }
  return actions;
}

}  // namespace sorvane
