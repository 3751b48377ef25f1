// The two jobs through the real program on a pseudo-terminal, against cp and
// an AES-CTR encryption of the same file.
//
//   job_bench [size in MiB, default 1024] [rounds, default 3] [program]
//
// Makes a file of pseudo-random bytes in a fresh temporary directory, then
// times, in each of a few rounds: cp of the file, openssl enc -aes-128-ctr of it, and the
// program encrypting it and decrypting the result on an 80 x 25 terminal,
// each job from the Enter of its password to the appearance of "Done". Where
// the program has its command form, it also times `encrypt` and `decrypt`
// from file to file, and standard input to standard output through pipes
// against cat through the same pipes. Checks that the round trips give the
// file back and prints the times, the ratios and the program's peak memory.
//
// Run it under taskset to measure on one processor or two (taskset -c 0,
// taskset -c 0,1): the program, cp and openssl then all run there. Two more
// parts: the same file-to-file steps in a directory of /dev/shm (tmpfs,
// whose pages are all in memory), and twenty short jobs each on one and on
// two of the processors allowed, alternating, whose spread shows whether a
// second processor ever makes a job slower.
//
// Beside cp, three floors written here in plain C calls, on the same file in
// the same rounds: pread + pwrite in blocks of 256 KiB; the same with an
// exclusive-or of every block in place between the two (the least a job of
// this design does: each face's time is also given against it); and the
// writes alone. Where the program sets room aside for its output (not on
// tmpfs), the floors do so too, first.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t MIB = std::size_t{1} << 20;

// The directories made for the run: a run that gives up removes them too,
// so that no input of a GiB is left behind in the temporary directory.
std::vector<std::filesystem::path> madeDirectories;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "job_bench: %s\n", what.c_str());
  for (const std::filesystem::path& directory : madeDirectories) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
  std::exit(1);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `mib` MiB of xorshift bytes: incompressible enough, and quick to make.
void makeInput(const std::filesystem::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(MIB / sizeof(std::uint64_t));
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::size_t m = 0; m < mib; ++m) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(MIB));
  }
  if (!out) die("cannot write " + path.string());
}

// Runs a command to its end in `directory`, on `processors` when given;
// gives its wall time in seconds.
double timeCommand(const std::vector<std::string>& arguments,
                   const std::filesystem::path& directory, const cpu_set_t* processors = nullptr) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    if (processors != nullptr && ::sched_setaffinity(0, sizeof *processors, processors) != 0)
      ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die(arguments[0] + " failed");
  }
  return secondsSince(start);
}

bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> x(MIB);
  std::vector<char> y(MIB);
  for (;;) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount()) return false;
    if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(first.gcount())) != 0)
      return false;
    if (first.gcount() == 0) return true;
  }
}

// The program on a pseudo-terminal, and the 80 x 25 screen its output
// shows. The screen model knows what the program's renderer sends: cursor
// positions, colours (passed over), cursor and screen modes (passed over)
// and UTF-8 glyphs.
struct Program {
  pid_t pid = -1;
  int master = -1;
  std::vector<std::u32string> lines = std::vector<std::u32string>(25, std::u32string(80, U' '));
  int line = 0;  // 0-based
  int column = 0;
  std::string pending;  // an incomplete escape sequence or glyph
};

// The program measured: the one built beside the benchmark, or the third
// argument. Every run of it starts in the run's directory, so a path given
// relative to where the benchmark started is made absolute first: taken as
// it is, it named nothing there, and every start of the menu failed
// (status 127) as "the program ended early". A bare name stays as it is,
// to be looked up in PATH.
const char* programPath = SORVANE_PROGRAM;
std::string givenProgram;

Program startProgram(const std::filesystem::path& directory) {
  Program program;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  program.pid = ::forkpty(&program.master, nullptr, nullptr, &size);
  if (program.pid < 0) die("forkpty");
  if (program.pid == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::setenv("TERM", "xterm-256color", 1);
    ::execlp(programPath, programPath, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return program;
}

void putGlyph(Program& program, char32_t glyph) {
  if (program.line < 25 && program.column < 80) {
    program
        .lines[static_cast<std::size_t>(program.line)][static_cast<std::size_t>(program.column)] =
        glyph;
  }
  ++program.column;
}

// Takes the bytes in `pending` that form whole sequences; keeps the rest.
void interpret(Program& program) {
  const std::string& bytes = program.pending;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == 0x1b) {
      if (at + 1 >= bytes.size()) break;
      if (bytes[at + 1] != '[') {
        at += 2;
        continue;
      }
      std::size_t end = at + 2;
      while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x40 ||
                                    static_cast<unsigned char>(bytes[end]) > 0x7e)) {
        ++end;
      }
      if (end >= bytes.size()) break;
      if (bytes[end] == 'H') {
        int row = 1;
        int column = 1;
        std::sscanf(bytes.substr(at + 2, end - at - 2).c_str(), "%d;%d", &row, &column);
        program.line = row - 1;
        program.column = column - 1;
      }
      at = end + 1;
    } else if (byte == '\r') {
      program.column = 0;
      ++at;
    } else if (byte == '\n') {
      ++program.line;
      ++at;
    } else if (byte < 0x80) {
      putGlyph(program, byte);
      ++at;
    } else {
      const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : 2;
      if (at + length > bytes.size()) break;
      char32_t glyph = byte & (0x3f >> (length - 1));
      for (std::size_t i = 1; i < length; ++i) {
        glyph = (glyph << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3f);
      }
      putGlyph(program, glyph);
      at += length;
    }
  }
  program.pending.erase(0, at);
}

// Whether screen line `line` (from 1) begins with the ASCII `text`.
bool lineBegins(const Program& program, int line, std::string_view text) {
  const std::u32string& cells = program.lines[static_cast<std::size_t>(line - 1)];
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (cells[i] != static_cast<char32_t>(text[i])) return false;
  }
  return true;
}

// How the program ended, once its side of the terminal closed: its status
// or its signal, waited for a few seconds at most (it may only have closed
// the terminal), and the lines it left on the screen.
std::string howItEnded(const Program& program) {
  int status = 0;
  pid_t waited = 0;
  const Clock::time_point end = Clock::now() + 5s;
  while ((waited = ::waitpid(program.pid, &status, WNOHANG)) == 0 && Clock::now() < end) {
    ::poll(nullptr, 0, 10);
  }
  std::string told;
  if (waited != program.pid) {
    told = "it still runs";
  } else if (WIFEXITED(status)) {
    told = "it exited with status " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    told = "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  }
  told += "; its screen:";
  for (const std::u32string& cells : program.lines) {
    std::string text;
    for (const char32_t cell : cells) text += cell < 0x80 ? static_cast<char>(cell) : '?';
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) told += "\n  |" + text;
  }
  return told;
}

// Receives output until line `line` begins with `text`.
void waitForLine(Program& program, int line, std::string_view text,
                 std::chrono::seconds deadline = 600s) {
  const Clock::time_point end = Clock::now() + deadline;
  char bytes[65536];
  while (!lineBegins(program, line, text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms)
      die("line " + std::to_string(line) + " never began with \"" + std::string(text) + "\"");
    pollfd descriptor{program.master, POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t got = ::read(program.master, bytes, sizeof bytes);
    if (got <= 0) {
      die("the program ended early, while line " + std::to_string(line) +
          " was awaited to begin with \"" + std::string(text) + "\": " + howItEnded(program));
    }
    program.pending.append(bytes, static_cast<std::size_t>(got));
    interpret(program);
  }
}

void sendKeys(Program& program, std::string_view keys) {
  if (::write(program.master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    die("cannot type");
  }
}

// Where a job's prompts and its Done notice stand on the screen.
struct JobLines {
  int inputPrompt;
  std::string_view inputText;
  int doneNotice;
};
constexpr JobLines ENCRYPTION_LINES{4, "   Input File (", 9};
constexpr JobLines DECRYPTION_LINES{8, "   Input File(", 15};

// One job from the menu's key on: answers the prompts and gives the time
// from the password's Enter to the Done notice. `menuKey` also ends the wait
// of the previous job's Done notice, if any.
double timeJob(Program& program, std::string_view menuKey, const JobLines& lines,
               std::string_view input, std::string_view output) {
  sendKeys(program, menuKey);
  waitForLine(program, lines.inputPrompt, lines.inputText);
  sendKeys(program, std::string(input) + "\r");
  waitForLine(program, lines.inputPrompt + 1, "   Output File:");
  sendKeys(program, std::string(output) + "\r");
  waitForLine(program, lines.inputPrompt + 2, "   Password:");
  sendKeys(program, "pw\r");
  const Clock::time_point start = Clock::now();
  waitForLine(program, lines.doneNotice, "   Done.");
  return secondsSince(start);
}

// Gives the next timed step the same start as every other: no dirty pages
// waiting, and as much memory as it will write freed a moment before. The
// system here hands out pages freed a moment ago much faster than pages
// that have been free for long (writing a GiB: about 0.3 s against 1.2 s),
// so without this each step's time would depend on what the step before it
// happened to free.
void prepareStep(const std::filesystem::path& directory) {
  ::sync();
  timeCommand({"cp", "in", "scratch"}, directory);
  ::sync();
  std::filesystem::remove(directory / "scratch");
  ::sync();
}

// The floors: a job's least work done in plain calls, in the program's block
// length.
enum class Floor : std::uint8_t {
  Copy,        // pread + pwrite
  XorInPlace,  // pread + an exclusive-or in place + pwrite
  WriteOnly,   // pwrite of a block already in memory, as often as the file needs
};
constexpr std::size_t FLOOR_BLOCK = std::size_t{256} << 10;

// One floor from `in` to a new file in `directory`, from its open to its
// close; gives its wall time in seconds.
double timeFloor(Floor floor, const std::filesystem::path& directory, bool reserve) {
  const int input = ::open((directory / "in").c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (input < 0 || ::fstat(input, &status) != 0) die("cannot open the floor's input");
  const auto size = static_cast<std::int64_t>(status.st_size);
  auto* block = static_cast<std::uint64_t*>(std::aligned_alloc(4096, FLOOR_BLOCK));
  if (block == nullptr) die("no memory for the floor's block");
  std::memset(block, 0x5a, FLOOR_BLOCK);
  const std::filesystem::path outputPath = directory / "floor";
  const Clock::time_point start = Clock::now();
  const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) die("cannot make the floor's output");
  if (reserve && ::fallocate(output, 0, 0, size) != 0) die("fallocate");
  for (std::int64_t at = 0; at < size;) {
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(FLOOR_BLOCK), size - at));
    if (floor != Floor::WriteOnly &&
        ::pread(input, block, length, at) != static_cast<ssize_t>(length)) {
      die("the floor's read failed");
    }
    if (floor == Floor::XorInPlace) {
      for (std::size_t i = 0; i < (length + 7) / 8; ++i) block[i] ^= 0x5d3b1f0e2c4a6978ull;
    }
    if (::pwrite(output, block, length, at) != static_cast<ssize_t>(length)) {
      die("the floor's write failed");
    }
    at += static_cast<std::int64_t>(length);
  }
  if (::close(output) != 0) die("the floor's close failed");
  const double seconds = secondsSince(start);
  ::close(input);
  std::free(block);
  std::filesystem::remove(outputPath);
  return seconds;
}

// The best times of cp and the floors on one file system.
struct Floors {
  double cp = 1e9;
  double copy = 1e9;
  double xorInPlace = 1e9;
  double writeOnly = 1e9;
};

// One round of cp and the floors in `directory`, each started alike.
void timeFloors(const std::filesystem::path& directory, bool reserve, Floors& best) {
  prepareStep(directory);
  best.cp = std::min(best.cp, timeCommand({"cp", "in", "copy"}, directory));
  std::filesystem::remove(directory / "copy");
  for (const auto& [floor, time] :
       {std::pair{Floor::Copy, &best.copy}, std::pair{Floor::XorInPlace, &best.xorInPlace},
        std::pair{Floor::WriteOnly, &best.writeOnly}}) {
    prepareStep(directory);
    *time = std::min(*time, timeFloor(floor, directory, reserve));
  }
}

// Whether the program has its command form: `--version` ends at once with
// its name and version first. The menu program takes no arguments and shows
// its menu instead; it is ended after a moment.
bool hasCommandForm() {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    const int nothing = ::open("/dev/null", O_RDWR);
    if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(output[1], 1) < 0 ||
        ::dup2(nothing, 2) < 0) {
      ::_exit(127);
    }
    ::execlp(programPath, programPath, "--version", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  std::string said;
  const Clock::time_point end = Clock::now() + 5s;
  char bytes[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd descriptor{output[0], POLLIN, 0};
    if (left <= 0ms || ::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::read(output[0], bytes, sizeof bytes);
    if (got <= 0) break;
    said.append(bytes, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return said.rfind("sorvane 1.0.3\n", 0) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best times of the command form's steps.
struct CommandTimes {
  double encrypt = 1e9;
  double decrypt = 1e9;
  double catPipe = 1e9;
  double encryptPipe = 1e9;
  double decryptPipe = 1e9;
};

// The command form from file to file, both ways, each step started alike.
// True when the round trip gives the file back.
bool timeFileToFile(const std::filesystem::path& directory, CommandTimes& best) {
  const std::string program = programPath;
  prepareStep(directory);
  best.encrypt =
      std::min(best.encrypt,
               timeCommand({program, "encrypt", "-q", "-p", "pwfile", "in", "out"}, directory));
  prepareStep(directory);
  best.decrypt =
      std::min(best.decrypt,
               timeCommand({program, "decrypt", "-q", "-p", "pwfile", "out", "back"}, directory));
  const bool good = sameContent(directory / "in", directory / "back");
  std::filesystem::remove(directory / "out");
  std::filesystem::remove(directory / "back");
  return good;
}

// One round of the command form, each step started alike: file to file both
// ways, then cat and the two commands between the same two pipes. True when
// both round trips give the file back.
bool timeCommandForm(const std::filesystem::path& directory, CommandTimes& best) {
  const std::string program = programPath;
  const auto pipeline = [&](const std::string& middle, const std::string& from,
                            const std::string& to) {
    prepareStep(directory);
    return timeCommand({"sh", "-c", "cat " + from + " | " + middle + " | cat > " + to}, directory);
  };
  bool good = timeFileToFile(directory, best);

  best.catPipe = std::min(best.catPipe, pipeline("cat", "in", "copy"));
  std::filesystem::remove(directory / "copy");
  best.encryptPipe =
      std::min(best.encryptPipe, pipeline(program + " encrypt -q -p pwfile - -", "in", "out"));
  best.decryptPipe =
      std::min(best.decryptPipe, pipeline(program + " decrypt -q -p pwfile - -", "out", "back"));
  good = good && sameContent(directory / "in", directory / "back");
  std::filesystem::remove(directory / "out");
  std::filesystem::remove(directory / "back");
  return good;
}

// The peak resident memory of a running process in KiB, from /proc.
long peakMemoryKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The best times of the menu's two jobs, and the program's peak memory.
struct MenuTimes {
  double encrypt = 1e9;
  double decrypt = 1e9;
  long peakKib = 0;
  long maxRssKib = 0;
};

// One round of the menu's jobs on the file of `mib` MiB in `directory`, each
// started alike. True when the round trip gives the file back, and the
// encrypted file has its size.
bool timeMenuJobs(const std::filesystem::path& directory, std::size_t mib, MenuTimes& best) {
  Program program = startProgram(directory);
  waitForLine(program, 8, "   Selection:", 30s);
  prepareStep(directory);
  best.encrypt = std::min(best.encrypt, timeJob(program, "1", ENCRYPTION_LINES, "in", "out"));
  prepareStep(directory);
  best.decrypt = std::min(best.decrypt, timeJob(program, "2", DECRYPTION_LINES, "out", "back"));
  best.peakKib = std::max(best.peakKib, peakMemoryKib(program.pid));
  sendKeys(program, "3");
  int status = 0;
  rusage usage{};
  if (::wait4(program.pid, &status, 0, &usage) != program.pid) die("wait4");
  ::close(program.master);
  best.maxRssKib = std::max(best.maxRssKib, usage.ru_maxrss);

  const bool roundTrip = sameContent(directory / "in", directory / "back");
  const auto outSize = std::filesystem::file_size(directory / "out");
  const bool good = roundTrip && outSize == mib * MIB + 6;
  if (!good) {
    std::printf("%s: encrypted size %ju (expected %zu), round trip %s\n", directory.c_str(),
                static_cast<std::uintmax_t>(outSize), mib * MIB + 6,
                roundTrip ? "identical" : "DIFFERENT");
  }
  std::filesystem::remove(directory / "out");
  std::filesystem::remove(directory / "back");
  return good;
}

// Short jobs on one processor and on two: a second processor must never make
// a job slower than the first alone, so the worst run on two counts against
// the best on one.
constexpr int SPREAD_RUNS = 20;
constexpr std::size_t SPREAD_MIB = 64;

struct Spread {
  std::vector<double> one;
  std::vector<double> two;
};

// SPREAD_RUNS encryptions and decryptions from file to file on each set of
// processors, alternating. True when every round trip gives the file back.
bool timeSpread(const std::filesystem::path& directory, const cpu_set_t& one, const cpu_set_t& two,
                Spread& encrypt, Spread& decrypt) {
  const std::string program = programPath;
  bool good = true;
  for (int run = 0; run < SPREAD_RUNS; ++run) {
    for (const cpu_set_t* processors : {&one, &two}) {
      const bool onOne = processors == &one;
      ::sync();
      (onOne ? encrypt.one : encrypt.two)
          .push_back(timeCommand({program, "encrypt", "-q", "-p", "pwfile", "short", "short.out"},
                                 directory, processors));
      ::sync();
      (onOne ? decrypt.one : decrypt.two)
          .push_back(
              timeCommand({program, "decrypt", "-q", "-p", "pwfile", "short.out", "short.back"},
                          directory, processors));
      good = good && sameContent(directory / "short", directory / "short.back");
      std::filesystem::remove(directory / "short.out");
      std::filesystem::remove(directory / "short.back");
    }
  }
  return good;
}

void printSpread(const char* what, Spread spread) {
  std::sort(spread.one.begin(), spread.one.end());
  std::sort(spread.two.begin(), spread.two.end());
  const auto row = [&](const char* processors, const std::vector<double>& times) {
    std::printf("%-12s %-6s  best %6.4f s  median %6.4f s  worst %6.4f s  worst/best %.2fx\n", what,
                processors, times.front(), times[times.size() / 2], times.back(),
                times.back() / times.front());
  };
  row("1 CPU", spread.one);
  row("2 CPUs", spread.two);
  std::printf("%-12s 2 CPUs' worst against 1 CPU's best %.2fx, medians %.2fx\n", what,
              spread.two.back() / spread.one.front(),
              spread.two[spread.two.size() / 2] / spread.one[spread.one.size() / 2]);
}

// The first one and the first two of the processors the bench may use;
// false when it may use only one.
bool spreadProcessors(cpu_set_t& one, cpu_set_t& two) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  CPU_ZERO(&one);
  CPU_ZERO(&two);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int found = 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (found == 0) CPU_SET(cpu, &one);
    CPU_SET(cpu, &two);
    ++found;
  }
  return found == 2;
}

// A fresh directory named after `base`, with an input of `mib` MiB and the
// password file; empty when it cannot be made.
std::filesystem::path makeBenchDirectory(const std::filesystem::path& base, std::size_t mib) {
  std::string pattern = (base / "job_bench.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const std::filesystem::path directory = pattern;
  madeDirectories.push_back(directory);
  makeInput(directory / "in", mib);
  std::ofstream(directory / "pwfile") << "pw\n";
  return directory;
}

// tmpfs: every page is in memory, so the program pays there for whatever
// else it does to the output. Files there take the machine's memory: at most
// this much.
constexpr std::size_t TMPFS_MIB_MOST = 512;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (argc > 3) {
    givenProgram = argv[3];
    if (givenProgram.find('/') != std::string::npos)
      givenProgram = std::filesystem::absolute(givenProgram).lexically_normal().string();
    programPath = givenProgram.c_str();
  }
  if (mib == 0 || rounds < 1) die("usage: job_bench [size in MiB] [rounds] [program]");
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);

  const std::filesystem::path directory =
      makeBenchDirectory(std::filesystem::temp_directory_path(), mib);
  if (directory.empty()) die("mkdtemp");
  std::printf("file: %zu MiB in %s\n", mib, directory.c_str());
  const bool commandForm = hasCommandForm();
  if (!commandForm) std::printf("the program has no command form: its steps are left out\n");

  // Each round starts every measured step alike (prepareStep); the best
  // round of each counts.
  Floors floors;
  double opensslSeconds = 1e9;
  MenuTimes menu;
  CommandTimes command;
  bool allGood = true;
  for (int round = 1; round <= rounds; ++round) {
    timeFloors(directory, true, floors);
    prepareStep(directory);
    opensslSeconds =
        std::min(opensslSeconds, timeCommand({"openssl", "enc", "-aes-128-ctr", "-pbkdf2", "-pass",
                                              "pass:x", "-in", "in", "-out", "aes"},
                                             directory));
    std::filesystem::remove(directory / "aes");
    allGood = timeMenuJobs(directory, mib, menu) && allGood;
    if (commandForm && !timeCommandForm(directory, command)) {
      std::printf("round %d: a round trip of the command form gave other bytes\n", round);
      allGood = false;
    }
  }

  // The same file-to-file steps on tmpfs.
  const std::size_t tmpfsMib = std::min(mib, TMPFS_MIB_MOST);
  const std::filesystem::path memoryDirectory = makeBenchDirectory("/dev/shm", tmpfsMib);
  Floors tmpfsFloors;
  MenuTimes tmpfsMenu;
  CommandTimes tmpfsCommand;
  if (!memoryDirectory.empty()) {
    for (int round = 1; round <= rounds; ++round) {
      // No room is set aside on tmpfs: it would clear every page at once.
      timeFloors(memoryDirectory, false, tmpfsFloors);
      allGood = timeMenuJobs(memoryDirectory, tmpfsMib, tmpfsMenu) && allGood;
      if (commandForm && !timeFileToFile(memoryDirectory, tmpfsCommand)) {
        std::printf("tmpfs round %d: a round trip of the command form gave other bytes\n", round);
        allGood = false;
      }
    }
    std::filesystem::remove_all(memoryDirectory);
  }

  cpu_set_t oneProcessor;
  cpu_set_t twoProcessors;
  const bool spreadMeasured = commandForm && spreadProcessors(oneProcessor, twoProcessors);
  Spread encryptSpread;
  Spread decryptSpread;
  if (spreadMeasured) {
    makeInput(directory / "short", SPREAD_MIB);
    if (!timeSpread(directory, oneProcessor, twoProcessors, encryptSpread, decryptSpread)) {
      std::printf("a round trip of the short jobs gave other bytes\n");
      allGood = false;
    }
  }
  std::filesystem::remove_all(directory);

  const double mibs = static_cast<double>(mib);
  std::printf("best of %d rounds:\n", rounds);
  // A step's time against another's on the same file.
  const auto step = [](const char* what, double size, double seconds, double against,
                       const char* name) {
    std::printf("%-21s %8.3f s  %8.1f MiB/s  %.2fx %s", what, seconds, size / seconds,
                seconds / against, name);
  };
  // cp and the floors, each against cp.
  const auto printFloors = [&](const Floors& times, double size, const char* reserved) {
    std::printf("%-21s %8.3f s  %8.1f MiB/s\n", "cp", times.cp, size / times.cp);
    std::printf("floors, in blocks of %zu KiB%s:\n", FLOOR_BLOCK >> 10, reserved);
    step("pread + pwrite", size, times.copy, times.cp, "cp\n");
    step("pread + XOR + pwrite", size, times.xorInPlace, times.cp, "cp\n");
    step("write only", size, times.writeOnly, times.cp, "cp\n");
  };
  // A face's time against cp and the floor with the exclusive-or.
  const auto faceRow = [&](const char* what, double size, double seconds, const Floors& times) {
    step(what, size, seconds, times.cp, "cp");
    std::printf("  %.2fx floor", seconds / times.xorInPlace);
  };
  printFloors(floors, mibs, ", output reserved");
  std::printf("%-21s %8.3f s  %8.1f MiB/s\n", "openssl aes-128-ctr", opensslSeconds,
              mibs / opensslSeconds);
  const auto row = [&](const char* what, double seconds) {
    faceRow(what, mibs, seconds, floors);
    std::printf("  %.2fx openssl\n", seconds / opensslSeconds);
  };
  row("encryption job", menu.encrypt);
  row("decryption job", menu.decrypt);
  double slowest = std::max(menu.encrypt, menu.decrypt);
  if (commandForm) {
    row("encrypt FILE", command.encrypt);
    row("decrypt FILE", command.decrypt);
    slowest = std::max({slowest, command.encrypt, command.decrypt});
    std::printf("%-21s %8.3f s  %8.1f MiB/s\n", "cat through pipes", command.catPipe,
                mibs / command.catPipe);
    step("encrypt - -", mibs, command.encryptPipe, command.catPipe, "cat\n");
    step("decrypt - -", mibs, command.decryptPipe, command.catPipe, "cat\n");
  }
  std::printf("openssl against the slowest face, file to file: %.2fx its time\n",
              opensslSeconds / slowest);
  if (memoryDirectory.empty()) {
    std::printf("tmpfs: no directory could be made in /dev/shm\n");
  } else {
    const auto size = static_cast<double>(tmpfsMib);
    const auto tmpfsRow = [&](const char* what, double seconds) {
      faceRow(what, size, seconds, tmpfsFloors);
      std::printf("\n");
    };
    std::printf("tmpfs, %zu MiB in /dev/shm:\n", tmpfsMib);
    printFloors(tmpfsFloors, size, ", no room set aside");
    tmpfsRow("encryption job", tmpfsMenu.encrypt);
    tmpfsRow("decryption job", tmpfsMenu.decrypt);
    if (commandForm) {
      tmpfsRow("encrypt FILE", tmpfsCommand.encrypt);
      tmpfsRow("decrypt FILE", tmpfsCommand.decrypt);
    }
  }
  if (spreadMeasured) {
    std::printf("%d runs of %zu MiB each on 1 CPU and on 2, file to file:\n", SPREAD_RUNS,
                SPREAD_MIB);
    printSpread("encrypt FILE", encryptSpread);
    printSpread("decrypt FILE", decryptSpread);
  } else {
    std::printf("short runs: left out (%s)\n",
                commandForm ? "one processor allowed" : "no command form");
  }
  std::printf("peak memory         %ld KiB (VmHWM), %ld KiB (ru_maxrss)\n",
              std::max(menu.peakKib, tmpfsMenu.peakKib),
              std::max(menu.maxRssKib, tmpfsMenu.maxRssKib));
  std::printf("round trips         %s\n", allGood ? "identical, sizes right" : "FAILED");
  return allGood ? 0 : 1;
}
