// The command line of the program's command form, read into a plain record.
// Pure: the same arguments give the same record, and nothing is written.
//
//   sorvane encrypt [OPTION]... INPUT OUTPUT
//   sorvane decrypt [OPTION]... INPUT OUTPUT
//   sorvane encrypt|decrypt [OPTION]... --in-place FILE...   the batch form
//   sorvane rekey [OPTION]... FILE.sev...                    a new password, in place
//   sorvane --help | --version
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

enum class CommandKind {
  Encrypt,
  Decrypt,
  Rekey,       // always the batch form
  Help,        // usage on standard output, status 0
  Version,     // the version line on standard output, status 0
  UsageError,  // `usageError` on standard error, then the hint; status 2
};

// Where the password comes from when no terminal is to be asked.
enum class PasswordOrigin { Terminal, File, Descriptor };

struct CommandLine {
  CommandKind kind = CommandKind::UsageError;
  std::string input{};   // "-": standard input
  std::string output{};  // "-": standard output
  PasswordOrigin passwordOrigin = PasswordOrigin::Terminal;
  std::string passwordFile{};   // with PasswordOrigin::File
  int passwordDescriptor = -1;  // with PasswordOrigin::Descriptor
  bool force = false;           // replace an existing output
  bool anyHeader = false;       // decrypt an input whose first 6 bytes are not the header
  bool quiet = false;           // no progress display
  // The batch form: with --in-place (always for rekey), `files` in place of
  // INPUT and OUTPUT.
  bool inPlace = false;
  bool recursive = false;            // a directory operand: every regular file below it
  bool keep = false;                 // each input stays beside its output
  std::string suffix = ".sev";       // added and taken away; never empty
  unsigned jobs = 0;                 // files worked on at once; 0: the CPUs the run may use
  std::vector<std::string> files{};  // the batch's operands, in order
  PasswordOrigin newPasswordOrigin = PasswordOrigin::Terminal;  // rekey's new password
  std::string newPasswordFile{};
  int newPasswordDescriptor = -1;
  std::string usageError{};  // one line, without the program's name or a line end
};

// The standard streams' operand.
inline constexpr std::string_view STANDARD_STREAM = "-";

// Reads `arguments` (argv without the program's name): options anywhere
// among the operands, up to a "--" after which all are operands. The first
// of --help, --version and a usage error decides, in the order given.
CommandLine parseCommandLine(std::span<const char* const> arguments);

// The line after a usage error, and the whole of --help's and --version's
// output.
inline constexpr std::string_view USAGE_HINT = "Try 'sorvane --help'.\n";
std::string_view usageText();
std::string_view versionText();

}  // namespace sorvane
