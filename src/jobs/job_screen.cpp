// The job dialogue, the notice block and the progress line.
#include "jobs/job_screen.h"

#include <optional>
#include <string>
#include <utility>

#include "console/console.h"
#include "console/prompt_line.h"
#include "console/screen/text_screen.h"
#include "files/file_service.h"
#include "jobs/frame/frame.h"
#include "jobs/job_texts.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

constexpr std::string_view OUTPUT_PROMPT = "   Output File:";
constexpr std::string_view PASSWORD_PROMPT = "   Password:";
constexpr std::string_view OUTPUT_MISSING = "   Please enter an output file name.";
constexpr std::string_view OUTPUT_GIVE_UP =
    "   No output file name entered, returning to main screen. Please wait.";
constexpr std::string_view SAME_FILE = "   Infile cannot be the same as outfile.";
constexpr std::string_view PASSWORD_MISSING = "   Please enter password.";
constexpr std::string_view PASSWORD_GIVE_UP =
    "   No password entered. Returning to main screen. Please wait.";

constexpr int SHORT_WAIT_SECONDS = 2;

// Whether two names are refused as one file: equal but for the case of A to
// Z, or two existing names of one file (another spelling of the path, a link).
bool refusedAsOneFile(std::string_view input, std::string_view output, NameOrigin origin) {
  return sameFileName(input, output) || namesOneFile(input, output, origin);
}

}  // namespace

DialogueOutcome runJobDialogue(const JobProfile& profile) {
  DialogueOutcome outcome;
  outcome.nameOrigin = inputIsConsole() ? NameOrigin::Typed : NameOrigin::Redirected;
  // Set once per job and never reset: misses before and after a same-file
  // refusal count together.
  int outputMisses = 0;
  int passwordMisses = 0;

  for (;;) {
    std::string inputName = promptLine(profile.inputPrompt, EntryEcho::EchoVisible);
    if (inputName.empty()) return outcome;

    std::string outputName;
    for (;;) {
      outputName = promptLine(OUTPUT_PROMPT, EntryEcho::EchoVisible);
      if (!outputName.empty()) break;
      if (outputMisses >= OUTPUT_NAME_RETRIES) {
        showNotice(OUTPUT_GIVE_UP, NoticeWait::WaitTwoSeconds);
        return outcome;
      }
      ++outputMisses;
      showNotice(OUTPUT_MISSING, NoticeWait::NoWait);
    }

    if (refusedAsOneFile(inputName, outputName, outcome.nameOrigin)) {
      showNotice(SAME_FILE, NoticeWait::NoWait);
      continue;
    }
    outcome.inputName = std::move(inputName);
    outcome.outputName = std::move(outputName);
    break;
  }

  for (;;) {
    // Comes back registered as a live secret, given or empty.
    std::string entry = promptLine(PASSWORD_PROMPT, EntryEcho::EchoHidden);
    if (!entry.empty()) {
      // Copied, not moved: a move would leave the bytes of a short password
      // behind in `entry`'s own buffer. The room for the longest entry puts
      // the password on the heap, where it stays when the outcome is handed
      // back, registered until the job wipes it.
      outcome.password.reserve(LINE_LIMIT);
      registerSecret(outcome.password.data(), outcome.password.capacity());
      outcome.password = entry;
      wipeText(entry);
      outcome.proceed = true;
      return outcome;
    }
    wipeText(entry);
    if (passwordMisses >= profile.passwordRetries) {
      showNotice(PASSWORD_GIVE_UP, NoticeWait::WaitTwoSeconds);
      return outcome;
    }
    ++passwordMisses;
    showNotice(PASSWORD_MISSING, NoticeWait::NoWait);
  }
}

void showNotice(std::string_view text, NoticeWait wait) {
  TextScreen& screen = theScreen();
  setColour(screen, NOTICE_FOREGROUND, std::nullopt);
  endLine(screen);
  printText(screen, text, true);
  endLine(screen);
  setColour(screen, TEXT_FOREGROUND, std::nullopt);
  switch (wait) {
    case NoticeWait::NoWait:
      break;
    case NoticeWait::WaitTwoSeconds:
      timedKeyWait(SHORT_WAIT_SECONDS);
      break;
    case NoticeWait::WaitForKey:
      timedKeyWait(0);
      break;
  }
}

void showProgress(std::string_view label, std::int64_t index, std::int64_t total) {
  TextScreen& screen = theScreen();
  locate(screen, BOTTOM_LINE, 1);
  printText(screen, progressLineText(label, index, total), false);
}

}  // namespace sorvane
