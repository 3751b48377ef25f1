// The transcript throughput of a job with a redirected standard output: the
// progress texts of every byte, written to a pipe that is read and thrown
// away.
//
//   redirected_bench [size in MiB, default 16] [rounds, default 3] [program]
//
// Makes a file of zeros in a fresh temporary directory, then, in each round,
// runs the program with standard input a pipe that holds the whole encryption
// dialogue at once (and stays open until the program ends) and standard
// output a pipe, from its start to its end. Prints the bytes of the
// transcript, the best time and the transcript's bytes per second.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr std::string_view DIALOGUE = "1in\rout\rpw\rx3";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "redirected_bench: %s\n", what.c_str());
  std::exit(1);
}

// A sparse file of `mib` MiB: the transcript does not depend on the bytes.
void makeInput(const std::filesystem::path& path, std::size_t mib) {
  std::ofstream(path, std::ios::binary).close();
  std::error_code failed;
  std::filesystem::resize_file(path, mib * MIB, failed);
  if (failed) die("cannot make " + path.string());
}

struct Run {
  double seconds = 0;
  std::uint64_t transcriptBytes = 0;
};

// One run of the program in `directory`, from its start to its end.
Run runOnce(const char* program, const std::filesystem::path& directory) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) die("pipe");
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::setsid();  // no controlling terminal: nothing is drawn anywhere
    const int errors = ::open("/dev/null", O_WRONLY);
    if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
        ::dup2(errors, STDERR_FILENO) < 0 || ::chdir(directory.c_str()) != 0) {
      ::_exit(127);
    }
    ::execl(program, program, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  if (::write(input[1], DIALOGUE.data(), DIALOGUE.size()) != static_cast<ssize_t>(DIALOGUE.size()))
    die("cannot write the dialogue");

  Run run;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(output[0], buffer.data(), buffer.size());
    if (got > 0) {
      run.transcriptBytes += static_cast<std::uint64_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      die("read");
    }
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) die("waitpid");
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(input[1]);
  ::close(output[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the program did not end with status 0");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const char* program = argc > 3 ? argv[3] : SORVANE_PROGRAM;
  if (mib == 0 || rounds < 1) die("usage: redirected_bench [size in MiB] [rounds] [program]");
  ::signal(SIGPIPE, SIG_IGN);

  std::string pattern =
      (std::filesystem::temp_directory_path() / "redirected_bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  const std::filesystem::path directory = pattern;
  makeInput(directory / "in", mib);

  Run best;
  best.seconds = 1e9;
  for (int round = 1; round <= rounds; ++round) {
    const Run run = runOnce(program, directory);
    if (std::filesystem::file_size(directory / "out") != mib * MIB + 6) die("wrong output size");
    std::filesystem::remove(directory / "out");
    if (run.seconds < best.seconds) best = run;
  }
  std::filesystem::remove_all(directory);

  std::printf("program     %s\n", program);
  std::printf("input       %zu MiB, best of %d rounds\n", mib, rounds);
  std::printf("transcript  %ju bytes\n", static_cast<std::uintmax_t>(best.transcriptBytes));
  std::printf("time        %.3f s\n", best.seconds);
  std::printf("throughput  %.1f MB/s of transcript\n",
              static_cast<double>(best.transcriptBytes) / best.seconds / 1e6);
  return 0;
}
