// The command form as the end-to-end tests run it: the program with
// arguments on pipes (no terminal), and what a run left in its directory.
//
//   TempDirectory directory;
//   writeFileBytes(directory.path / "pw", "secret\n");
//   const PipeRun run = runCommand(directory.path, {"encrypt", "-p", "pw", "in", "out"});
//   EXPECT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
//   EXPECT_EQ(entriesOf(directory.path), (Entries{"in", "out", "pw"}));
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/pipe_harness.h"

namespace sorvane::e2e {

// Runs the command form in `directory` with `arguments`, the rest of the run
// as `options` says (its working directory and arguments are replaced).
PipeRun runCommand(const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments, PipeOptions options = {});

// The names in a directory, hidden ones included: a run that failed leaves
// exactly what was there before it.
using Entries = std::set<std::string>;
Entries entriesOf(const std::filesystem::path& directory);

// How the new output of the running program `pid` stands in `directory`
// while it is written: not yet there, a file with no name that the program
// holds open, or a hidden file. The unnamed file is seen among the
// program's descriptors in /proc, so a test that looks for it skips where
// the program cannot be watched (SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED).
enum class NewOutput { None, Unnamed, Hidden };
NewOutput newOutputOf(pid_t pid, const std::filesystem::path& directory);

// The usage error's standard error: the message, then the hint.
std::string usageErrorText(const std::string& message);

}  // namespace sorvane::e2e
