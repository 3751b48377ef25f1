#include "cli/arguments.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "ending/shown_name.h"

namespace sorvane {
namespace {

constexpr int PASSWORD_FD_OPTION = 256;  // long options without a short form
constexpr int ANY_HEADER_OPTION = 257;
constexpr int NEW_PASSWORD_FILE_OPTION = 258;
constexpr int NEW_PASSWORD_FD_OPTION = 259;

// "-" first: operands are handed over in their place among the options, so
// that the command word is known to be the first of them whatever the
// environment asks of option order. ":" next: a missing argument is told
// apart from an unknown option.
constexpr const char* SHORT_OPTIONS = "-:hVp:fqirkS:j:";
constexpr option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"password-file", required_argument, nullptr, 'p'},
    {"password-fd", required_argument, nullptr, PASSWORD_FD_OPTION},
    {"force", no_argument, nullptr, 'f'},
    {"any-header", no_argument, nullptr, ANY_HEADER_OPTION},
    {"quiet", no_argument, nullptr, 'q'},
    {"in-place", no_argument, nullptr, 'i'},
    {"recursive", no_argument, nullptr, 'r'},
    {"keep", no_argument, nullptr, 'k'},
    {"suffix", required_argument, nullptr, 'S'},
    {"jobs", required_argument, nullptr, 'j'},
    {"new-password-file", required_argument, nullptr, NEW_PASSWORD_FILE_OPTION},
    {"new-password-fd", required_argument, nullptr, NEW_PASSWORD_FD_OPTION},
    {nullptr, 0, nullptr, 0},
};

// How the option that getopt_long has just refused was written, from the
// argument it was in: the long form as typed (up to an "="), or the short
// letter ("-" alone for a "-" among short options, as in "-f-").
std::string refusedOption(std::string_view argument, int letter) {
  if (argument.starts_with("--")) return std::string(argument.substr(0, argument.find('=')));
  if (letter == 0) return std::string(argument);
  if (letter == '-') return "-";
  return std::string{'-', static_cast<char>(letter)};
}

// The long options that `name` abbreviates, as " '--a' '--b'", when it is
// not one of them in full and abbreviates more than one; else empty.
std::string ambiguousCandidates(std::string_view name) {
  std::string candidates;
  int count = 0;
  for (const option& known : LONG_OPTIONS) {
    if (known.name == nullptr) break;
    const std::string_view full = known.name;
    if (full == name) return {};
    if (!full.starts_with(name)) continue;
    candidates += " '--" + std::string(full) + "'";
    ++count;
  }
  return count > 1 ? candidates : std::string{};
}

// An argument in a usage error, between quotes and escaped as every name
// the program did not choose.
std::string quoted(std::string_view argument) {
  return "'" + (argument.empty() ? std::string{} : shownName(argument)) + "'";
}

CommandLine usageError(std::string message) {
  CommandLine refused;
  refused.kind = CommandKind::UsageError;
  refused.usageError = std::move(message);
  return refused;
}

// A descriptor number: decimal digits only, within an int.
bool parseDescriptor(std::string_view text, int& descriptor) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
  return error == std::errc{} && end == text.data() + text.size() && text[0] != '-' &&
         text[0] != '+';
}

// A number of jobs: decimal digits only, at least 1.
bool parseJobs(std::string_view text, unsigned& jobs) {
  if (text.empty() || text[0] == '+' || text[0] == '-') return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  return error == std::errc{} && end == text.data() + text.size() && jobs > 0;
}

// The operands of the batch form: FILE..., each a name of the system's.
CommandLine withFiles(CommandLine line, const std::vector<std::string_view>& operands) {
  if (operands.size() < 2) return usageError("missing FILE");
  for (std::size_t i = 1; i < operands.size(); ++i) {
    if (operands[i] == STANDARD_STREAM) {
      return usageError("'-' cannot be changed in place; name the file");
    }
    line.files.emplace_back(operands[i]);
  }
  return line;
}

// The operands in order: the command word, INPUT, OUTPUT (or FILE...).
CommandLine withOperands(CommandLine line, const std::vector<std::string_view>& operands,
                         bool batchOptionGiven) {
  if (operands.empty()) return usageError("missing command: encrypt or decrypt");
  if (operands[0] == "encrypt") {
    line.kind = CommandKind::Encrypt;
  } else if (operands[0] == "decrypt") {
    line.kind = CommandKind::Decrypt;
  } else if (operands[0] == "rekey") {
    line.kind = CommandKind::Rekey;
    line.inPlace = true;
  } else {
    return usageError("unknown command " + quoted(operands[0]));
  }
  const bool newPassword = line.newPasswordOrigin != PasswordOrigin::Terminal;
  if (newPassword && line.kind != CommandKind::Rekey) {
    return usageError("--new-password-file and --new-password-fd are for rekey");
  }
  if (line.inPlace) return withFiles(std::move(line), operands);
  if (batchOptionGiven) {
    return usageError("-r, -k, -S and -j need --in-place");
  }
  if (operands.size() < 2) return usageError("missing INPUT and OUTPUT");
  if (operands.size() < 3) return usageError("missing OUTPUT");
  if (operands.size() > 3) return usageError("extra operand " + quoted(operands[3]));
  line.input = operands[1];
  line.output = operands[2];
  return line;
}

}  // namespace

CommandLine parseCommandLine(std::span<const char* const> arguments) {
  // getopt_long wants argv as main has it, the program's name first; it
  // does not reorder arguments in the order kept by "-".
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("sorvane"));
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  const int count = static_cast<int>(argv.size() - 1);

  CommandLine line;
  std::vector<std::string_view> operands;
  bool fileGiven = false;
  bool descriptorGiven = false;
  bool newFileGiven = false;
  bool newDescriptorGiven = false;
  bool batchOptionGiven = false;  // -r, -k, -S or -j
  optind = 0;                     // a fresh scan, whatever a scan before left behind
  opterr = 0;                     // the messages are this program's own
  for (;;) {
    // The argument this call looks at: the next one, or the one whose
    // cluster of short options it goes on with.
    const int looked = std::max(optind, 1);
    const int letter = getopt_long(count, argv.data(), SHORT_OPTIONS, LONG_OPTIONS, nullptr);
    if (letter == -1) break;
    const std::string_view current = argv[static_cast<std::size_t>(looked)];
    switch (letter) {
      case 1:
        operands.emplace_back(optarg);
        break;
      case 'h':
        line.kind = CommandKind::Help;
        return line;
      case 'V':
        line.kind = CommandKind::Version;
        return line;
      case 'p':
        line.passwordOrigin = PasswordOrigin::File;
        line.passwordFile = optarg;
        fileGiven = true;
        break;
      case PASSWORD_FD_OPTION:
        if (!parseDescriptor(optarg, line.passwordDescriptor)) {
          return usageError("invalid descriptor " + quoted(optarg));
        }
        line.passwordOrigin = PasswordOrigin::Descriptor;
        descriptorGiven = true;
        break;
      case 'f':
        line.force = true;
        break;
      case 'q':
        line.quiet = true;
        break;
      case ANY_HEADER_OPTION:
        line.anyHeader = true;
        break;
      case 'i':
        line.inPlace = true;
        break;
      case 'r':
        batchOptionGiven = true;
        line.recursive = true;
        break;
      case 'k':
        batchOptionGiven = true;
        line.keep = true;
        break;
      case 'S':
        batchOptionGiven = true;
        if (*optarg == '\0') return usageError("the suffix cannot be empty");
        line.suffix = optarg;
        break;
      case 'j':
        batchOptionGiven = true;
        if (!parseJobs(optarg, line.jobs))
          return usageError("invalid number of jobs " + quoted(optarg));
        break;
      case NEW_PASSWORD_FILE_OPTION:
        line.newPasswordOrigin = PasswordOrigin::File;
        line.newPasswordFile = optarg;
        newFileGiven = true;
        break;
      case NEW_PASSWORD_FD_OPTION:
        if (!parseDescriptor(optarg, line.newPasswordDescriptor)) {
          return usageError("invalid descriptor " + quoted(optarg));
        }
        line.newPasswordOrigin = PasswordOrigin::Descriptor;
        newDescriptorGiven = true;
        break;
      case ':':
        return usageError("option " + quoted(refusedOption(current, optopt)) +
                          " needs an argument");
      default: {
        const std::string refused = refusedOption(current, optopt);
        const std::string shown = quoted(refused);
        if (current.starts_with("--")) {
          const std::string candidates = ambiguousCandidates(std::string_view(refused).substr(2));
          if (!candidates.empty()) {
            return usageError("option " + shown + " is ambiguous; possibilities:" + candidates);
          }
          // A known long option given "=value" that it does not take: optopt
          // names it; an unknown one leaves optopt 0.
          if (current.find('=') != std::string_view::npos && optopt != 0) {
            return usageError("option " + shown + " takes no argument");
          }
        }
        return usageError("unknown option " + shown);
      }
    }
  }
  for (int rest = optind; rest < count; ++rest) {
    operands.emplace_back(argv[static_cast<std::size_t>(rest)]);
  }
  if (fileGiven && descriptorGiven) {
    return usageError("--password-file and --password-fd exclude each other");
  }
  if (newFileGiven && newDescriptorGiven) {
    return usageError("--new-password-file and --new-password-fd exclude each other");
  }
  return withOperands(std::move(line), operands, batchOptionGiven);
}

std::string_view usageText() {
  return "Usage: sorvane encrypt [OPTION]... INPUT OUTPUT\n"
         "  or:  sorvane decrypt [OPTION]... INPUT OUTPUT\n"
         "  or:  sorvane encrypt [OPTION]... --in-place FILE...\n"
         "  or:  sorvane decrypt [OPTION]... --in-place FILE.sev...\n"
         "  or:  sorvane rekey [OPTION]... FILE.sev...\n"
         "  or:  sorvane            (the menu program)\n"
         "Encrypt INPUT with a password into OUTPUT, or decrypt it back.\n"
         "INPUT or OUTPUT \"-\" is standard input or standard output.\n"
         "With --in-place each FILE becomes FILE.sev, or each FILE.sev becomes FILE;\n"
         "rekey gives each FILE.sev a new password in place.\n"
         "\n"
         "  -p, --password-file FILE  the password is the first line of FILE\n"
         "      --password-fd N       the password is the first line on descriptor N\n"
         "  -f, --force               replace an existing OUTPUT\n"
         "      --any-header          decrypt an INPUT that lacks the \"SEV\" header, its\n"
         "                            first 6 bytes taken as the header\n"
         "  -q, --quiet               no progress display\n"
         "  -i, --in-place            the batch form above (without it, exactly two\n"
         "                            operands)\n"
         "  -r, --recursive           a directory operand: every regular file below it\n"
         "  -k, --keep                keep each input beside its output\n"
         "  -S, --suffix SUF          the suffix added and removed (default .sev)\n"
         "  -j, --jobs N              files worked on at once (default: the processors\n"
         "                            the run may use)\n"
         "      --new-password-file FILE, --new-password-fd N\n"
         "                            rekey's new password\n"
         "  -h, --help                this help, then exit\n"
         "  -V, --version             the version, then exit\n"
         "\n"
         "Without a password option the password is asked on the terminal (twice to\n"
         "encrypt; rekey: the old once, the new twice). Exit status: 0 done, 1 failed\n"
         "or skipped, 2 usage error, 128+N ended by signal N.\n";
}

std::string_view versionText() {
  return "sorvane " SORVANE_VERSION "\n";
}

}  // namespace sorvane
