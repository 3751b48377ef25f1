// Runs the real program with no terminal at all: standard input from given
// bytes (a pipe, a file or /dev/null), standard output and standard error to
// pipes, collected byte for byte.
//
//   PipeRun run = runWithPipes({.input = "3"});  // through a pipe, then closed
//   ASSERT_FALSE(run.timedOut) << run.describe();
//   EXPECT_EQ(run.status, ExitStatus::exitedWith(0));
//   EXPECT_EQ(run.output, expectedBytes);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/process_support.h"

namespace sorvane::e2e {

enum class InputKind {
  Pipe,     // the bytes written into a pipe, then the pipe closed
  File,     // the bytes in a file, opened as standard input
  DevNull,  // /dev/null; the bytes are not used
};

struct PipeOptions {
  std::string input{};
  InputKind inputKind = InputKind::Pipe;
  // Where the program runs; empty: a fresh temporary directory.
  std::filesystem::path workingDirectory{};
  std::vector<std::string> extraEnvironment{};
  // The program is killed when it has not ended by then.
  std::chrono::milliseconds deadline = DEFAULT_DEADLINE;
  std::string program = PROGRAM_PATH;
  // The arguments after the program's name; none: the menu program.
  std::vector<std::string> arguments{};
  // Bytes on a pipe at descriptor 3, which stays open in the program (then
  // closed), as a script hands a password over.
  std::optional<std::string> descriptorThree{};
};

struct PipeRun {
  std::string output{};  // standard output, exactly
  std::string errors{};  // standard error
  ExitStatus status{};
  bool timedOut = false;  // killed at the deadline
  std::string describe() const;
};

// Runs the program to its end in a session of its own (so it has no
// controlling terminal to find) and returns what it wrote.
PipeRun runWithPipes(const PipeOptions& options);

// The program in a session of its own with standard input and output on
// pipes that stay open while the test talks to it, as a program driving it
// would: bytes are sent when the test chooses, and what arrived is read when
// it asks. Standard error is the tests' own.
//
//   OpenPipes program(directory);
//   program.send("1");
//   program.receive(100ms);  // what arrived within 100 ms is in output()
//   program.closeInput();
//   const std::optional<ExitStatus> status = program.waitForExit(DEFAULT_DEADLINE);
class OpenPipes {
 public:
  // With `arguments`, the command form instead of the menu program.
  explicit OpenPipes(const std::filesystem::path& directory,
                     const std::vector<std::string>& arguments = {});
  ~OpenPipes();  // kills a program still running
  OpenPipes(const OpenPipes&) = delete;
  OpenPipes& operator=(const OpenPipes&) = delete;

  pid_t pid() const { return pid_; }  // 0 or less: the program was not started
  int inputFd() const { return toProgram_; }

  // Everything read from standard output so far; takeOutput hands it over
  // and keeps nothing.
  const std::string& output() const { return output_; }
  std::string takeOutput();

  // Writes all of `bytes` to standard input; false when that fails.
  bool send(std::string_view bytes);
  void closeInput();

  // Waits at most `wait` for standard output to have bytes, then takes in
  // all it has; false once the program has closed it.
  bool receive(std::chrono::milliseconds wait);

  // Until the program has ended and closed its output, taking in what it
  // writes meanwhile; its status, or none when it was still running at
  // `deadline` and was killed.
  std::optional<ExitStatus> waitForExit(std::chrono::milliseconds deadline);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int toProgram_ = -1;
  int fromProgram_ = -1;
  std::string output_;
};

}  // namespace sorvane::e2e
