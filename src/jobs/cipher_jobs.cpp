// The encryption and the decryption job: dialogue, input check, file work
// and closing notice.
//
// The body moves in blocks read ahead of their writing, yet every result a
// user can see is that of the byte-by-byte road (progress line shown
// before each byte is read, then the byte read, transformed and written): the
// output bytes, the progress line after each block and at the end, every
// progress text on a redirected standard output, and the byte at which a read
// or write failure stops the job.
#include "jobs/cipher_jobs.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cipher/encrypted_file.h"
#include "console/console.h"
#include "console/screen/text_screen.h"
#include "engine/engine.h"
#include "files/file_service.h"
#include "jobs/frame/frame.h"
#include "jobs/job_screen.h"
#include "jobs/job_texts.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

constexpr std::string_view ENCRYPTION_NOT_FOUND =
    "   Input File not found. Please press a key to continue.";
constexpr std::string_view DECRYPTION_NOT_FOUND =
    "   Input File not found. Please press a key to return.";
constexpr std::string_view DONE_NOTICE = "   Done. Press a key to return...";
constexpr std::string_view ENCRYPTING = "   Encrypting...";
constexpr std::string_view DECRYPTING = "   Decrypting...";
constexpr std::string_view ENCRYPTING_LABEL = "   Encrypting byte";
constexpr std::string_view DECRYPTING_LABEL = "   Decrypting byte";
constexpr std::string_view WARNING_LINES[] = {
    "   The SOV file DOES NOT contain the password, so this program can't tell you",
    "   if you have the correct password. If you get a bunch of jumbled up",
    "   letters in you text document, you probaly have the wrong password.",
};

// Where the Done notice begins, whatever the dialogue printed before it.
constexpr int ENCRYPTION_DONE_LINE = 8;
constexpr int DECRYPTION_DONE_LINE = 14;
constexpr int DONE_COLUMN = 4;

// Opens the input, or tells that it is missing or empty (then closed again).
// Gives the input's length when it is there.
std::optional<std::int64_t> openNonEmptyInput(std::string_view name, NameOrigin origin,
                                              ByteFile& input) {
  if (openInputFile(name, input, origin) == InputOpening::NoSuchFile) return std::nullopt;
  const std::int64_t length = fileLength(input);
  if (length == 0) {
    closeMenuFile(input);
    return std::nullopt;
  }
  return length;
}

// The progress of bytes `first` to `last`, as showing it before each of
// them would leave it: every text on a redirected output, the last one on
// the screen.
void showProgressRun(std::string_view label, std::int64_t first, std::int64_t last,
                     std::int64_t total) {
  TextScreen& screen = theScreen();
  if (screen.stream.active) {
    streamProgressTexts(screen, label, first, last, total);
  } else {
    showProgress(label, last, total);
  }
}

// "   Version 1.0.3": the first number with its blank, the others without.
std::string versionLine(const EncryptedHeader& header) {
  std::string line = "   Version";
  line += numberText(header.version[0]);
  line += ".";
  line += numberText(header.version[1]).substr(1);
  line += ".";
  line += numberText(header.version[2]).substr(1);
  return line;
}

// What sets the two jobs apart.
struct JobKind {
  const JobProfile& profile;
  std::string_view notFoundNotice;
  std::string_view workingLine;  // "   Encrypting..."
  std::string_view progressLabel;
  int doneLine;
  bool decrypting;  // reads and shows the header instead of writing it
};

constexpr JobKind ENCRYPTION_JOB{ENCRYPTION_PROFILE, ENCRYPTION_NOT_FOUND, ENCRYPTING,
                                 ENCRYPTING_LABEL,   ENCRYPTION_DONE_LINE, false};
constexpr JobKind DECRYPTION_JOB{DECRYPTION_PROFILE, DECRYPTION_NOT_FOUND, DECRYPTING,
                                 DECRYPTING_LABEL,   DECRYPTION_DONE_LINE, true};

// Shows the header's magic as it came (a control code among its bytes acts
// as printed) and its version.
void showEncryptedHeader(const EncryptedHeader& header) {
  TextScreen& screen = theScreen();
  std::string magicLine = "   ";
  magicLine.append(header.magic.begin(), header.magic.end());
  printText(screen, magicLine, true);
  printText(screen, versionLine(header), true);
}

// What the menu's watch keeps between blocks: the job, and the last byte
// shown.
struct JobWatching {
  const JobKind& kind;
  std::int64_t shown = 0;
};

void showJobHeader(void* context, const JobOutcome& sofar) {
  const JobKind& kind = static_cast<JobWatching*>(context)->kind;
  if (kind.decrypting) showEncryptedHeader(sofar.header);
  printText(theScreen(), kind.workingLine, true);
}

// The watch ends nothing itself: an ending that is due (a signal, a
// terminal that went away) stops the job, and comes once the engine has
// returned, its read-ahead thread joined.
bool showBodyProgress(void* context, std::int64_t done, std::int64_t total) {
  auto& watching = *static_cast<JobWatching*>(context);
  showProgressRun(watching.kind.progressLabel, watching.shown + 1, done, total);
  watching.shown = done;
  return refreshTerminalDuringWork();
}

// The job from its dialogue to its closing notice, after the frame (and the
// decryption job's warnings) are on the screen. The engine works on the
// files opened here, the input's length taken at its opening. A failure
// ends the program at the byte where the byte-by-byte road (progress line
// shown before each byte is read, then the byte read, transformed and
// written) would have met it, with the progress shown up to that byte.
//
// The password is on the list of live secrets (registered by the dialogue)
// until it is wiped here, the key and the stream while the engine holds
// them, so that an ending met anywhere on the way wipes them. On each of its
// own ways out the job wipes the stack below its frame, where its finished
// calls held them.
void runCipherJob(const JobKind& kind) {
  DialogueOutcome dialogue = runJobDialogue(kind.profile);
  if (!dialogue.proceed) {
    wipeText(dialogue.password);
    wipeStackBelowCaller();
    return;
  }
  ByteFile input;
  const std::optional<std::int64_t> length =
      openNonEmptyInput(dialogue.inputName, dialogue.nameOrigin, input);
  if (!length) {
    wipeText(dialogue.password);
    wipeStackBelowCaller();
    showNotice(kind.notFoundNotice, NoticeWait::WaitForKey);
    return;
  }
  ByteFile output;
  createOutputFile(dialogue.outputName, output, input.mode, dialogue.nameOrigin);
  const JobSpec jobSpec{
      .input = &input, .output = &output, .length = *length, .password = dialogue.password};
  JobWatching watching{kind};
  const JobWatch watch{showJobHeader, showBodyProgress, &watching};
  const JobOutcome outcome =
      kind.decrypting ? decryptFile(jobSpec, watch) : encryptFile(jobSpec, watch);
  wipeText(dialogue.password);
  endIfDue();
  if (outcome.failed()) {
    if (outcome.step == JobStep::Body) {
      showProgressRun(kind.progressLabel, watching.shown + 1, outcome.failedByte, outcome.total);
    }
    // The file service's ends, each with its text and site.
    if (outcome.end == JobEnd::WriteFailed) failWrite(output, outcome.error);
    if (outcome.end == JobEnd::ReadFailed) failRead(outcome.error);
    failShrunkInput();
  }

  closeMenuFile(input);
  closeMenuFile(output);
  wipeStackBelowCaller();
  locate(theScreen(), kind.doneLine, DONE_COLUMN);
  showNotice(DONE_NOTICE, NoticeWait::WaitForKey);
}

}  // namespace

// After the job, the stack is wiped once more from above its frame: the
// wipes within it cannot reach the few bytes their own frames leave out.
void runEncryptionJob() {
  drawFrame();
  runCipherJob(ENCRYPTION_JOB);
  wipeStackBelowCaller();
}

void runDecryptionJob() {
  drawFrame();
  TextScreen& screen = theScreen();
  for (std::string_view line : WARNING_LINES) printText(screen, line, true);
  endLine(screen);
  runCipherJob(DECRYPTION_JOB);
  wipeStackBelowCaller();
}

}  // namespace sorvane
