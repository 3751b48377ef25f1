// Arbitrary command lines into the argument reader, the arguments split at
// zero bytes. Whatever they are, the record is one of a kind: a command has
// its command word and its operands (both, or the batch's files), taken
// whole from the arguments; a usage error has its message, one line whatever the arguments hold;
// and the same arguments read again give the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/arguments.h"

using namespace sorvane;

namespace {

bool sameRecord(const CommandLine& a, const CommandLine& b) {
  return a.kind == b.kind && a.input == b.input && a.output == b.output &&
         a.passwordOrigin == b.passwordOrigin && a.passwordFile == b.passwordFile &&
         a.passwordDescriptor == b.passwordDescriptor && a.force == b.force && a.quiet == b.quiet &&
         a.usageError == b.usageError;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Past a few dozen arguments nothing new happens, only slower.
  constexpr std::size_t MOST_ARGUMENTS = 32;
  std::vector<std::string> arguments(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      arguments.back() += static_cast<char>(data[i]);
    } else if (arguments.size() < MOST_ARGUMENTS) {
      arguments.emplace_back();
    } else {
      break;
    }
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  const CommandLine line = parseCommandLine(argv);
  const auto given = [&](const std::string& operand) {
    return std::find(arguments.begin(), arguments.end(), operand) != arguments.end();
  };
  const auto allGiven = [&](const std::vector<std::string>& files) {
    return !files.empty() && std::all_of(files.begin(), files.end(), given);
  };
  switch (line.kind) {
    case CommandKind::Rekey:
      if (!line.usageError.empty() || !given("rekey") || !line.inPlace) std::abort();
      if (!allGiven(line.files)) std::abort();
      break;
    case CommandKind::Encrypt:
    case CommandKind::Decrypt:
      if (!line.usageError.empty()) std::abort();
      if (!given(line.kind == CommandKind::Encrypt ? "encrypt" : "decrypt")) std::abort();
      if (line.inPlace ? !allGiven(line.files) : !given(line.input) || !given(line.output)) {
        std::abort();
      }
      if (line.passwordOrigin == PasswordOrigin::Descriptor && line.passwordDescriptor < 0) {
        std::abort();
      }
      if (line.passwordOrigin != PasswordOrigin::File && !line.passwordFile.empty()) std::abort();
      break;
    case CommandKind::Help:
    case CommandKind::Version:
      if (!line.usageError.empty()) std::abort();
      break;
    case CommandKind::UsageError:
      // Arguments are quoted escaped, so no argument can add a line.
      if (line.usageError.empty() ||
          line.usageError.find_first_of("\n\r\x1b") != std::string::npos) {
        std::abort();
      }
      break;
  }
  if (!sameRecord(line, parseCommandLine(argv))) std::abort();
  return 0;
}
