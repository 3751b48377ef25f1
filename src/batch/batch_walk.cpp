#include "batch/batch_walk.h"

#include <algorithm>
#include <cerrno>

#include "files/file_access.h"

namespace sorvane {
namespace {

// Puts the directory at `entry` on the way down, unless it is on another
// file system than `device`; an error is left in the entry.
void enter(BatchWalk& walk, WalkEntry& entry, dev_t device) {
  WalkDirectory directory{entry.path, {}, 0, device};
  struct stat opened {};
  entry.error = fileSystem().listDirectory(entry.path.c_str(), directory.names, opened);
  // What was listed must be what was looked at: a directory put in its
  // place in between (a link to elsewhere) is refused, not walked.
  if (entry.error == 0 &&
      (opened.st_dev != entry.info.st_dev || opened.st_ino != entry.info.st_ino)) {
    entry.error = ENOENT;
  }
  if (entry.error != 0) return;
  std::sort(directory.names.begin(), directory.names.end());
  walk.directories.push_back(std::move(directory));
}

}  // namespace

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

BatchWalk startWalk(std::vector<std::string> operands, bool recursive) {
  BatchWalk walk;
  walk.operands = std::move(operands);
  walk.recursive = recursive;
  return walk;
}

bool nextWalkEntry(BatchWalk& walk, WalkEntry& entry) {
  for (;;) {
    NameOrigin origin = NameOrigin::Walk;
    dev_t device = 0;
    if (!walk.directories.empty()) {
      WalkDirectory& directory = walk.directories.back();
      if (directory.next == directory.names.size()) {
        walk.directories.pop_back();
        continue;
      }
      entry.path = joinPath(directory.path, directory.names[directory.next++]);
      device = directory.device;
    } else {
      if (walk.nextOperand == walk.operands.size()) return false;
      entry.path = walk.operands[walk.nextOperand++];
      origin = NameOrigin::Operand;
    }
    entry.origin = origin;
    entry.info = {};
    entry.error = fileSystem().pathStatus(entry.path.c_str(), false, entry.info);
    if (entry.error != 0 || !walk.recursive || !S_ISDIR(entry.info.st_mode)) return true;
    if (origin == NameOrigin::Operand) device = entry.info.st_dev;
    if (entry.info.st_dev != device) continue;  // a mount below the operand
    enter(walk, entry, device);
    if (entry.error != 0) return true;
  }
}

}  // namespace sorvane
