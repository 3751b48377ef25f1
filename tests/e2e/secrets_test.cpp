// The password after its job: the whole memory of the running program is
// searched for it and for its key pattern, at the menu after jobs on bodies
// under and over one block of the read-ahead, on a terminal and through
// pipes, and at the key wait of a job that failed or was broken off. And no
// other process of the same user can read that memory, and no core file is
// written of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/encrypted_form.h"
#include "e2e/job_runs.h"
#include "e2e/launch_steps.h"
#include "e2e/pipe_harness.h"
#include "e2e/process_support.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Long, and found nowhere else: no byte run of it can turn up by chance.
const std::string PASSWORD = "Quillon-7341-Zephyrine-Umbral-Kestrel";

// The shortest run of a secret's form that counts as a copy of it.
constexpr std::size_t PATTERN_RUN = 16;

// The program's own bodies: one within a read-ahead block (read in the job's
// own thread) and one of several blocks (read ahead by the helper).
constexpr std::size_t SMALL_BODY = 70'000;
constexpr std::size_t LARGE_BODY = (std::size_t{5} << 20) / 2;

// Mappings larger than this are reservations of a sanitizer (its shadow
// memory), which is no copy of the program's data; the program itself maps
// nothing near it.
constexpr std::uint64_t RESERVATION_SIZE = std::uint64_t{1} << 32;

// Bytes of memory that hold a run of one of the secret's forms.
struct SecretCopy {
  std::uint64_t address = 0;
  std::uint64_t length = 0;
};

// The forms the password takes in the program, each to be found repeated
// end to end.
enum class SecretForm {
  KeyPattern,  // the password and its length byte, which holds the password itself
  KeyRecords,  // its typed keys as the console queues them: 4-byte records, the
               // character first, then zeros
};

std::string formBytes(std::string_view password, SecretForm form) {
  std::string bytes;
  if (form == SecretForm::KeyPattern) {
    for (std::size_t i = 0; i <= password.size(); ++i) bytes += keyByte(password, i);
  } else {
    for (char c : password) bytes += std::string{c, '\0', '\0', '\0'};
  }
  return bytes;
}

constexpr SecretForm EVERY_FORM[] = {SecretForm::KeyPattern, SecretForm::KeyRecords};

// The places where PATTERN_RUN bytes or more of a form, repeated end to end,
// lie in memory.
class SecretSearch {
 public:
  SecretSearch(std::string_view password, std::span<const SecretForm> forms) {
    for (SecretForm form : forms) forms_.push_back(formBytes(password, form));
    for (std::size_t form = 0; form < forms_.size(); ++form) {
      const std::string& cycle = forms_[form];
      const std::string twice = cycle + cycle;
      for (std::size_t start = 0; start < cycle.size(); ++start) {
        const std::uint64_t word = wordAt(twice.data() + start);
        words_.push_back({word, form, start});
        likely_[hash(word)] = true;
      }
    }
  }

  // Adds the copies in `bytes`, which lie at `base`, to `found`; a copy
  // that goes on from the last one found joins it. A run of PATTERN_RUN
  // bytes holds a whole word of its form at one of every WORD offsets: only
  // those are looked up, and a word found is followed both ways.
  void scan(std::string_view bytes, std::uint64_t base, std::vector<SecretCopy>& found) const {
    for (std::size_t at = 0; at + WORD <= bytes.size(); at += WORD) {
      const std::uint64_t word = wordAt(bytes.data() + at);
      if (!likely_[hash(word)]) continue;
      for (const Word& known : words_) {
        if (known.word != word) continue;
        const std::string& cycle = forms_[known.form];
        const std::size_t period = cycle.size();
        std::size_t from = at;
        std::size_t key = known.start;
        while (from > 0 && bytes[from - 1] == cycle[(key + period - 1) % period]) {
          --from;
          key = (key + period - 1) % period;
        }
        std::size_t to = at + WORD;
        for (key = (known.start + WORD) % period; to < bytes.size() && bytes[to] == cycle[key];
             key = (key + 1) % period) {
          ++to;
        }
        if (to - from >= PATTERN_RUN) add(found, base + from, to - from);
        at = to / WORD * WORD;  // the loop's step then leaves the run
        at -= std::min(at, WORD);
        break;
      }
    }
  }

 private:
  static constexpr std::size_t WORD = 8;
  static_assert(PATTERN_RUN >= 2 * WORD);

  struct Word {
    std::uint64_t word;
    std::size_t form;
    std::size_t start;  // where in the form it begins
  };

  static std::uint64_t wordAt(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, WORD);
    return word;
  }
  static std::size_t hash(std::uint64_t word) {
    return static_cast<std::size_t>((word * 0x9E3779B97F4A7C15u) >> 48);
  }

  static void add(std::vector<SecretCopy>& found, std::uint64_t address, std::uint64_t length) {
    if (!found.empty() && address <= found.back().address + found.back().length) {
      found.back().length = std::max(found.back().length, address + length - found.back().address);
    } else {
      found.push_back({address, length});
    }
  }

  std::vector<std::string> forms_;
  std::vector<Word> words_;           // every word of every form
  std::array<bool, 65536> likely_{};  // by a word's hash
};

struct MemoryReport {
  std::vector<std::string> copies;  // "address in mapping" for each copy found
  std::uint64_t bytesRead = 0;
  std::uint64_t reservationsSkipped = 0;
};

// Reads every readable mapping of `pid` through /proc/<pid>/mem, with the
// copies `search` finds in it.
MemoryReport searchMemory(pid_t pid, const SecretSearch& search) {
  MemoryReport report;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream maps(proc + "/maps");
  const int mem = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0 || !maps) {
    report.copies.push_back("cannot read the memory: " + std::string(std::strerror(errno)));
    return report;
  }
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  std::string buffer(CHUNK + PATTERN_RUN, '\0');
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, name;
    fields >> range >> permissions >> offset >> device >> inode;
    std::getline(fields >> std::ws, name);
    const std::size_t dash = range.find('-');
    const std::uint64_t from = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (permissions[0] != 'r' || name == "[vvar]" || name == "[vsyscall]") continue;
    if (to - from > RESERVATION_SIZE) {
      ++report.reservationsSkipped;
      continue;
    }
    std::vector<SecretCopy> found;
    // Chunks overlap by a run's length, so that no run is cut in two.
    for (std::uint64_t at = from; at < to; at += CHUNK) {
      const std::size_t wanted = static_cast<std::size_t>(
          std::min<std::uint64_t>(to - at, static_cast<std::uint64_t>(CHUNK) + PATTERN_RUN - 1));
      const ssize_t got = pread(mem, buffer.data(), wanted, static_cast<off_t>(at));
      if (got <= 0) continue;
      report.bytesRead += static_cast<std::uint64_t>(got);
      search.scan(std::string_view(buffer.data(), static_cast<std::size_t>(got)), at, found);
    }
    for (const SecretCopy& copy : found) {
      std::ostringstream text;
      text << std::dec << copy.length << " bytes at 0x" << std::hex << copy.address << " in "
           << (name.empty() ? "(anonymous)" : name) << " " << range << " " << permissions;
      report.copies.push_back(text.str());
    }
  }
  close(mem);
  return report;
}

::testing::AssertionResult noSecretIn(pid_t pid, std::string_view when,
                                      std::span<const SecretForm> forms = EVERY_FORM) {
  const MemoryReport report = searchMemory(pid, SecretSearch(PASSWORD, forms));
  if (!SANITIZER_BUILD && report.reservationsSkipped != 0) {
    return ::testing::AssertionFailure()
           << when << ": a mapping of more than " << RESERVATION_SIZE << " bytes was left unread";
  }
  if (report.bytesRead == 0) {
    return ::testing::AssertionFailure() << when << ": nothing of the memory could be read";
  }
  if (report.copies.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << when << ": " << report.copies.size() << " copies of the secret in " << report.bytesRead
          << " bytes read:";
  for (std::size_t i = 0; i < report.copies.size() && i < 20; ++i) {
    failure << "\n  " << report.copies[i];
  }
  return failure;
}

// The search itself finds what it is meant to: the password, a run of the
// pattern that straddles the length byte, and four keys of the password as
// queued; not a run one byte short.
TEST(SecretSearch, FindsThePasswordRunsOfItsKeyPatternAndItsKeys) {
  const SecretSearch search(PASSWORD, EVERY_FORM);
  const std::string pattern = formBytes(PASSWORD, SecretForm::KeyPattern);
  const std::string noise = someBytes(4096, 7);
  const std::string across = (pattern + pattern).substr(PASSWORD.size() - 8, PATTERN_RUN);
  const std::string keys = formBytes(PASSWORD, SecretForm::KeyRecords).substr(20, PATTERN_RUN);
  const std::string memory = noise + std::string(PASSWORD) + noise + across + noise +
                             across.substr(1) + noise + keys + noise;
  std::vector<SecretCopy> found;
  search.scan(memory, 0, found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].address, noise.size());
  EXPECT_EQ(found[0].length, PASSWORD.size());
  EXPECT_EQ(found[1].address, 2 * noise.size() + PASSWORD.size());
  EXPECT_EQ(found[1].length, PATTERN_RUN);
  EXPECT_EQ(found[2].address, 4 * noise.size() + PASSWORD.size() + 2 * PATTERN_RUN - 1);
  EXPECT_EQ(found[2].length, PATTERN_RUN);
}

// --- through pipes, while the program runs ------------------------------------

// Until every byte sent has been taken, standard output has shown `text`
// since the last wait (when not empty), and the program sleeps waiting for
// input. Only the output's end is kept.
::testing::AssertionResult waitForIdleAfter(OpenPipes& program, std::string_view text,
                                            std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::string seen;
  bool shown = text.empty();
  while (Clock::now() < end) {
    program.receive(10ms);
    seen += program.takeOutput();
    shown = shown || seen.find(text) != std::string::npos;
    if (seen.size() > 8192) seen.erase(0, seen.size() - 4096);
    int unread = 0;
    if (shown && ioctl(program.inputFd(), FIONREAD, &unread) == 0 && unread == 0 &&
        sleepsWithoutTimeout(program.pid())) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure()
         << "no idle program after " << escapeBytes(std::string(text)) << "; output ends: "
         << escapeBytes(seen.substr(seen.size() > 300 ? seen.size() - 300 : 0));
}

// The jobs each search follows: encryption and decryption of both bodies, and
// a job whose input is missing (the password typed, no file work).
struct SecretJob {
  const char* what;
  JobDialogue dialogue;
  bool missing = false;  // the input: the not-found notice instead of the Done notice
};

const SecretJob SECRET_JOBS[] = {
    {"encrypting a body within one block", {Job::Encrypt, "small.bin", "small.sev", PASSWORD}},
    {"decrypting a body within one block", {Job::Decrypt, "small.sev", "small.out", PASSWORD}},
    {"encrypting a body of several blocks", {Job::Encrypt, "large.bin", "large.sev", PASSWORD}},
    {"decrypting a body of several blocks", {Job::Decrypt, "large.sev", "large.out", PASSWORD}},
    {"a job whose input is missing", {Job::Encrypt, "missing.bin", "missing.sev", PASSWORD}, true},
};

constexpr std::string_view NOT_FOUND_NOTICE_END = "Please press a key to continue.";

void makeInputs(const fs::path& directory, std::string& small, std::string& large) {
  small = someBytes(SMALL_BODY, 11);
  large = someBytes(LARGE_BODY, 23);
  writeFileBytes(directory / "small.bin", small);
  writeFileBytes(directory / "large.bin", large);
}

TEST(SecretsInMemory, NoCopyAtTheMenuAfterJobsThroughPipes) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  TempDirectory directory;
  std::string small;
  std::string large;
  makeInputs(directory.path, small, large);
  OpenPipes program(directory.path);
  ASSERT_GT(program.pid(), 0);
  // A redirected output is written out when the program waits with a time
  // limit or a notice, not at every menu.
  ASSERT_TRUE(waitForIdleAfter(program, "", 5s));
  for (const SecretJob& job : SECRET_JOBS) {
    SCOPED_TRACE(job.what);
    ASSERT_TRUE(program.send(jobScript(job.dialogue)));
    ASSERT_TRUE(waitForIdleAfter(program, job.missing ? NOT_FOUND_NOTICE_END : DONE_NOTICE, 60s));
    // A key ends the notice; the menu drops it and waits for the next.
    ASSERT_TRUE(program.send("x"));
    ASSERT_TRUE(waitForIdleAfter(program, "", 10s));
    EXPECT_TRUE(noSecretIn(program.pid(), job.what));
  }
  // The end of standard input ends the program in the orderly way.
  program.closeInput();
  const std::optional<ExitStatus> status = program.waitForExit(30s);
  ASSERT_TRUE(status) << "the program was still running at the deadline";
  EXPECT_EQ(*status, ExitStatus::exitedWith(0));
  EXPECT_EQ(readFileBytes(directory.path / "small.out"), small);
  EXPECT_EQ(readFileBytes(directory.path / "large.out"), large);
}

// The key pattern on a terminal; the keys as typed have a test of their own.
constexpr SecretForm KEY_PATTERN[] = {SecretForm::KeyPattern};

TEST(SecretsInMemory, NoCopyAtTheMenuAfterJobsOnATerminal) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  std::string small;
  std::string large;
  makeInputs(term.directory(), small, large);
  ASSERT_TRUE(waitForMenu(term));
  for (const SecretJob& job : SECRET_JOBS) {
    SCOPED_TRACE(job.what);
    ASSERT_TRUE(answerJob(term, job.dialogue));
    ASSERT_TRUE(term.waitForTextAnywhere(job.missing ? NOT_FOUND_NOTICE_END : DONE_NOTICE, 60s));
    term.sendKeys("x");
    ASSERT_TRUE(waitForMenu(term));
    ASSERT_TRUE(term.waitUntilIdle());
    EXPECT_TRUE(noSecretIn(term.pid(), job.what, KEY_PATTERN));
  }
  // Signals that arrive later save the registers on the stack: none may
  // still hold the key pattern.
  term.resize(30, 100);
  term.resize(25, 80);
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(noSecretIn(term.pid(), "after two changes of the terminal's size", KEY_PATTERN));
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(readFileBytes(term.directory() / "small.out"), small);
  EXPECT_EQ(readFileBytes(term.directory() / "large.out"), large);
}

// The password's keys, read from the terminal in one piece with the names
// before them, leave no record of them behind once they have been taken:
// neither in the key queue nor in the list the keys of one read are
// decoded into before they are queued.
TEST(SecretsInMemory, NoTypedKeyOfThePasswordAtTheMenuOnATerminal) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  PtySession term;
  writeFileBytes(term.directory() / "small.bin", someBytes(SMALL_BODY, 11));
  ASSERT_TRUE(waitForMenu(term));
  const JobDialogue dialogue{Job::Encrypt, "small.bin", "small.sev", PASSWORD};
  ASSERT_TRUE(answerJob(term, dialogue, JobStep::InputPrompt));
  term.sendKeys(answerKeys(dialogue));  // the names and the password in one read
  ASSERT_TRUE(term.waitForTextAnywhere(DONE_NOTICE));
  term.sendKeys("x");
  ASSERT_TRUE(waitForMenu(term));
  ASSERT_TRUE(term.waitUntilIdle());
  constexpr SecretForm KEY_RECORDS[] = {SecretForm::KeyRecords};
  EXPECT_TRUE(noSecretIn(term.pid(), "after the job", KEY_RECORDS));
}

// --- at the key wait of a fatal failure -----------------------------------------

// A job that fails before, during or after its body ends at the key wait
// with the password, its key and the stream wiped, whichever call met the
// failure: creating the output, opening the input, writing the header,
// closing the files; and so does a break typed in the middle of the
// password.
struct FatalJob {
  const char* name;
  JobDialogue dialogue;
  std::string_view failure;  // the report's text; empty: the break
  std::string steps{};       // launch steps (launch_steps.h), if any
};

void PrintTo(const FatalJob& job, std::ostream* out) {
  *out << job.name;
}

// The first descriptor a job's files take: 0 to 2 are the standard streams,
// 3 and 4 the console's signal pipe.
constexpr std::string_view FIRST_FILE_DESCRIPTOR = "5";

const FatalJob FATAL_JOBS[] = {
    {"OutputReadOnly",
     {Job::Encrypt, "small.bin", "readonly.out", PASSWORD},
     "Path/File access error"},
    {"OutputPathNotFound",
     {Job::Encrypt, "small.bin", "nodir/out.sev", PASSWORD},
     "Path not found"},
    {"InputADirectory", {Job::Encrypt, "folder", "out.sev", PASSWORD}, "Path/File access error"},
    {"HeaderWriteOnAFullDevice", {Job::Encrypt, "small.bin", "/dev/full", PASSWORD}, "Disk full"},
    {"DecryptionToAReadOnlyOutput",
     {Job::Decrypt, "small.sev", "readonly.out", PASSWORD},
     "Path/File access error"},
    {"ErrorAtClose",
     {Job::Encrypt, "small.bin", "out.sev", PASSWORD},
     "Device I/O error",
     "closefails:" + std::string(FIRST_FILE_DESCRIPTOR)},
    {"BreakInThePassword", {Job::Encrypt, "small.bin", "out.sev", PASSWORD}, ""},
};

class SecretsAtTheFatalKeyWait : public ::testing::TestWithParam<FatalJob> {};

TEST_P(SecretsAtTheFatalKeyWait, NoCopyWhileTheEndWaitsForAKey) {
  SKIP_UNLESS_PROGRAMS_CAN_BE_WATCHED();
  const FatalJob& job = GetParam();
  const bool breaking = job.failure.empty();
  PtyOptions options;
  if (!job.steps.empty()) {
    options.program = launcherPath();
    options.extraEnvironment = {launchSteps(job.steps)};
  }
  PtySession term(options);
  const std::string small = someBytes(SMALL_BODY, 11);
  writeFileBytes(term.directory() / "small.bin", small);
  writeFileBytes(term.directory() / "small.sev", encrypted(small, PASSWORD));
  writeFileBytes(term.directory() / "readonly.out", "kept");
  fs::permissions(term.directory() / "readonly.out",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(term.directory() / "folder");

  ASSERT_TRUE(waitForMenu(term));
  if (breaking) {
    ASSERT_TRUE(answerJob(term, job.dialogue, JobStep::PasswordPrompt));
    term.sendKeys(job.dialogue.password + "\x03");
  } else {
    ASSERT_TRUE(answerJob(term, job.dialogue));
  }
  ASSERT_TRUE(term.waitForTextAnywhere(KEY_WAIT_LINE, 30s));
  ASSERT_TRUE(term.waitUntilIdle());
  EXPECT_TRUE(term.waitForTextAnywhere(breaking ? "*Break*" : reportHead(job.failure)));
  EXPECT_TRUE(noSecretIn(term.pid(), job.name));
  term.sendKeys("k");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(breaking ? 0 : 1));
  EXPECT_EQ(readFileBytes(term.directory() / "readonly.out"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Failures, SecretsAtTheFatalKeyWait, ::testing::ValuesIn(FATAL_JOBS),
                         [](const ::testing::TestParamInfo<FatalJob>& each) {
                           return std::string(each.param.name);
                         });

// --- the memory closed to others -------------------------------------------------

// Starts `sleep` as the user nobody; returns once it runs, or -1.
pid_t startYardstick() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!becomeNobody()) _exit(127);
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    if (readFileBytes("/proc/" + std::to_string(pid) + "/comm") == "sleep\n") return pid;
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Whether a process of the user nobody can open /proc/<pid>/mem: 0, or the
// errno of the refusal.
int nobodyOpensMemoryOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/mem";
  const pid_t child = fork();
  if (child == 0) {
    if (!becomeNobody()) _exit(255);
    _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : errno);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The owner the system gives the /proc files of `pid`: the process's own
// user, or root when the process is not dumpable (and then no core file is
// written of it either).
uid_t procOwner(pid_t pid) {
  struct stat info {};
  if (stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &info) != 0) return 1;
  return info.st_uid;
}

// The program, run as the user nobody, is not dumpable: no other process of
// nobody's can read its memory, and no core file is written of it. A sleep
// of nobody's is the yardstick: its memory is open to nobody.
TEST(ClosedMemory, NoOtherProcessOfTheSameUserCanReadItAndNoCoreIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: runs the program and its yardstick as nobody";
  const pid_t yardstick = startYardstick();
  ASSERT_GT(yardstick, 0);
  const int yardstickAnswer = nobodyOpensMemoryOf(yardstick);
  const uid_t yardstickOwner = procOwner(yardstick);
  kill(yardstick, SIGKILL);
  waitpid(yardstick, nullptr, 0);
  if (yardstickAnswer == 255) GTEST_SKIP() << "cannot become the user nobody";
  EXPECT_EQ(yardstickOwner, NOBODY);
  if (yardstickAnswer != 0) {
    GTEST_SKIP() << "no process of nobody's may read another's memory here: "
                 << std::strerror(yardstickAnswer);
  }

  PtySession term(
      PtyOptions{.extraEnvironment = {launchSteps("nobody")}, .program = launcherPath()});
  ASSERT_TRUE(waitForMenu(term));
  EXPECT_EQ(nobodyOpensMemoryOf(term.pid()), EACCES);
  EXPECT_EQ(procOwner(term.pid()), 0u);
  term.sendKeys("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
}

}  // namespace
}  // namespace sorvane::e2e
