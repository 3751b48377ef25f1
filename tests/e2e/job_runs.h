// One cipher job as the end-to-end tests run it: the texts of its dialogue
// and endings, its dialogue typed on a terminal one answer per prompt, and
// the same answers as the script of a redirected input.
//
//   ASSERT_TRUE(waitForMenu(term));
//   ASSERT_TRUE(runJob(term, {Job::Encrypt, "in", "out", "pw"}));   // up to the Done notice
//   ASSERT_TRUE(runJob(term, {Job::Decrypt, "out", "back", "pw"}));  // its 2 ends the notice
//
//   ASSERT_TRUE(answerJob(term, {Job::Encrypt, "in"}, JobStep::OutputPrompt));
//   term.sendKeys("a,b\r");                                          // something unusual
//
//   const PipeRun run = runScript(directory, jobsScript({{Job::Encrypt, "in", "out", "pw"}}));
//
// On a terminal every wait is for the text at the start of the line where a
// job begun at the menu shows it (dialogueLines): on a screen that no entry or
// notice has scrolled.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/pipe_harness.h"
#include "e2e/pty_harness.h"
#include "e2e/run_phases.h"

namespace sorvane::e2e {

enum class Job { Encrypt, Decrypt };

// The prompts as shown, with their question mark and blank (the encryption's
// input prompt and the Done notice: run_phases.h).
inline constexpr std::string_view DECRYPT_INPUT_PROMPT = "   Input File(leave blank to go back):? ";
inline constexpr std::string_view OUTPUT_PROMPT = "   Output File:? ";
inline constexpr std::string_view PASSWORD_PROMPT = "   Password:? ";
// The line of the key wait after a fatal report or a break.
inline constexpr std::string_view KEY_WAIT_LINE = "Hit any key to return to system";

// The fatal report of `text` as far as its site, as a text to look for:
// "Disk full in module SOV      at address ".
std::string reportHead(std::string_view text);
// The whole report line of `text`, without line ends, as a regular
// expression: reportHead, then the site, four hexadecimal digits, a colon and
// four more.
std::string reportPattern(std::string_view text);
// `text` as a regular expression that matches exactly it.
std::string literalPattern(std::string_view text);

// Whether `output` ends with the one-line fatal report naming `text`.
::testing::AssertionResult endsWithReport(const std::string& output, std::string_view text);

// Whether `output`, from its last password prompt on, is that prompt, its
// line end and the fatal report of `text` alone: a job that failed before
// its file work began.
::testing::AssertionResult reportRightAfterPassword(const std::string& output,
                                                    std::string_view text);

// A job and its three answers, each typed as it stands.
struct JobDialogue {
  Job job = Job::Encrypt;
  std::string input{};
  std::string output{};
  std::string password{};
};

// The key that starts `job` at the menu: '1' or '2'.
char menuKey(Job job);
std::string_view inputPrompt(Job job);

// The lines of a job begun at the menu: its three prompts, and the Done
// notice after a file work that nothing interrupted.
struct DialogueLines {
  int input = 0;
  int output = 0;
  int password = 0;
  int done = 0;
};
DialogueLines dialogueLines(Job job);

// How far answerJob takes a job.
enum class JobStep {
  InputPrompt,     // the input prompt shown, nothing typed at it
  OutputPrompt,    // the input name entered, the output prompt shown
  PasswordPrompt,  // both names entered, the password prompt shown
  Answered,        // the password entered; what follows is the caller's to wait for
};

// From the menu: types the job's menu key, then each answer and Enter once
// its prompt stands on its line, up to `until`. The menu is not awaited: the
// key that ends the Done notice of a job before may be this job's menu key.
::testing::AssertionResult answerJob(PtySession& term, const JobDialogue& dialogue,
                                     JobStep until = JobStep::Answered);

// answerJob, then the Done notice on its line within `deadline`.
::testing::AssertionResult runJob(PtySession& term, const JobDialogue& dialogue,
                                  std::chrono::milliseconds deadline = DEFAULT_DEADLINE);

// The three answers typed in one go, each with Enter.
std::string answerKeys(const JobDialogue& dialogue);
// The whole dialogue typed in one go at the menu: the menu key, then answerKeys.
std::string jobKeys(const JobDialogue& dialogue);

// One job as lines of a redirected input: the menu key and each answer on a
// line of its own (a line end right after the menu key ends no entry).
std::string jobScript(const JobDialogue& dialogue);
// Jobs one after the other, then the exit key: the menu key of each job ends
// the Done notice of the one before, and the exit key the last one's.
std::string jobsScript(const std::vector<JobDialogue>& dialogues);

// Runs the program in `directory` with `script` as its standard input; with
// `steps`, through the launcher that carries them out first (launch_steps.h).
PipeRun runScript(const std::filesystem::path& directory, const std::string& script,
                  std::string_view steps = {});

}  // namespace sorvane::e2e
