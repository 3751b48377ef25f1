/*
 * Turns a job's answers into timed keystrokes for a terminal or lines for a redirected input, and
 * recognises fatal reports in captured output. On a terminal runJob goes through answerJob, which
 * waits for each prompt on the row dialogueLines gives before typing, and a failed wait is
 * returned at once with the later answers untyped. Through pipes nothing is awaited: jobsScript
 * joins all dialogues beforehand and runScript hands them over as standard input.
 */
#include "e2e/job_runs.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "e2e/launch_steps.h"

namespace sorvane::e2e {

namespace {

constexpr std::string_view EXIT_KEY_LINE = "3\n";

// Types `answer` and Enter once the prompt it answers stands on `line`.
::testing::AssertionResult answerAt(PtySession& term, int line, std::string_view prompt,
                                    std::string_view answer) {
  if (auto shown = term.waitForText(line, prompt); !shown) return shown;
  term.sendKeys(std::string(answer) + "\r");
  return ::testing::AssertionSuccess();
}

}  // namespace

std::string reportHead(std::string_view text) {
  // The blanks are matched one for one, and endsWithReport takes its cut length from this text.
  return std::string(text) + " in module SOV      at address ";
}

std::string reportPattern(std::string_view text) {
  // Only the head is escaped; the site stays a live expression and accepts upper-case digits only.
  return literalPattern(reportHead(text)) + "[0-9A-F]{4}:[0-9A-F]{4}";
}

std::string literalPattern(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // "a.b(c" becomes "a\.b\(c". A hyphen needs no escape, being special only inside brackets,
    // which are escaped themselves.
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

::testing::AssertionResult endsWithReport(const std::string& output, std::string_view text) {
  // The line ends, the head, and a site of nine characters: the report's length.
  const std::size_t length = 2 + reportHead(text).size() + 9 + 2;
  // For "Disk full" the head has 40 characters, so the last 53 bytes are compared.
  const std::regex report("\r\n" + reportPattern(text) + "\r\n");
  // The size is tested first because the unsigned subtraction would wrap on a shorter output.
  if (output.size() >= length && std::regex_match(output.substr(output.size() - length), report)) {
    return ::testing::AssertionSuccess();
  }
  const std::size_t shown = std::min<std::size_t>(output.size(), 300);
  return ::testing::AssertionFailure()
         << "standard output does not end with the report for \"" << text
         << "\"; it ends with: " << escapeBytes(output.substr(output.size() - shown));
}

::testing::AssertionResult reportRightAfterPassword(const std::string& output,
                                                    std::string_view text) {
  // Matched against the tail only: the whole output of a long job is too
  // much for the recursive matcher.
  const std::size_t at = output.rfind(PASSWORD_PROMPT);
  // Nothing may stand between the prompt and its line end, so an echoed password fails the match.
  const std::regex expected(literalPattern(PASSWORD_PROMPT) + "\r\n\r\n" + reportPattern(text) +
                            "\r\n");
  // substr throws when given npos, so the missing prompt is ruled out first.
  if (at != std::string::npos && std::regex_match(output.substr(at), expected)) {
    return ::testing::AssertionSuccess();
  }
  const std::size_t shown = std::min<std::size_t>(output.size(), 300);
  return ::testing::AssertionFailure()
         << "no report of \"" << text << "\" right after the password prompt; the output ends: "
         << escapeBytes(output.substr(output.size() - shown));
}

char menuKey(Job job) {
  return job == Job::Encrypt ? '1' : '2';
}

std::string_view inputPrompt(Job job) {
  return job == Job::Encrypt ? ENCRYPT_INPUT_PROMPT : DECRYPT_INPUT_PROMPT;
}

// Encryption: password on 6, working line on 7, notice on 9. Decryption: password on 10, header on
// 11 and 12, working line on 13, notice on 15.
DialogueLines dialogueLines(Job job) {
  // The decryption's warning takes lines 4 to 7; after the password its
  // header's two lines come before the working line.
  return job == Job::Encrypt ? DialogueLines{4, 5, 6, 9} : DialogueLines{8, 9, 10, 15};
}

::testing::AssertionResult answerJob(PtySession& term, const JobDialogue& dialogue, JobStep until) {
  const DialogueLines lines = dialogueLines(dialogue.job);
  term.sendKeys(std::string(1, menuKey(dialogue.job)));
  if (until == JobStep::InputPrompt)
    return term.waitForText(lines.input, inputPrompt(dialogue.job));
  if (auto typed = answerAt(term, lines.input, inputPrompt(dialogue.job), dialogue.input); !typed) {
    return typed;
  }
  if (until == JobStep::OutputPrompt) return term.waitForText(lines.output, OUTPUT_PROMPT);
  if (auto typed = answerAt(term, lines.output, OUTPUT_PROMPT, dialogue.output); !typed) {
    return typed;
  }
  if (until == JobStep::PasswordPrompt) return term.waitForText(lines.password, PASSWORD_PROMPT);
  return answerAt(term, lines.password, PASSWORD_PROMPT, dialogue.password);
}

::testing::AssertionResult runJob(PtySession& term, const JobDialogue& dialogue,
                                  std::chrono::milliseconds deadline) {
  if (auto answered = answerJob(term, dialogue); !answered) return answered;
  // The deadline covers this wait alone; the prompts before it are awaited with waitForText's
  // default.
  return term.waitForText(dialogueLines(dialogue.job).done, DONE_NOTICE, deadline);
}

std::string answerKeys(const JobDialogue& dialogue) {
  return dialogue.input + "\r" + dialogue.output + "\r" + dialogue.password + "\r";
}

std::string jobKeys(const JobDialogue& dialogue) {
  return menuKey(dialogue.job) + answerKeys(dialogue);
}

std::string jobScript(const JobDialogue& dialogue) {
  // The key must be a string here: a char plus a literal would be pointer arithmetic. An
  // encryption of in to out with pw gives "1\nin\nout\npw\n".
  return std::string(1, menuKey(dialogue.job)) + "\n" + dialogue.input + "\n" + dialogue.output +
         "\n" + dialogue.password + "\n";
}

std::string jobsScript(const std::vector<JobDialogue>& dialogues) {
  std::string script;
  for (const JobDialogue& dialogue : dialogues) script += jobScript(dialogue);
  return script + std::string(EXIT_KEY_LINE);
}

PipeRun runScript(const std::filesystem::path& directory, const std::string& script,
                  std::string_view steps) {
  PipeOptions options;
  options.input = script;
  options.workingDirectory = directory;
  // Without steps the default program of PipeOptions runs directly; otherwise the launcher takes
  // its place and gets the steps through the environment.
  if (!steps.empty()) {
    options.program = launcherPath();
    options.extraEnvironment = {launchSteps(steps)};
  }
  return runWithPipes(options);
}

}  // namespace sorvane::e2e
