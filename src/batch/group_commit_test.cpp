#include "batch/group_commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvane {
namespace {

using std::chrono::milliseconds;

TEST(GroupCommit, AGroupIsDueAtItsFirstBound) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> files;  // the bytes of each that joins
    milliseconds after;               // since the first joined
    bool due;
    milliseconds wait;
  };
  const GroupBounds bounds{3, 100, milliseconds{50}};
  const Case cases[] = {
      {"Empty", {}, milliseconds{500}, false, milliseconds{50}},
      {"OneFresh", {10}, milliseconds{0}, false, milliseconds{50}},
      {"OneWaiting", {10}, milliseconds{20}, false, milliseconds{30}},
      {"OneOldEnough", {10}, milliseconds{50}, true, milliseconds{0}},
      {"EnoughFiles", {1, 1, 1}, milliseconds{0}, true, milliseconds{0}},
      {"EnoughBytes", {60, 40}, milliseconds{0}, true, milliseconds{0}},
      {"NotYet", {60, 39}, milliseconds{49}, false, milliseconds{1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupCommit group{bounds};
    const BatchClock::time_point start{};
    for (const std::int64_t bytes : c.files) joinGroup(group, bytes, start);
    EXPECT_EQ(groupDue(group, start + c.after), c.due);
    EXPECT_EQ(groupWait(group, start + c.after), c.wait);
    closeGroup(group);
    EXPECT_FALSE(groupDue(group, start + c.after));
  }
}

// The time a group waits runs from its first file, and starts again after
// its flush.
TEST(GroupCommit, TheWaitRunsFromTheFirstFile) {
  GroupCommit group{GroupBounds{10, 1000, milliseconds{50}}};
  const BatchClock::time_point start{};
  joinGroup(group, 1, start);
  joinGroup(group, 1, start + milliseconds{40});
  EXPECT_TRUE(groupDue(group, start + milliseconds{50}));
  closeGroup(group);
  joinGroup(group, 1, start + milliseconds{60});
  EXPECT_FALSE(groupDue(group, start + milliseconds{100}));
  EXPECT_TRUE(groupDue(group, start + milliseconds{110}));
}

std::string describe(const std::vector<FlushAction>& actions) {
  std::string text;
  for (const FlushAction& action : actions) {
    const char* names[] = {"sync", "store", "name", "dir", "remove"};
    text += std::string(names[static_cast<int>(action.step)]) + std::to_string(action.member) + " ";
  }
  return text;
}

// Bytes before names, names before their directories, and every input
// removed last: no input goes before its output is on the disk.
TEST(GroupCommit, TheFlushGoesInTheOrderOfTheRule) {
  struct Case {
    std::string name;
    std::vector<GroupMember> members;
    FlushMethod method;
    std::string steps;
  };
  using enum FlushMethod;
  const Case cases[] = {
      {"OneFile", {{"d", 1, true}}, EachFile, "sync0 name0 dir0 remove0 "},
      {"OneDirectoryEach",
       {{"d", 1, true}, {"e", 1, true}, {"d", 1, true}},
       EachFile,
       "sync0 sync1 sync2 name0 name1 name2 dir0 dir1 remove0 remove1 remove2 "},
      {"RekeyRemovesNothing",
       {{"d", 1, false}, {"d", 1, false}},
       EachFile,
       "sync0 sync1 name0 name1 dir0 "},
      {"WholeStoresNameAfterTheirSync",
       {{"d", 1, true}, {"e", 2, true}, {"f", 1, true}},
       WholeStore,
       "store0 store1 name0 name1 name2 "},
      // The names made at the flush before reach the disk with this sync,
      // and only then do their inputs go.
      {"WholeStoresRemoveTheGroupBefore",
       {{"d", 1, true}, {"d", 1, true, true}, {"e", 2, false, true}, {"f", 2, true, true}},
       WholeStore,
       "store0 store2 remove1 remove3 name0 "},
      {"WholeStoresAtTheEnd", {{"d", 1, true, true}}, WholeStore, "store0 remove0 "},
      {"Empty", {}, EachFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(planFlush(c.members, c.method)), c.steps);
  }
}

}  // namespace
}  // namespace sorvane
