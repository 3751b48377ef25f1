#include "cli/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "batch/batch_plan.h"
#include "cli/arguments.h"
#include "cli/batch_command.h"
#include "cli/command_signals.h"
#include "cli/password_source.h"
#include "cli/progress_meter.h"
#include "cli/progress_text.h"
#include "ending/end_sequence.h"
#include "engine/engine.h"
#include "files/file_access.h"
#include "io/write_all.h"
#include "password/terminal_password.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

constexpr std::string_view STANDARD_INPUT_NAME = "standard input";
constexpr std::string_view STANDARD_OUTPUT_NAME = "standard output";

// How OUTPUT is written.
enum class OutputWay {
  Stream,   // standard output
  InPlace,  // an existing file that is no plain file (a device, a FIFO), with --force
  Replace,  // a new file, put in OUTPUT's place once complete
};

// The one command run of the process. Its files and secrets are here, not
// on the stack, so that the end sequence finds them on every way out: the
// run's own failures, and the signals that end it from any step.
struct CommandRun {
  std::string inputName;
  std::string outputName;
  ByteFile input;
  ByteFile output;
  OutputWay way = OutputWay::Replace;
  std::string placed;       // where the new file goes: OUTPUT, or the file its link names
  std::string temporary;    // the new file's name beside `placed` while it has one
  bool unnamed = false;     // the new file has no name yet: nothing stays of it on any end
  bool replacing = false;   // `placed` exists and the new file takes its place
  struct stat replaced {};  // the file replaced, whose owner and mode the new one takes
  PasswordBuffer password;
  PasswordBuffer scratch;  // the password typed a second time
  ProgressMeter meter;
  bool metered = false;  // the meter is shown
};
CommandRun theRun;

void wipeRunSecrets(CommandRun& run) {
  wipePassword(run.password);
  wipePassword(run.scratch);
}

// Takes away what the run wrote of OUTPUT: the new file, which goes with
// its descriptor where it has no name. An OUTPUT written in place, or
// standard output, keeps what reached it. 0, or the errno of a removal that
// failed (the name is then in `left`).
int abandonOutput(CommandRun& run, std::string* left = nullptr) {
  closeByteFile(run.output);
  int error = 0;
  if (!run.temporary.empty()) error = removeFile(run.temporary);
  if (error == ENOENT) error = 0;
  if (error != 0 && left != nullptr) *left = run.temporary;
  run.temporary.clear();
  return error;
}

// The end actions of the command form: whichever way the program ends, the
// secrets are wiped, no output is left behind, and the terminal's echo and
// a progress line cut short are given back.
void closeRunFiles() {
  wipeRunSecrets(theRun);
  abandonOutput(theRun);
  closeByteFile(theRun.input);
}
void releaseRunTerminal(int) {
  giveTerminalEchoBack();
  breakProgressLine(theRun.meter);
}

// The run fails: "sorvane: NAME: reason" after everything is taken back.
int failRun(CommandRun& run, std::string_view name, std::string_view reason) {
  endOnArrivedSignal();
  breakProgressLine(run.meter);
  wipeRunSecrets(run);
  std::string left;
  const int leftError = abandonOutput(run, &left);
  closeByteFile(run.input);
  if (leftError == 0) {
    reportFailure(name, reason);
  } else {
    reportFailure(name, std::string(reason) + "; " + left +
                            " could not be removed: " + std::strerror(leftError));
  }
  return EXIT_AFTER_FAILURE;
}

int failWithError(CommandRun& run, std::string_view name, int errorNumber) {
  return failRun(run, name, std::strerror(errorNumber));
}

// A failure of OUTPUT's: one that is there already is left to --force.
int failOnOutput(CommandRun& run, int errorNumber) {
  if (errorNumber == EEXIST) return failRun(run, run.outputName, EXISTING_OUTPUT_REASON);
  return failWithError(run, run.outputName, errorNumber);
}

bool sameFile(const struct stat& info, const ByteFile& file) {
  return info.st_dev == file.device && info.st_ino == file.inode;
}

bool isPlainFile(const ByteFile& file) {
  return S_ISREG(file.mode);
}

// A name for the new file beside `output`: hidden, in its directory, and
// unlikely to be there already (creating it exclusively settles the rest).
std::string temporaryName(std::string_view output, unsigned attempt) {
  const std::size_t slash = output.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view{} : output.substr(0, slash + 1);
  const std::string_view base = slash == std::string_view::npos ? output : output.substr(slash + 1);
  const auto clock =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t mix =
      (clock ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ attempt) * 0x9E3779B97F4A7C15ULL;
  char suffix[20];
  std::snprintf(suffix, sizeof suffix, ".%012llx",
                static_cast<unsigned long long>(mix >> 16 & 0xFFFFFFFFFFFFULL));
  // Short enough, with the suffix, for any file system's longest name.
  std::string name(directory);
  name += '.';
  name += base.substr(0, 200);
  name += suffix;
  return name;
}

// Whether `descriptor` is a standard stream that was closed at start: the
// program holds it open on /dev/null only so that no file of its own takes
// its number, so it is refused by its number and by its names, as "-" is.
bool closedAtStart(int descriptor, const StandardStreams& streams) {
  return (descriptor == STDIN_FILENO && streams.inputClosed) ||
         (descriptor == STDOUT_FILENO && streams.outputClosed);
}

// Whether `name` (/dev/stdin, /dev/stdout, /dev/fd/N, /proc/self/fd/N)
// names such a stream.
bool namesClosedStream(std::string_view name, const StandardStreams& streams) {
  return closedAtStart(name == "/dev/stdout" ? STDOUT_FILENO : descriptorOfName(name), streams);
}

// Opens INPUT by name. A name that stands for a descriptor already open on
// a plain file (/dev/stdin) reads it from where it stands, as "-" does.
int openNamedInput(const std::string& name, ByteFile& file) {
  if (const int descriptor = descriptorOfName(name); descriptor >= 0) {
    ByteFile adopted;
    if (adoptStream(descriptor, FileDirection::Input, name, adopted) == 0 &&
        S_ISREG(adopted.mode)) {
      file = adopted;
      return 0;
    }
  }
  return openWholeInput(name, file);
}

// Decides how OUTPUT is written and refuses what must not be written, before
// anything is created: an existing OUTPUT without --force, the input itself
// under any name, and a terminal for encrypted bytes.
int prepareOutput(CommandRun& run, const CommandLine& line, bool encrypting,
                  const StandardStreams& streams) {
  const bool inputPlain = isPlainFile(run.input);
  if (line.output == STANDARD_STREAM) {
    run.outputName = STANDARD_OUTPUT_NAME;
    run.way = OutputWay::Stream;
    if (streams.outputClosed) return failWithError(run, run.outputName, EBADF);
    if (const int error =
            adoptStream(STDOUT_FILENO, FileDirection::Output, run.outputName, run.output);
        error != 0) {
      return failWithError(run, run.outputName, error);
    }
  } else {
    run.outputName = line.output;
    run.placed = line.output;
    if (namesClosedStream(line.output, streams)) {
      return failWithError(run, run.outputName, EBADF);
    }
    struct stat entry {};
    const int missing = fileSystem().pathStatus(line.output.c_str(), false, entry);
    if (missing == ENOENT) {
      run.way = OutputWay::Replace;
      return EXIT_ORDERLY;
    }
    if (missing != 0) return failWithError(run, run.outputName, missing);
    struct stat target {};
    const bool leads = fileSystem().pathStatus(line.output.c_str(), true, target) == 0;
    if (inputPlain && leads && sameFile(target, run.input)) {
      return failRun(run, run.outputName, "the same file as the input");
    }
    if (!line.force) return failOnOutput(run, EEXIST);
    if (leads && S_ISDIR(target.st_mode)) return failWithError(run, run.outputName, EISDIR);
    // A plain file is replaced by the new file; where a link names it, in
    // its own directory, the link kept. A link that leads nowhere, or one
    // that another user planted in a shared directory, is refused.
    if (S_ISLNK(entry.st_mode)) {
      if (const int error = resolveOutputLink(line.output, run.placed); error != 0) {
        return failWithError(run, run.outputName, error);
      }
    }
    if (S_ISREG(target.st_mode)) {
      run.way = OutputWay::Replace;
      run.replacing = true;
      run.replaced = target;
      return EXIT_ORDERLY;
    }
    run.way = OutputWay::InPlace;
    int handle = -1;
    OutputOpening opening = OutputOpening::Opened;
    if (const int error =
            openExistingOutput(line.output, O_WRONLY | O_NOCTTY | O_CLOEXEC, handle, opening);
        error != 0) {
      return failWithError(run, run.outputName, error);
    }
    if (const int error = adoptStream(handle, FileDirection::Output, run.outputName, run.output);
        error != 0) {
      ByteFile opened;
      opened.handle = handle;
      closeByteFile(opened);
      return failWithError(run, run.outputName, error);
    }
  }
  if (inputPlain && isPlainFile(run.output) && run.output.device == run.input.device &&
      run.output.inode == run.input.inode) {
    return failRun(run, run.outputName, "the same file as the input");
  }
  if (encrypting && isTerminalFile(run.output)) {
    return failRun(run, run.outputName,
                   "a terminal takes no encrypted bytes; redirect standard output or name an "
                   "OUTPUT");
  }
  return EXIT_ORDERLY;
}

// Creates the new file beside `placed`, exclusively under a fresh name.
int createNamed(CommandRun& run, mode_t mode) {
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    const std::string name = temporaryName(run.placed, attempt);
    error = createExclusive(name, mode, run.output);
    if (error == 0) run.temporary = name;
  }
  return error;
}

// Gives the complete unnamed file a fresh name beside `placed`, from which
// it replaces the file there.
int nameBeside(CommandRun& run) {
  int error = EEXIST;
  for (unsigned attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    const std::string name = temporaryName(run.placed, attempt);
    error = nameUnnamed(run.output, name);
    if (error == 0) run.temporary = name;
  }
  return error;
}

// Creates the new file in the directory of `placed`: without a name where
// the file system allows it, else under a hidden name beside it. A new
// OUTPUT gets the input's permission bits (a plain file's; a stream's are
// those of a new file) less the umask; a replaced one keeps its own, and
// its owner and group as far as the user may give them.
int createOutput(CommandRun& run) {
  if (run.way != OutputWay::Replace) return 0;
  const mode_t mode = run.replacing            ? S_IRUSR | S_IWUSR
                      : isPlainFile(run.input) ? run.input.mode & PERMISSION_BITS
                                               : NEW_FILE_MODE;
  int error = createUnnamed(holdingDirectory(run.placed), mode, run.output);
  run.unnamed = error == 0;
  if (unnamedRefused(error)) error = createNamed(run, mode);
  if (error == 0 && run.replacing) error = takeOverOwnerAndMode(run.output, run.replaced);
  return error;
}

// The output complete, closed and put in place. A new OUTPUT never takes
// the place of a file that came there while the run worked (EEXIST): the
// unnamed file is named OUTPUT, which the system refuses where a name
// stands, or the named one moved there the same way. Where it replaces a
// file, its bytes reach the medium first, so that a crash after the rename
// cannot leave an OUTPUT that is neither the old file nor the new one, and
// the directory after it, before the run reports success; a new name needs
// no such wait (a crash before the system wrote it out loses only what was
// never there).
int completeOutput(CommandRun& run) {
  if (run.replacing) {
    showProgressFlushing(run.meter);
    if (const int error = syncFile(run.output); error != 0) return error;
  }
  const bool replace = run.way == OutputWay::Replace;
  if (replace) endOnArrivedSignal();
  if (replace && run.unnamed) {
    if (const int error = run.replacing ? nameBeside(run) : nameUnnamed(run.output, run.placed);
        error != 0) {
      return error;
    }
    if (!run.replacing) run.temporary = run.placed;  // taken back should the close fail
  }
  if (const int error = closeByteFile(run.output); error != 0) return error;
  if (!replace) return 0;
  int error = 0;
  if (run.replacing) {
    error = renameFile(run.temporary, run.placed);
  } else if (!run.unnamed) {
    error = renameWithoutReplacing(run.temporary, run.placed);
  }
  if (error != 0) return error;
  run.temporary.clear();
  const int synced = run.replacing ? syncDirectoryOf(run.placed) : 0;
  // A signal during the rename ends the run all the same, the complete
  // OUTPUT left in place.
  endOnArrivedSignal();
  return synced;
}

void startMeter(void* context, const JobOutcome& sofar) {
  auto& run = *static_cast<CommandRun*>(context);
  run.meter = startProgressMeter(run.metered, sofar.total, run.output.handle);
}

bool afterBlock(void* context, std::int64_t done, std::int64_t) {
  updateProgressMeter(static_cast<CommandRun*>(context)->meter, done);
  return arrivedSignal() == 0;
}

// A job the engine ended with a failure, told as the command form tells it.
int failJob(CommandRun& run, const JobOutcome& outcome) {
  switch (outcome.end) {
    case JobEnd::Done:
    case JobEnd::Stopped:
      break;
    case JobEnd::WriteFailed:
      return failWithError(run, run.outputName, outcome.error);
    case JobEnd::ReadFailed:
      return failWithError(run, run.inputName, outcome.error);
    case JobEnd::NotEncrypted:
      return failRun(run, run.inputName, NOT_ENCRYPTED_TEXT);
    case JobEnd::InputShrank:
    case JobEnd::InputGrew:
      return failRun(run, run.inputName, CHANGED_INPUT_TEXT);
  }
  return EXIT_ORDERLY;
}

// The password from where the command line says, kept (a live secret) until
// the engine has made the key of it.
int takePassword(CommandRun& run, const CommandLine& line) {
  const bool encrypting = line.kind == CommandKind::Encrypt;
  const PasswordOutcome password = obtainPassword(line, encrypting, run.password, run.scratch);
  endOnArrivedSignal();
  if (!password.obtained) return failRun(run, password.name, password.reason);
  return EXIT_ORDERLY;
}

// The job from the input's opening to the output's rename.
int runJob(CommandRun& run, const CommandLine& line, const StandardStreams& streams) {
  const bool encrypting = line.kind == CommandKind::Encrypt;
  installCommandSignals();
  EndActions actions;
  actions.closeFiles = closeRunFiles;
  actions.releaseConsole = releaseRunTerminal;
  setEndActions(actions);

  // A password from a file or a descriptor is read first: the descriptor
  // may be standard input, whose first line it is, before INPUT "-" reads
  // the rest. The terminal is asked only once nothing stands in the way.
  const bool typed = line.passwordOrigin == PasswordOrigin::Terminal;
  if (line.passwordOrigin == PasswordOrigin::Descriptor &&
      closedAtStart(line.passwordDescriptor, streams)) {
    return failWithError(run, "descriptor " + std::to_string(line.passwordDescriptor), EBADF);
  }
  if (line.passwordOrigin == PasswordOrigin::File &&
      namesClosedStream(line.passwordFile, streams)) {
    return failWithError(run, line.passwordFile, EBADF);
  }
  if (!typed) {
    if (const int status = takePassword(run, line); status != EXIT_ORDERLY) {
      return status;
    }
  }

  int error = 0;
  if (line.input == STANDARD_STREAM && streams.inputClosed) {
    return failWithError(run, STANDARD_INPUT_NAME, EBADF);
  }
  if (namesClosedStream(line.input, streams)) return failWithError(run, line.input, EBADF);
  if (line.input == STANDARD_STREAM) {
    run.inputName = STANDARD_INPUT_NAME;
    error = adoptStream(STDIN_FILENO, FileDirection::Input, run.inputName, run.input);
  } else {
    run.inputName = line.input;
    error = openNamedInput(line.input, run.input);
  }
  if (error != 0) return failWithError(run, run.inputName, error);
  // Read to its end whatever it is: a plain file's length is what it holds
  // from where it is read; anything else is read as a stream.
  std::int64_t length = 0;
  if (error = queryRemaining(run.input, length); error != 0) {
    return failWithError(run, run.inputName, error);
  }
  if (const int status = prepareOutput(run, line, encrypting, streams); status != EXIT_ORDERLY) {
    return status;
  }
  // The header of the input to decrypt is read and checked before a password
  // is asked for: one without the magic (or shorter than the header) is
  // refused unless any header is to do.
  JobSpec jobSpec{.input = &run.input,
                  .output = &run.output,
                  .length = length,
                  .password = {},
                  .headerRule = line.anyHeader ? HeaderRule::AnyHeader : HeaderRule::RequireMagic,
                  .headerRead = !encrypting,
                  .refuseGrownInput = true};
  if (!encrypting) {
    if (const int status = failJob(run, readJobHeader(jobSpec)); status != EXIT_ORDERLY) {
      return status;
    }
  }
  endOnArrivedSignal();
  if (typed) {
    if (const int status = takePassword(run, line); status != EXIT_ORDERLY) {
      return status;
    }
  }

  if (error = createOutput(run); error != 0) return failOnOutput(run, error);
  jobSpec.password = std::string_view(run.password.bytes.data(), run.password.length);
  run.metered = !line.quiet;
  const JobWatch watch{startMeter, afterBlock, &run};
  const JobOutcome moved = encrypting ? encryptFile(jobSpec, watch) : decryptFile(jobSpec, watch);
  wipePassword(run.password);
  endOnArrivedSignal();
  if (const int status = failJob(run, moved); status != EXIT_ORDERLY) return status;
  if (error = completeOutput(run); error != 0) return failOnOutput(run, error);
  finishProgressMeter(run.meter, moved.done);
  closeByteFile(run.input);
  return EXIT_ORDERLY;
}

// Help and version on standard output; a write that fails is a failure, and
// so is a standard output that was closed at start.
int writeStandardOutput(std::string_view text, const StandardStreams& streams) {
  if (streams.outputClosed) {
    reportSystemFailure(STANDARD_OUTPUT_NAME, EBADF);
    return EXIT_AFTER_FAILURE;
  }
  if (const WriteOutcome outcome = writeAll(STDOUT_FILENO, text); outcome.written < text.size()) {
    reportSystemFailure(STANDARD_OUTPUT_NAME, outcome.error != 0 ? outcome.error : ENOSPC);
    return EXIT_AFTER_FAILURE;
  }
  return EXIT_ORDERLY;
}

}  // namespace

int runCommandLine(std::span<const char* const> arguments, const StandardStreams& streams) {
  const CommandLine line = parseCommandLine(arguments);
  switch (line.kind) {
    case CommandKind::Help:
      return writeStandardOutput(usageText(), streams);
    case CommandKind::Version:
      return writeStandardOutput(versionText(), streams);
    case CommandKind::UsageError:
      writeStandardError(std::string(PROGRAM_PREFIX) + line.usageError + "\n" +
                         std::string(USAGE_HINT));
      return EXIT_USAGE;
    case CommandKind::Encrypt:
    case CommandKind::Decrypt:
    case CommandKind::Rekey:
      break;
  }
  if (line.inPlace) return runBatchCommand(line);
  // The run's secrets are in the one list of live secrets that every ending
  // wipes, as the menu job's are; they stay in place for the whole run.
  registerSecret(&theRun.password, sizeof theRun.password);
  registerSecret(&theRun.scratch, sizeof theRun.scratch);
  const int status = runJob(theRun, line, streams);
  // A signal from here on comes after the run's end: held back, it is not
  // acted on. One that came before ends the program by that signal.
  holdCommandSignals();
  endOnArrivedSignal();
  wipeRunSecrets(theRun);
  wipeStackBelowCaller();
  return status;
}

void endCommandOutOfMemory() {
  static constexpr std::string_view MESSAGE = "sorvane: Out of memory\n";
  writeStandardError(MESSAGE);
  endWithStatus(EXIT_AFTER_FAILURE);
}

}  // namespace sorvane
