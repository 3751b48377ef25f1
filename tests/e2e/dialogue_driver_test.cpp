// Another program driving this one as a dialogue, as expect-style tools and
// front ends do: it sends each answer only once the prompt for it has
// arrived, through a standard input that stays open. Everything printed
// before a wait for input must reach standard output, or the terminal, by
// then; else both programs wait for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "e2e/encrypted_form.h"
#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"
#include "e2e/screen_expectations.h"

namespace sorvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view SELECTION = "   Selection:";
constexpr std::string_view OUTPUT_PROMPT = "   Output File:? ";
constexpr std::string_view PASSWORD_PROMPT = "   Password:? ";
constexpr std::string_view PLAIN = "a dialogue, one answer at a time";

// The program with standard input and output pipes and no terminal; the
// input stays open until the session ends.
class PipeDialogue {
 public:
  PipeDialogue() {
    signal(SIGPIPE, SIG_IGN);
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    const std::vector<std::string> environment = programEnvironment(directory_.path, {});
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int errors = open("/dev/null", O_WRONLY);
      if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
          dup2(errors, STDERR_FILENO) < 0) {
        _exit(127);
      }
      execProgram(PROGRAM_PATH, directory_.path, environment);
    }
    close(input[0]);
    close(output[1]);
    toProgram_ = input[1];
    fromProgram_ = output[0];
    fcntl(fromProgram_, F_SETFL, fcntl(fromProgram_, F_GETFL) | O_NONBLOCK);
  }
  ~PipeDialogue() {
    if (!ended_ && pid_ > 0) {
      kill(pid_, SIGKILL);
      int ignored = 0;
      waitpid(pid_, &ignored, 0);
    }
    for (const int fd : {toProgram_, fromProgram_}) {
      if (fd >= 0) close(fd);
    }
  }
  PipeDialogue(const PipeDialogue&) = delete;
  PipeDialogue& operator=(const PipeDialogue&) = delete;

  const std::filesystem::path& directory() const { return directory_.path; }
  const std::string& output() const { return output_; }

  // Until what the program wrote so far ends with `text`.
  ::testing::AssertionResult waitForEnding(std::string_view text) {
    const auto end = Clock::now() + DEFAULT_DEADLINE;
    while (!output_.ends_with(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0 || fromProgram_ < 0) {
        return ::testing::AssertionFailure()
               << "standard output does not end with \"" << text << "\"; it holds: "
               << escapeBytes(
                      output_.substr(output_.size() - std::min<std::size_t>(output_.size(), 200)));
      }
      pollfd waiting{fromProgram_, POLLIN, 0};
      poll(&waiting, 1, static_cast<int>(left.count()));
      receive();
    }
    return ::testing::AssertionSuccess();
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = write(toProgram_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        ADD_FAILURE() << "writing to the program failed";
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  // Until the program has ended and its output is closed; its status. A
  // program still running at the deadline is killed.
  ExitStatus waitForExit() {
    const auto end = Clock::now() + DEFAULT_DEADLINE;
    while (fromProgram_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "the program was still running at the deadline";
        kill(pid_, SIGKILL);
        break;
      }
      pollfd waiting{fromProgram_, POLLIN, 0};
      poll(&waiting, 1, static_cast<int>(left.count()));
      receive();
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    ended_ = true;
    return ExitStatus::fromWaitStatus(status);
  }

 private:
  // Takes what standard output holds now; closes it at its end.
  void receive() {
    char buffer[8192];
    for (;;) {
      const ssize_t got = read(fromProgram_, buffer, sizeof buffer);
      if (got > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) {
        close(fromProgram_);
        fromProgram_ = -1;
      }
      return;
    }
  }

  TempDirectory directory_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int toProgram_ = -1;
  int fromProgram_ = -1;
  std::string output_;
};

// Standard output a pipe: each prompt is there before its answer is sent, and
// the whole transcript is the one the same answers give when sent at once.
TEST(DialogueDriver, RunsAnEncryptionThroughPipes) {
  PipeDialogue dialogue;
  writeFileBytes(dialogue.directory() / "in.txt", std::string(PLAIN));
  ASSERT_TRUE(dialogue.waitForEnding(SELECTION));
  dialogue.send("1");
  ASSERT_TRUE(dialogue.waitForEnding(ENCRYPT_INPUT_PROMPT));
  dialogue.send("in.txt\r");
  ASSERT_TRUE(dialogue.waitForEnding(OUTPUT_PROMPT));
  dialogue.send("out.sev\r");
  ASSERT_TRUE(dialogue.waitForEnding(PASSWORD_PROMPT));
  dialogue.send("pw\r");
  ASSERT_TRUE(dialogue.waitForEnding(std::string(DONE_NOTICE) + "\r\n\r\n"));
  dialogue.send("x");  // ends the notice's wait; the menu drops it
  ASSERT_TRUE(dialogue.waitForEnding(SELECTION));
  dialogue.send("3");
  EXPECT_EQ(dialogue.waitForExit(), ExitStatus::exitedWith(0));
  EXPECT_EQ(readFileBytes(dialogue.directory() / "out.sev"), encrypted(PLAIN, "pw"));

  PipeOptions atOnce;
  atOnce.input = "1in.txt\rout.sev\rpw\rx3";
  TempDirectory directory;
  writeFileBytes(directory.path / "in.txt", std::string(PLAIN));
  atOnce.workingDirectory = directory.path;
  const PipeRun run = runWithPipes(atOnce);
  ASSERT_EQ(run.status, ExitStatus::exitedWith(0)) << run.describe();
  EXPECT_EQ(escapeBytes(dialogue.output()), escapeBytes(run.output));
}

// Standard output the terminal, standard input a pipe: the screen is drawn
// before each wait, so the driver can read each prompt off the terminal.
TEST(DialogueDriver, RunsAnEncryptionOnATerminalWithInputFromAPipe) {
  PtyOptions options;
  options.inputFromPipe = true;
  PtySession term(options);
  writeFileBytes(term.directory() / "in.txt", std::string(PLAIN));
  ASSERT_TRUE(waitForMenu(term));
  term.sendInput("1");
  ASSERT_TRUE(term.waitForText(4, ENCRYPT_INPUT_PROMPT));
  term.sendInput("in.txt\r");
  ASSERT_TRUE(term.waitForText(5, OUTPUT_PROMPT));
  term.sendInput("out.sev\r");
  ASSERT_TRUE(term.waitForText(6, PASSWORD_PROMPT));
  term.sendInput("pw\r");
  ASSERT_TRUE(term.waitForText(9, DONE_NOTICE));
  EXPECT_TRUE(term.lineText(4).starts_with(std::string(ENCRYPT_INPUT_PROMPT) + "in.txt "));
  term.sendInput("x");
  ASSERT_TRUE(waitForMenu(term));
  term.sendInput("3");
  ASSERT_TRUE(term.waitForExit());
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(terminalGivenBack(term));
  EXPECT_EQ(readFileBytes(term.directory() / "out.sev"), encrypted(PLAIN, "pw"));
}

}  // namespace
}  // namespace sorvane::e2e
