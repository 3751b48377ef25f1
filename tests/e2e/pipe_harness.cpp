/*
 * Starts a child program with its standard streams on pipes and collects what it writes, in two
 * ways. One function carries a whole run from fork to exit status inside a single poll loop, while
 * a class holds the pipes open so that its caller decides when to send, read and wait. Both put
 * the child in its own session and read through the same non-blocking helper. That helper sets a
 * descriptor to -1 once it has closed it, and the loops take -1 to mean that stream is finished.
 */
#include "e2e/pipe_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace sorvane::e2e {

namespace {

using Clock = std::chrono::steady_clock;

void setNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Reads what is there, or `most` bytes of it; false once the other end is
// closed (the fd is closed then).
bool readAvailable(int& fd, std::string& into,
                   std::size_t most = std::numeric_limits<std::size_t>::max()) {
  char buffer[8192];
  for (std::size_t taken = 0; taken < most;) {
    // The size shrinks as the limit nears: with `most` at 10000, a full pipe gives 8192 bytes,
    // then 1808.
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, most - taken));
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      taken += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && (errno == EINTR)) continue;
    // The pipe is empty but a writer still holds it. This return relies on the descriptor being
    // non-blocking; otherwise read would wait here.
    if (got < 0 && errno == EAGAIN) return true;
    close(fd);
    fd = -1;
    return false;
  }
  // The limit was reached; what remains stays in the pipe for the next call.
  return true;
}

// The most one look at an open pipe takes in: a test that keeps only the end
// of a long transcript never holds all of it.
constexpr std::size_t RECEIVE_LIMIT = std::size_t{1} << 20;

}  // namespace

std::string PipeRun::describe() const {
  return status.describe() + (timedOut ? " (killed at the deadline)" : "") +
         "\nstandard output: " + escapeBytes(output) + "\nstandard error: " + escapeBytes(errors);
}

PipeRun runWithPipes(const PipeOptions& options) {
  // Writing to a program that has ended must give EPIPE, not end the tests.
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<TempDirectory> ownDirectory;
  std::filesystem::path directory = options.workingDirectory;
  if (directory.empty()) {
    ownDirectory = std::make_unique<TempDirectory>();
    directory = ownDirectory->path;
  }
  // Apart from the working directory, so an input file never appears among the files the program
  // sees there.
  TempDirectory inputDirectory;

  int inputEnds[2] = {-1, -1};
  int outputEnds[2] = {-1, -1};
  int errorEnds[2] = {-1, -1};
  int inputFile = -1;
  // Close-on-exec matters here: a program that inherited the write end of its own input pipe would
  // never read end of file.
  if (options.inputKind == InputKind::Pipe && pipe2(inputEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (options.inputKind == InputKind::File) {
    const std::filesystem::path path = inputDirectory.path / "input";
    writeFileBytes(path, options.input);
    inputFile = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (options.inputKind == InputKind::DevNull) inputFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (pipe2(outputEnds, O_CLOEXEC) != 0 || pipe2(errorEnds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::vector<std::string> environment =
      programEnvironment(directory, options.extraEnvironment);
  int descriptorThree[2] = {-1, -1};
  if (options.descriptorThree) {
    // Small enough for the pipe to hold it all before the program reads.
    if (pipe2(descriptorThree, O_CLOEXEC) != 0 ||
        write(descriptorThree[1], options.descriptorThree->data(),
              options.descriptorThree->size()) !=
            static_cast<ssize_t>(options.descriptorThree->size())) {
      throw std::runtime_error("pipe for descriptor 3 failed");
    }
    // With the write end gone, the program reads these bytes and then end of file.
    close(descriptorThree[1]);
  }

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    const int input = options.inputKind == InputKind::Pipe ? inputEnds[0] : inputFile;
    if (dup2(input, STDIN_FILENO) < 0 || dup2(outputEnds[1], STDOUT_FILENO) < 0 ||
        dup2(errorEnds[1], STDERR_FILENO) < 0) {
      // _exit leaves out the exit handlers and buffered output that the child copied from the test
      // process.
      _exit(127);
    }
    if (descriptorThree[0] == 3) fcntl(3, F_SETFD, 0);  // dup2 onto itself keeps close-on-exec
    // Done after the standard streams, because dup2 closes whatever was at 3. If inputEnds[0] is
    // 3, an earlier dup2 would have replaced the input pipe before it reached descriptor 0.
    if (descriptorThree[0] >= 0 && descriptorThree[0] != 3 && dup2(descriptorThree[0], 3) < 0) {
      _exit(127);
    }
    execProgram(options.program, directory, environment, options.arguments,
                descriptorThree[0] >= 0 ? 4 : 3);
  }

  // The parent must drop the child's ends: while it held a write end itself, the output pipes
  // would never report end of file.
  for (const int fd : {inputEnds[0], outputEnds[1], errorEnds[1], inputFile, descriptorThree[0]}) {
    if (fd >= 0) close(fd);
  }
  int toProgram = inputEnds[1];
  int fromOutput = outputEnds[0];
  int fromErrors = errorEnds[0];
  int processHandle = openProcessHandle(pid);
  for (const int fd : {toProgram, fromOutput, fromErrors}) {
    if (fd >= 0) setNonBlocking(fd);
  }

  PipeRun run;
  std::string_view unsent = options.input;
  if (toProgram >= 0 && unsent.empty()) {
    close(toProgram);
    toProgram = -1;
  }
  bool ended = false;
  int waitStatus = 0;
  const auto end = Clock::now() + options.deadline;
  // Exit alone does not end the loop, since bytes can still lie in the pipes; both must reach end
  // of file too.
  while (!ended || fromOutput >= 0 || fromErrors >= 0) {
    pollfd fds[4];
    nfds_t count = 0;
    if (toProgram >= 0) fds[count++] = pollfd{toProgram, POLLOUT, 0};
    if (fromOutput >= 0) fds[count++] = pollfd{fromOutput, POLLIN, 0};
    if (fromErrors >= 0) fds[count++] = pollfd{fromErrors, POLLIN, 0};
    if (processHandle >= 0) fds[count++] = pollfd{processHandle, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // The cast drops fractions, so 0.9 ms left counts as 0 and the run is out of time.
    if (left.count() <= 0) {
      // Out of time: kill it; its pipes then close.
      if (!ended) {
        kill(pid, SIGKILL);
        run.timedOut = true;
      }
      // For a program reaped earlier this call fails and leaves the status already stored.
      waitpid(pid, &waitStatus, 0);
      ended = true;
      if (fromOutput >= 0) readAvailable(fromOutput, run.output);
      if (fromErrors >= 0) readAvailable(fromErrors, run.errors);
      break;
    }
    // The result is not needed: poll only sleeps, and each non-blocking descriptor is then tried
    // in turn.
    poll(fds, count, static_cast<int>(left.count()));

    if (toProgram >= 0) {
      const ssize_t written = write(toProgram, unsent.data(), unsent.size());
      if (written > 0) unsent.remove_prefix(static_cast<std::size_t>(written));
      // A full pipe takes part of the input: of 100000 bytes it may accept 65536, leaving 34464
      // for later rounds. A program that no longer reads gives EPIPE, and the rest is dropped.
      if (unsent.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
        close(toProgram);
        toProgram = -1;
      }
    }
    if (fromOutput >= 0) readAvailable(fromOutput, run.output);
    if (fromErrors >= 0) readAvailable(fromErrors, run.errors);
    if (!ended && waitpid(pid, &waitStatus, WNOHANG) == pid) {
      ended = true;
      close(processHandle);
      processHandle = -1;
    }
  }
  for (const int fd : {toProgram, fromOutput, fromErrors, processHandle}) {
    if (fd >= 0) close(fd);
  }
  run.status = ExitStatus::fromWaitStatus(waitStatus);
  return run;
}

OpenPipes::OpenPipes(const std::filesystem::path& directory,
                     const std::vector<std::string>& arguments) {
  // Writing to a program that has ended must give EPIPE, not end the tests.
  signal(SIGPIPE, SIG_IGN);
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  const std::vector<std::string> environment = programEnvironment(directory, {});
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0) _exit(127);
    execProgram(PROGRAM_PATH, directory, environment, arguments);
  }
  close(input[0]);
  close(output[1]);
  toProgram_ = input[1];
  fromProgram_ = output[0];
  // Only the reading end; toProgram_ stays blocking, so send waits for room instead of failing
  // with EAGAIN.
  setNonBlocking(fromProgram_);
}

OpenPipes::~OpenPipes() {
  for (const int fd : {toProgram_, fromProgram_}) {
    if (fd >= 0) close(fd);
  }
  // After waitForExit has reaped the child its pid may belong to another process, so it must not
  // be signalled.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string OpenPipes::takeOutput() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

// Loops over partial writes. Output is not read meanwhile, so long exchanges need receive calls in
// between.
bool OpenPipes::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(toProgram_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void OpenPipes::closeInput() {
  if (toProgram_ >= 0) close(toProgram_);
  toProgram_ = -1;
}

bool OpenPipes::receive(std::chrono::milliseconds wait) {
  if (fromProgram_ < 0) return false;
  pollfd ready{fromProgram_, POLLIN, 0};
  // A negative timeout would make poll wait without end, so -5 ms becomes 0.
  poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
  return readAvailable(fromProgram_, output_, RECEIVE_LIMIT);
}

// Reading goes on while waiting, so a program with much to write is not held up by a full pipe.
// The loop ends when receive meets end of file and fromProgram_ becomes -1.
std::optional<ExitStatus> OpenPipes::waitForExit(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  bool killed = false;
  while (fromProgram_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      killed = true;
      break;
    }
    receive(left);
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  ended_ = true;
  if (killed) return std::nullopt;
  return ExitStatus::fromWaitStatus(status);
}

}  // namespace sorvane::e2e
