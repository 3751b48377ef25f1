// The command form on a pseudo-terminal: the password typed with echo off
// (twice to encrypt), the terminal given back on every way out, the
// progress line on standard error, and the terminal refused for encrypted
// bytes. Through pipes: command_line_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "e2e/command_runs.h"
#include "e2e/encrypted_form.h"
#include "e2e/launch_steps.h"
#include "e2e/process_support.h"
#include "e2e/pty_harness.h"
#include "e2e/some_bytes.h"

namespace sorvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view FIRST_PROMPT = "Password: ";
constexpr std::string_view SECOND_PROMPT = "Password (again): ";

PtyOptions commandOn(const fs::path& directory, std::vector<std::string> arguments) {
  PtyOptions options;
  options.workingDirectory = directory;
  options.arguments = std::move(arguments);
  return options;
}

bool echoOff(const PtySession& term) {
  return (term.terminalSettings().c_lflag & ECHO) == 0;
}

// A line of the screen without the blanks after its text.
std::string trimmed(std::string line) {
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Whether any line of the screen holds `text`.
bool shown(const PtySession& term, std::string_view text) {
  for (int line = 1; line <= 25; ++line) {
    if (term.lineText(line).find(text) != std::string::npos) return true;
  }
  return false;
}

// The password asked on the terminal: each prompt shows with echo off, the
// typed text never shows, the terminal's settings are as before at the end.
TEST(CommandTerminal, PasswordTypedWithEchoOff) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<std::string> typed;  // one line per prompt
    int status;
    std::string message;   // on the screen after the run; empty: none
    std::string password;  // with status 0: the bytes the key is made of
  };
  const std::string plain = someBytes(4000, 23);
  const Case cases[] = {
      {"EncryptAsksTwice", {"encrypt", "in", "out"}, {"secret", "secret"}, 0, "", "secret"},
      {"DecryptAsksOnce", {"decrypt", "sev", "out"}, {"secret"}, 0, "", "secret"},
      {"Utf8Converted", {"encrypt", "in", "out"}, {"caf\xc3\xa9", "caf\xc3\xa9"}, 0, "", "caf\x82"},
      {"Mismatch",
       {"encrypt", "in", "out"},
       {"secret", "secreT"},
       1,
       "sorvane: /dev/tty: the two passwords differ",
       ""},
      {"Empty", {"encrypt", "in", "out"}, {""}, 1, "sorvane: /dev/tty: empty password", ""},
      {"MissingCharacter",
       {"decrypt", "sev", "out"},
       {"\xe2\x82\xac"},
       1,
       "sorvane: /dev/tty: password character U+20AC is not in code page 437",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    writeFileBytes(directory.path / "in", plain);
    writeFileBytes(directory.path / "sev", encrypted(plain, "secret"));
    PtySession term(commandOn(directory.path, c.arguments));
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      const std::string_view prompt = i == 0 ? FIRST_PROMPT : SECOND_PROMPT;
      ASSERT_TRUE(term.waitFor([&] { return shown(term, prompt); }, "the prompt"));
      EXPECT_TRUE(echoOff(term)) << describeSettings(term.terminalSettings());
      term.sendKeys(c.typed[i] + "\r");
    }
    ASSERT_TRUE(term.waitForExit());
    EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(c.status)) << term.dump();
    EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()));
    for (const std::string& typed : c.typed) {
      if (!typed.empty()) {
        EXPECT_FALSE(shown(term, typed)) << term.dump();
      }
    }
    if (!c.message.empty()) {
      EXPECT_TRUE(shown(term, c.message)) << term.dump();
    }
    if (c.status == 0) {
      const bool encrypting = c.arguments[0] == "encrypt";
      EXPECT_EQ(readFileBytes(directory.path / "out"),
                encrypting ? encrypted(plain, c.password) : plain);
    } else {
      EXPECT_EQ(entriesOf(directory.path), (Entries{"in", "sev"}));
    }
  }
}

// A signal at the prompt, sent or typed: the echo given back, the prompt's
// line ended, nothing written, the death by that signal.
TEST(CommandTerminal, SignalAtThePromptGivesTheEchoBack) {
  struct Case {
    std::string name;
    int signalNumber;
    bool typed;  // Ctrl-C on the terminal rather than a signal sent
  };
  const Case cases[] = {
      {"Terminated", SIGTERM, false},
      {"HungUp", SIGHUP, false},
      {"CtrlC", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    writeFileBytes(directory.path / "in", "plain");
    PtySession term(commandOn(directory.path, {"encrypt", "in", "out"}));
    ASSERT_TRUE(term.waitFor([&] { return shown(term, FIRST_PROMPT); }, "the prompt"));
    ASSERT_TRUE(echoOff(term));
    if (c.typed) {
      term.sendKeys("sec\x03");
    } else {
      term.sendSignal(c.signalNumber);
    }
    ASSERT_TRUE(term.waitForExit());
    EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(c.signalNumber));
    EXPECT_TRUE(sameSettings(term.terminalSettings(), term.initialSettings()))
        << describeSettings(term.terminalSettings());
    EXPECT_EQ(term.cursorLine(), 2) << term.dump();
    EXPECT_EQ(term.cursorColumn(), 1) << term.dump();
    EXPECT_EQ(entriesOf(directory.path), (Entries{"in"}));
  }
}

// Drawings of the progress line: each begins with a carriage return that
// is not the terminal's own before a line end.
std::size_t progressDrawings(const std::string& output) {
  std::size_t count = 0;
  for (std::size_t at = output.find('\r'); at != std::string::npos;
       at = output.find('\r', at + 1)) {
    if (at + 1 >= output.size() || output[at + 1] != '\n') ++count;
  }
  return count;
}

// On a terminal the progress line ends at "100%" with a line end, redrawn
// at most ten times a second; with --quiet nothing is written at all.
TEST(CommandTerminal, ProgressOnStandardErrorWhenItIsATerminal) {
  TempDirectory directory;
  const std::int64_t size = std::int64_t{16} << 20;
  writeMarkedSparseFile(directory.path / "big", size, 0, 4096, 'm');
  writeFileBytes(directory.path / "pw", "secret\n");

  const auto start = std::chrono::steady_clock::now();
  PtySession term(commandOn(directory.path, {"encrypt", "-p", "pw", "big", "out"}));
  ASSERT_TRUE(term.waitForExit(std::chrono::seconds(60)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(term.exitStatus(), ExitStatus::exitedWith(0)) << term.dump();
  EXPECT_TRUE(term.lineText(1).starts_with("100% 16.0 MiB of 16.0 MiB, ")) << term.dump();
  EXPECT_TRUE(term.terminalOutput().ends_with("\r\n")) << escapeBytes(term.terminalOutput());
  EXPECT_EQ(term.cursorLine(), 2);
  EXPECT_EQ(term.cursorColumn(), 1);
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
  EXPECT_LE(progressDrawings(term.terminalOutput()), static_cast<std::size_t>(tenths) + 1);

  PtySession quiet(commandOn(directory.path, {"decrypt", "-q", "-p", "pw", "out", "back"}));
  ASSERT_TRUE(quiet.waitForExit(std::chrono::seconds(60)));
  EXPECT_EQ(quiet.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_EQ(quiet.terminalOutput(), "");
}

// Encrypted bytes are binary: a terminal as OUTPUT is refused; decrypted
// bytes may go to one.
TEST(CommandTerminal, TerminalAsOutput) {
  TempDirectory directory;
  writeFileBytes(directory.path / "in", "hello");
  writeFileBytes(directory.path / "sev", encrypted("hello, terminal", "secret"));
  writeFileBytes(directory.path / "pw", "secret\n");

  PtySession refused(commandOn(directory.path, {"encrypt", "-p", "pw", "in", "-"}));
  ASSERT_TRUE(refused.waitForExit());
  EXPECT_EQ(refused.exitStatus(), ExitStatus::exitedWith(1));
  // The line is longer than the terminal is wide: it goes on on line 2.
  EXPECT_EQ((refused.lineText(1) + refused.lineText(2))
                .find("sorvane: standard output: a terminal takes no encrypted bytes; redirect "
                      "standard output or name an OUTPUT"),
            0U)
      << refused.dump();

  PtySession shownPlain(commandOn(directory.path, {"decrypt", "-q", "-p", "pw", "sev", "-"}));
  ASSERT_TRUE(shownPlain.waitForExit());
  EXPECT_EQ(shownPlain.exitStatus(), ExitStatus::exitedWith(0));
  EXPECT_TRUE(shownPlain.lineText(1).starts_with("hello, terminal")) << shownPlain.dump();
  EXPECT_EQ(entriesOf(directory.path), (Entries{"in", "pw", "sev"}));
}

// A batch on a terminal 40 columns wide: one progress line of the files and
// bytes done, fitted to the width, a skip's line written above it as it
// happens, and the last line below it after a signal. The batch is held
// with a file under way (its reading stalls) and the others done.
TEST(CommandTerminal, BatchProgressLineFitsAndLinesGoAboveIt) {
  if (SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer's runtime must come before a preloaded shim";
  TempDirectory directory;
  const fs::path& d = directory.path;
  writeFileBytes(d / "pw", "pw\n");
  writeFileBytes(d / "a", someBytes(64 << 10, 1));
  ASSERT_EQ(::mkfifo((d / "f").c_str(), 0600), 0);
  writeFileBytes(d / "c.stalls", someBytes(3 << 20, 2));
  writeFileBytes(d / "e", someBytes(64 << 10, 3));
  PtyOptions options =
      commandOn(d, {"encrypt", "-i", "-j", "2", "-p", "pw", "a", "f", "c.stalls", "e"});
  options.columns = 40;
  options.extraEnvironment = {std::string("LD_PRELOAD=") + SORVANE_STALL_ON_READ,
                              "SORVANE_STALL_MARK=" + (d / "stalled").string()};
  PtySession term(options);
  ASSERT_TRUE(
      term.waitFor([&] { return term.lineText(2).find("2 of 3 files") != std::string::npos; },
                   "the two small files counted done", std::chrono::seconds(60)))
      << term.dump();
  EXPECT_EQ(trimmed(term.lineText(1)), "sorvane: f: a FIFO, not a regular file") << term.dump();
  // Shorter than the width, so that it never wraps; the fields left out
  // first (the speed, the time left) are gone.
  const std::string line = trimmed(term.lineText(2));
  EXPECT_LT(line.size(), 40u) << line;
  EXPECT_TRUE(
      std::regex_match(line, std::regex(R"( *[0-9]+% 2 of 3 files, [0-9.]+ KiB of 3\.1 MiB)")))
      << line;
  EXPECT_EQ(trimmed(term.lineText(3)), "") << term.dump();
  term.sendSignal(SIGTERM);
  ASSERT_TRUE(term.waitForExit(std::chrono::seconds(60)));
  EXPECT_EQ(term.exitStatus(), ExitStatus::killedBy(SIGTERM)) << term.dump();
  EXPECT_EQ(trimmed(term.lineText(1)), "sorvane: f: a FIFO, not a regular file") << term.dump();
  EXPECT_NE(term.lineText(2).find("2 of 3 files"), std::string::npos) << term.dump();
  EXPECT_EQ(trimmed(term.lineText(3)), "sorvane: 2 done, 2 left as they were") << term.dump();
  EXPECT_EQ(entriesOf(d), (Entries{"a.sev", "c.stalls", "e.sev", "f", "pw", "stalled"}));
}

}  // namespace
}  // namespace sorvane::e2e
