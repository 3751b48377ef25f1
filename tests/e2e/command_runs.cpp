/*
 * Runs the program through runWithPipes and inspects its directory from outside, by listing names
 * and, for a file that has none, by reading the program's descriptor links in /proc.
 */
#include "e2e/command_runs.h"

#include <system_error>

namespace sorvane::e2e {

PipeRun runCommand(const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments, PipeOptions options) {
  options.workingDirectory = directory;
  options.arguments = arguments;
  return runWithPipes(options);
}

Entries entriesOf(const std::filesystem::path& directory) {
  Entries names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

NewOutput newOutputOf(pid_t pid, const std::filesystem::path& directory) {
  for (const std::string& name : entriesOf(directory)) {
    // Any dot name counts, so one that was there before the run would also give Hidden.
    if (name.starts_with(".")) return NewOutput::Hidden;
  }
  // A file made without a name shows among the descriptors as its directory,
  // a made-up name and "(deleted)".
  const std::string prefix = std::filesystem::canonical(directory).string() + "/";
  // With an error code, a descriptor directory that cannot be opened gives an empty loop, and so
  // None, instead of an exception.
  std::error_code error;
  const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    // A descriptor closed since it was listed sets the error and is passed over. The slash ending
    // the prefix keeps /tmp/d from matching /tmp/d2/x.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(prefix) && target.ends_with(" (deleted)")) {
      return NewOutput::Unnamed;
    }
  }
  return NewOutput::None;
}

std::string usageErrorText(const std::string& message) {
  return "sorvane: " + message + "\nTry 'sorvane --help'.\n";
}

}  // namespace sorvane::e2e
