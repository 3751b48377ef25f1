// Runs the real program on a pseudo-terminal and reads the terminal back
// through libvterm, an independent terminal emulator, as a person would see it.
//
//   PtySession term(PtyOptions{.typedAhead = "x"});   // 80 x 25, a fresh temp directory
//   ASSERT_TRUE(term.waitForText(8, "   Selection:"));  // line 8 starts with it
//   EXPECT_EQ(term.cell(3, 1).character, U'\u2500');
//   EXPECT_EQ(term.cell(1, 1).foreground, 11);         // PC colour numbers
//   ASSERT_TRUE(term.waitUntilIdle());                 // every key taken, nothing pending
//   term.sendKeys("3");
//   ASSERT_TRUE(term.waitForExit());
//   EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0));
//   EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
//
// Lines and columns are counted from 1, as the program counts them. Every
// query reads the emulator as it stands after the output received so far;
// waitFor and friends receive more output until their condition holds. A wait
// that runs out fails with the condition's name and a dump of the screen.
// Expected screens: screen_expectations.h.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/process_support.h"

struct VTerm;
struct VTermScreen;

namespace sorvane::e2e {

// A colour the emulator holds that is not one of the 16 PC colours.
inline constexpr int COLOUR_DEFAULT = -1;  // the terminal's default colour (no SGR colour set)
inline constexpr int COLOUR_OTHER = -2;    // a 256-colour index above 15, or RGB

// Cursor shapes as the emulator reports them (DECSCUSR).
inline constexpr int CURSOR_BLOCK = 1;
inline constexpr int CURSOR_UNDERLINE = 2;
inline constexpr int CURSOR_BAR = 3;

// One cell as shown: its character and PC colour numbers (0 to 15).
struct CellView {
  char32_t character = U' ';
  int foreground = COLOUR_DEFAULT;
  int background = COLOUR_DEFAULT;
  bool blink = false;
  friend bool operator==(const CellView&, const CellView&) = default;
};

// The whole terminal at one moment.
struct ScreenSnapshot {
  int lines = 0;
  int columns = 0;
  std::vector<CellView> cells;  // line by line from line 1
  int cursorLine = 1;
  int cursorColumn = 1;
  bool cursorVisible = true;
  int cursorShape = CURSOR_BLOCK;
  bool altScreen = false;

  const CellView& cell(int line, int column) const;
  // The characters of a line as UTF-8, all columns, trailing blanks kept.
  std::string lineText(int line) const;
  // Every line with its number, the colour runs of each line and the cursor.
  std::string dump() const;
  friend bool operator==(const ScreenSnapshot&, const ScreenSnapshot&) = default;
};

struct PtyOptions {
  int lines = 25;
  int columns = 80;
  // Where the program runs; empty: a fresh temporary directory of the session.
  std::filesystem::path workingDirectory{};
  // "NAME=value" entries added to the program's environment.
  std::vector<std::string> extraEnvironment{};
  // Bytes already in the terminal's input queue when the program starts: keys
  // typed ahead. They pass the terminal's initial (cooked) settings, so no
  // Ctrl-C or similar here.
  std::string typedAhead{};
  // Standard output to a pipe instead of the terminal (standard input and
  // standard error stay on the terminal); the bytes are in pipedOutput().
  bool outputToPipe = false;
  // Standard input from a pipe that stays open instead of the terminal
  // (standard output and error stay on it); its bytes come from sendInput().
  bool inputFromPipe = false;
  // Bytes the emulator takes before the program starts, as if a program
  // before it had written them (a cursor shape set, say).
  std::string terminalBefore{};
  // The emulator's answers to queries (cursor shape, attributes, ...) are
  // dropped instead of sent back: a terminal that answers nothing.
  bool dropAnswers = false;
  std::string program = PROGRAM_PATH;
  // The arguments after the program's name; none: the menu program.
  std::vector<std::string> arguments{};
};

// termios values equal in every flag, control character and speed.
bool sameSettings(const termios& a, const termios& b);
std::string describeSettings(const termios& settings);

class PtySession {
 public:
  explicit PtySession(PtyOptions options = {});
  // Kills the program if it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // --- driving the program ---

  // Writes bytes to the terminal as keys typed.
  void sendKeys(std::string_view bytes);
  // Writes bytes into standard input's pipe (PtyOptions::inputFromPipe).
  void sendInput(std::string_view bytes);
  // Changes the terminal's size (the program gets SIGWINCH) and the emulator's.
  void resize(int lines, int columns);
  void sendSignal(int signal);
  // Closes the terminal's master side: the terminal goes away (hang-up).
  void closeTerminal();
  // Fills the terminal's output buffer to the brim without reading it, as a
  // hung connection leaves it: the program's next write to the terminal is
  // not taken. Returns how many bytes it took to fill it. Nothing the
  // program writes is received until a wait below reads the terminal.
  std::size_t fillTerminalOutput();

  // --- waiting ---

  // Receives output until `condition` holds or `deadline` passes.
  ::testing::AssertionResult waitFor(const std::function<bool()>& condition, std::string_view what,
                                     std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // Until line `line` begins with `text` (UTF-8), from column 1.
  ::testing::AssertionResult waitForText(int line, std::string_view text,
                                         std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // Until some line holds `text` anywhere.
  ::testing::AssertionResult waitForTextAnywhere(
      std::string_view text, std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // Until the program has read every key sent and sleeps waiting for input
  // with no time limit; then every byte it wrote has been received. This is how
  // a test knows that keys have had all their effect without sleeping.
  ::testing::AssertionResult waitUntilIdle(std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // Receives output for exactly `span`. Only for the few checks that something
  // does NOT happen over time (processor use while idle); never to wait for
  // something to happen.
  void observeFor(std::chrono::milliseconds span);
  // Until the program has ended; then all its output has been received.
  ::testing::AssertionResult waitForExit(std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
  // The same without reading the terminal: a terminal that stays stalled.
  ::testing::AssertionResult waitForExitUnread(
      std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

  // --- what the terminal shows ---

  std::string lineText(int line) const;
  CellView cell(int line, int column) const;
  ScreenSnapshot snapshot() const;
  std::string dump() const { return snapshot().dump(); }
  int cursorLine() const;
  int cursorColumn() const;
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }
  bool altScreenActive() const { return altScreen_; }
  int bellCount() const { return bells_; }
  // The alternate screen as it stood just before the program last left it.
  const std::optional<ScreenSnapshot>& altScreenAtExit() const { return altScreenAtExit_; }
  // Every byte the program wrote to the terminal so far.
  const std::string& terminalOutput() const { return output_; }
  // Standard output's bytes when PtyOptions::outputToPipe is set.
  const std::string& pipedOutput() const { return pipedOutput_; }

  // --- the process and the terminal device ---

  pid_t pid() const { return pid_; }
  bool running() const { return !status_; }
  std::optional<ExitStatus> exitStatus() const { return status_; }
  const std::filesystem::path& directory() const { return directory_; }
  // The terminal's settings now, and as they were before the program started.
  termios terminalSettings() const;
  // Bytes in the terminal's input queue that nobody has read: what the
  // shell after the program would read as typed.
  int unreadInput() const;
  const termios& initialSettings() const { return initialSettings_; }

 private:
  void receive(int timeoutMs);
  ::testing::AssertionResult awaitExit(std::chrono::milliseconds deadline, bool receiving);
  void drain();
  void feed(const char* bytes, std::size_t length);
  void feedEmulator(std::string_view bytes);
  void reap();
  void writeMaster(std::string_view bytes);
  void writeTo(int fd, std::string_view bytes);

  friend struct EmulatorEvents;

  PtyOptions options_;
  std::unique_ptr<TempDirectory> ownDirectory_;
  std::filesystem::path directory_;
  int master_ = -1;
  int slave_ = -1;
  int pipe_ = -1;
  int inputPipe_ = -1;  // the write end of standard input's pipe
  int processHandle_ = -1;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  termios initialSettings_{};

  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
  int cursorShape_ = CURSOR_BLOCK;
  bool altScreen_ = false;
  int bells_ = 0;
  std::optional<ScreenSnapshot> altScreenAtExit_;
  std::string output_;
  std::string pipedOutput_;
  std::string heldBack_;  // an escape sequence not yet complete
  std::uint64_t readTarget_ = 0;
};

}  // namespace sorvane::e2e
