/*
 * Starts a piped run in a chosen directory, lists what it left there, and builds the usage error
 * to compare with.
 */
#include "e2e/command_runs.h"

namespace sorvane::e2e {

PipeRun runCommand(const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments, PipeOptions options) {
  options.workingDirectory = directory;
  options.arguments = arguments;
  return runWithPipes(options);
}

Entries entriesOf(const std::filesystem::path& directory) {
  Entries names;
  // Not recursive, and throws if the directory is missing; the set sorts away the unspecified
  // iteration order.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string usageErrorText(const std::string& message) {
  return "sorvane: " + message + "\nTry 'sorvane --help'.\n";
}

}  // namespace sorvane::e2e
