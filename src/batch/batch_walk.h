// The names a batch works through: its operands in order, and with -r every
// name below a directory operand, depth first, each directory's names in
// byte order. A link is never followed (a link to a directory is a name like
// any other), and no directory on another file system than its operand's is
// entered (a mount below the tree is passed over, as find -xdev does).
//
// Streamed: the walk holds the names of the directories on the way down to
// where it stands, never the whole tree, so its memory does not grow with
// the number of files. Through the file layer's door (files/file_access.h).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "batch/batch_plan.h"

namespace sorvane {

struct WalkEntry {
  std::string path;
  struct stat info {};  // lstat of the path
  NameOrigin origin = NameOrigin::Operand;
  int error = 0;  // nonzero: the name or its directory could not be read
};

// One directory on the way down, with the names not yet handed out.
struct WalkDirectory {
  std::string path;
  std::vector<std::string> names;  // in byte order
  std::size_t next = 0;
  dev_t device = 0;  // the file system of the operand it is below
};

struct BatchWalk {
  std::vector<std::string> operands;
  std::size_t nextOperand = 0;
  bool recursive = false;
  std::vector<WalkDirectory> directories;  // the way down, the deepest last
};

BatchWalk startWalk(std::vector<std::string> operands, bool recursive);

// The next name that is not a directory walked into, with its status (or
// the error that met it): false at the end. A directory operand without
// -r is handed out as a name like the others. A directory that cannot be
// read is handed out with its error, and the walk goes on past it.
bool nextWalkEntry(BatchWalk& walk, WalkEntry& entry);

// `directory` and `name` joined by one slash.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace sorvane
