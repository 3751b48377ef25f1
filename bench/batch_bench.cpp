// The batch form against copying: a tree of many small files and a few
// large ones encrypted in place and recursively (group flushes on), against
// `cp -r` followed by `sync`, and against a reference command given on the
// command line, each run on a fresh copy of the tree with a warm cache, on
// one processor and on four (taskset). Prints the best of the rounds as
// ratios, and the program's peak memory (ru_maxrss of the child) for each
// tree, which must not grow with the number of files. Beside them, the time
// `rm -r` takes to remove a fresh copy alone: the batch removes as many
// inputs, and where each removal waits for the medium that is its floor.
//
//   batch_bench [--rounds N] [--files N] [--huge] [--dir DIR] [--reference 'CMD {}']
//
// {} in the reference command stands for the fresh copy of the tree.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Timing {
  double seconds = 0;
  long peakKib = 0;
  bool ok = false;
};

// Runs `command` through the shell and measures it alone (its own wait4).
Timing timeShell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Timing timing;
  timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timing.peakKib = usage.ru_maxrss;
  timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return timing;
}

void run(const std::string& command) {
  if (!timeShell(command).ok) {
    std::fprintf(stderr, "batch_bench: failed: %s\n", command.c_str());
    std::exit(1);
  }
}

std::string shellWord(const fs::path& path) {
  return "'" + path.string() + "'";
}

void writeBytes(const fs::path& path, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// `files` files of `size` bytes spread over `folders` folders.
void makeTree(const fs::path& root, int files, int folders, std::size_t size) {
  for (int folder = 0; folder < folders; ++folder) {
    fs::create_directories(root / ("d" + std::to_string(folder)));
  }
  for (int file = 0; file < files; ++file) {
    writeBytes(root / ("d" + std::to_string(file % folders)) / ("f" + std::to_string(file)), size,
               static_cast<unsigned>(file));
  }
}

struct Best {
  Timing batch, copy, reference, removal;
};

// The best of `rounds` of each contender on `tree`, pinned to `cpus`.
Best measure(const fs::path& work, const fs::path& tree, const std::string& cpus, int rounds,
             const std::string& reference) {
  Best best;
  const fs::path copy = work / "copy";
  const std::string pin = "taskset -c " + cpus + " ";
  auto keep = [](Timing& slot, const Timing& timing) {
    if (!timing.ok) {
      std::fprintf(stderr, "batch_bench: a timed run failed\n");
      std::exit(1);
    }
    if (slot.seconds == 0 || timing.seconds < slot.seconds) slot = timing;
  };
  for (int round = 0; round < rounds; ++round) {
    // A fresh copy, on the disk before the clock starts.
    run("rm -rf " + shellWord(copy) + " && cp -r " + shellWord(tree) + " " + shellWord(copy) +
        " && sync");
    keep(best.batch, timeShell(pin + shellWord(SORVANE_PROGRAM) + " encrypt -i -r -q -p " +
                               shellWord(work / "pw") + " " + shellWord(copy)));
    // What taking the inputs away costs alone: a file system that tells
    // its medium of each freed block waits for it at each removal.
    run("rm -rf " + shellWord(copy) + " && cp -r " + shellWord(tree) + " " + shellWord(copy) +
        " && sync");
    keep(best.removal, timeShell(pin + "rm -r " + shellWord(copy)));
    run("sync");
    keep(best.copy,
         timeShell(pin + "sh -c \"cp -r " + tree.string() + " " + copy.string() + " && sync\""));
    if (!reference.empty()) {
      run("rm -rf " + shellWord(copy) + " && cp -r " + shellWord(tree) + " " + shellWord(copy) +
          " && sync");
      std::string command = reference;
      for (std::size_t at = command.find("{}"); at != std::string::npos;
           at = command.find("{}", at)) {
        command.replace(at, 2, copy.string());
      }
      keep(best.reference, timeShell(pin + "sh -c " + shellWord(command)));
    }
  }
  run("rm -rf " + shellWord(copy));
  return best;
}

void report(const char* name, const char* cpus, const Best& best) {
  std::printf("%-28s %-4s batch %8.3f s  cp -r && sync %8.3f s  ratio %5.2fx", name, cpus,
              best.batch.seconds, best.copy.seconds, best.batch.seconds / best.copy.seconds);
  if (best.reference.seconds > 0) {
    std::printf("  reference %8.3f s  ratio %5.2fx", best.reference.seconds,
                best.batch.seconds / best.reference.seconds);
  }
  std::printf("  rm -r alone %8.3f s  peak %ld KiB\n", best.removal.seconds, best.batch.peakKib);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  int files = 10000;
  bool huge = false;
  fs::path base = fs::temp_directory_path();
  std::string reference;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (argument == "--files" && i + 1 < argc) {
      files = std::atoi(argv[++i]);
    } else if (argument == "--huge") {
      huge = true;
    } else if (argument == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (argument == "--reference" && i + 1 < argc) {
      reference = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: batch_bench [--rounds N] [--files N] [--huge] [--dir DIR] "
                   "[--reference 'CMD {}']\n");
      return 2;
    }
  }
  char pattern[] = "batch_bench.XXXXXX";
  const fs::path work = base / pattern;
  std::string made = work.string();
  if (::mkdtemp(made.data()) == nullptr) {
    std::perror("batch_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = made;
  std::ofstream(dir / "pw") << "bench password\n";
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  const std::vector<std::pair<const char*, std::string>> pins = {
      {"1", "0"}, {"4", processors >= 4 ? "0-3" : "0-" + std::to_string(processors - 1)}};

  makeTree(dir / "small", files, 100, 4096);
  for (const auto& [name, cpus] : pins) {
    report((std::to_string(files) + " files of 4 KiB").c_str(), name,
           measure(dir, dir / "small", cpus, rounds, reference));
  }
  fs::remove_all(dir / "small");

  makeTree(dir / "large", 8, 1, std::size_t{128} << 20);
  for (const auto& [name, cpus] : pins) {
    report("8 files of 128 MiB", name, measure(dir, dir / "large", cpus, rounds, reference));
  }
  fs::remove_all(dir / "large");

  if (huge) {
    makeTree(dir / "huge", 100000, 100, 4096);
    report("100000 files of 4 KiB", "4", measure(dir, dir / "huge", pins[1].second, 1, reference));
    fs::remove_all(dir / "huge");
  }
  fs::remove_all(dir);
  return 0;
}
