// The end-to-end cases written as data: one folder of tests/cases/ per run of
// the real program through pipes, with what it is given and what it must
// leave (tests/cases/README.txt gives the format). The folders are listed
// when the tests are listed, so a new folder is a new test without a line of
// code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path CASES_FOLDER = SORVANE_CASES;

// A case's runs may wait for a key or a notice, never for the clock: ten times
// what the slowest, a sanitizer build on a busy machine, takes.
constexpr std::chrono::milliseconds CASE_DEADLINE = 60s;

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(CASES_FOLDER)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string fileOrEmpty(const fs::path& path) {
  return readFileBytes(path).value_or("");
}

// The arguments: one a line, the last line end optional.
std::vector<std::string> argumentsOf(const std::string& text) {
  std::vector<std::string> arguments;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  return arguments;
}

// "N" or "signal N", one line.
std::optional<ExitStatus> statusOf(const std::string& text) {
  std::istringstream words(text);
  std::string first;
  int value = 0;
  if (!(words >> first)) return std::nullopt;
  const bool signalled = first == "signal";
  if (signalled && !(words >> value)) return std::nullopt;
  if (!signalled) {
    std::size_t used = 0;
    try {
      value = std::stoi(first, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (used != first.size()) return std::nullopt;
  }
  std::string more;
  if (words >> more) return std::nullopt;
  return signalled ? ExitStatus::killedBy(value) : ExitStatus::exitedWith(value);
}

// Every file under `root`, by its path from there ("dir/name"), with its
// bytes; a directory is an entry of its own ("dir/") so that an empty one
// counts too.
using Tree = std::map<std::string, std::string>;
Tree treeOf(const fs::path& root) {
  Tree tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[name + "/"] = "";
    } else {
      tree[name] = readFileBytes(entry.path()).value_or("(unreadable)");
    }
  }
  return tree;
}

// The lines of `bytes`, each with its line end, escaped for the message.
std::vector<std::string> shownLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = bytes.find('\n', start);
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(escapeBytes(bytes.substr(start, next - start)));
    start = next;
  }
  return lines;
}

// A diff of two byte strings by lines: the lines both share at the start and
// the end, two of each kept for context, and between them the expected lines
// (-) and the actual ones (+).
std::string lineDiff(const std::string& expected, const std::string& actual) {
  const std::vector<std::string> want = shownLines(expected);
  const std::vector<std::string> got = shownLines(actual);
  std::size_t head = 0;
  while (head < want.size() && head < got.size() && want[head] == got[head]) ++head;
  std::size_t tail = 0;
  while (tail < want.size() - head && tail < got.size() - head &&
         want[want.size() - 1 - tail] == got[got.size() - 1 - tail]) {
    ++tail;
  }
  constexpr std::size_t CONTEXT = 2;
  std::ostringstream diff;
  diff << "@@ line " << head + 1 << " @@\n";
  for (std::size_t i = head > CONTEXT ? head - CONTEXT : 0; i < head; ++i) {
    diff << "  " << want[i] << "\n";
  }
  for (std::size_t i = head; i < want.size() - tail; ++i) diff << "- " << want[i] << "\n";
  for (std::size_t i = head; i < got.size() - tail; ++i) diff << "+ " << got[i] << "\n";
  for (std::size_t i = want.size() - tail; i < want.size() - tail + std::min(tail, CONTEXT); ++i) {
    diff << "  " << want[i] << "\n";
  }
  return diff.str();
}

::testing::AssertionResult sameBytes(const char* what, const std::string& expected,
                                     const std::string& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << what << " differs (- expected, + actual):\n"
                                       << lineDiff(expected, actual);
}

::testing::AssertionResult sameTree(const Tree& expected, const Tree& actual) {
  std::ostringstream faults;
  for (const auto& [name, bytes] : expected) {
    const auto found = actual.find(name);
    if (found == actual.end()) {
      faults << "missing: " << name << "\n";
    } else if (found->second != bytes) {
      faults << sameBytes(name.c_str(), bytes, found->second).message() << "\n";
    }
  }
  for (const auto& [name, bytes] : actual) {
    if (!expected.contains(name)) faults << "unexpected: " << name << "\n";
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the files afterwards:\n" << faults.str();
}

class CaseFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseFolder, GivesTheExpectedBytesStatusAndFiles) {
  const fs::path folder = CASES_FOLDER / GetParam();
  const fs::path expect = folder / "expect";
  const std::optional<ExitStatus> status = statusOf(fileOrEmpty(expect / "status"));
  ASSERT_TRUE(status) << folder << ": expect/status holds no status";

  TempDirectory directory;
  if (fs::exists(folder / "in")) {
    fs::copy(folder / "in", directory.path, fs::copy_options::recursive);
  }
  PipeOptions options;
  options.workingDirectory = directory.path;
  options.deadline = CASE_DEADLINE;
  options.input = fileOrEmpty(folder / "stdin");
  if (fs::exists(folder / "args")) options.arguments = argumentsOf(fileOrEmpty(folder / "args"));
  if (fs::exists(folder / "fd3")) options.descriptorThree = fileOrEmpty(folder / "fd3");

  const PipeRun run = runWithPipes(options);
  ASSERT_FALSE(run.timedOut) << run.describe();
  EXPECT_EQ(run.status, *status) << run.describe();
  EXPECT_TRUE(sameBytes("standard output", fileOrEmpty(expect / "stdout"), run.output));
  EXPECT_TRUE(sameBytes("standard error", fileOrEmpty(expect / "stderr"), run.errors));
  const fs::path files = fs::exists(expect / "files") ? expect / "files" : folder / "in";
  EXPECT_TRUE(sameTree(treeOf(files), treeOf(directory.path)));
}

INSTANTIATE_TEST_SUITE_P(Cases, CaseFolder, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.param;
                         });

}  // namespace
}  // namespace sorvane::e2e
