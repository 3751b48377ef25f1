// The command form's batch: `sorvane encrypt|decrypt --in-place FILE...` and
// `sorvane rekey FILE.sev...`, on the batch room's run (batch/batch_run.h)
// with the engine's calls for the cipher work, one password for all files,
// one progress line and the command form's signals.
#pragma once

#include "cli/arguments.h"

namespace sorvane {

// Runs the batch that `line` gives (a usage error among its operands too)
// and returns its status: 0 when every file was done, 1 when one failed or
// was skipped, 2 for a usage error. A signal stops it, the files done kept,
// and ends the program by that signal after the line "N done, M left as
// they were".
int runBatchCommand(const CommandLine& line);

// The workers a batch runs when none is asked for: the processors the
// process may run on.
unsigned defaultBatchJobs();

}  // namespace sorvane
