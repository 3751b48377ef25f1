// Runs the real program with no terminal at all: standard input from given
// bytes (a pipe, a file or /dev/null), standard output and standard error to
// pipes, collected byte for byte.
//
//   PipeRun run = runWithPipes({.input = "3"});  // through a pipe, then closed
//   ASSERT_FALSE(run.timedOut) << run.describe();
//   EXPECT_EQ(run.status, ExitStatus::exitedWith(0));
//   EXPECT_EQ(run.output, expectedBytes);
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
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

}  // namespace sorvane::e2e
