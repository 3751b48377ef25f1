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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cipher/cipher.h"
#include "cipher/encrypted_file.h"
#include "console/console.h"
#include "console/screen/text_screen.h"
#include "files/file_service.h"
#include "jobs/frame/frame.h"
#include "jobs/header_io.h"
#include "jobs/job_screen.h"
#include "jobs/job_texts.h"
#include "jobs/transfer/transfer.h"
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
    closeFile(input);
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

// What the menu's watch keeps between blocks: the last byte shown.
struct BodyProgress {
  std::string_view label;
  std::int64_t shown = 0;
};

bool showBodyProgress(void* context, std::int64_t done, std::int64_t total) {
  auto& progress = *static_cast<BodyProgress*>(context);
  showProgressRun(progress.label, progress.shown + 1, done, total);
  progress.shown = done;
  refreshTerminalSometimes();
  return true;
}

// Moves body bytes 1 to `total` from the input's position to the output's,
// transformed by the job's stream, with the progress line. A read or write
// failure, or an input that no longer holds `total` bytes, ends the program
// at the byte where the byte-by-byte road would have met it, with the
// progress shown up to that byte.
void moveBody(ByteFile& input, ByteFile& output, CipherStream& stream, std::string_view label,
              std::int64_t total) {
  BodyProgress progress{label};
  const TransferOutcome outcome =
      transferBody(input, output, stream, total, TransferWatch{showBodyProgress, &progress});
  if (!outcome.failed()) return;
  showProgressRun(label, progress.shown + 1, outcome.failedByte, total);
  if (outcome.writeError != 0) failWrite(output, outcome.writeError);
  if (outcome.readError != 0) failRead(input, outcome.readError);
  failShrunkInput(input);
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

// Reads the header and shows its magic as it comes (a control code among its
// bytes acts as printed) and its version.
void showEncryptedHeader(ByteFile& input) {
  TextScreen& screen = theScreen();
  const EncryptedHeader header = readEncryptedHeader(input);
  std::string magicLine = "   ";
  magicLine.append(header.magic.begin(), header.magic.end());
  printText(screen, magicLine, true);
  printText(screen, versionLine(header), true);
}

// The job from its dialogue to its closing notice, after the frame (and the
// decryption job's warnings) are on the screen.
//
// The password (registered by the dialogue), the key and the stream are on
// the list of live secrets while they exist, so that an ending met anywhere
// on the way (a failure of a file, a signal) wipes them. They are built in
// place (initialised from the call that makes them, never assigned), so no
// copy of them is left behind in a temporary. On each of its own ways out
// the job wipes them itself, and the stack below its frame, where its
// finished calls held them.
void runCipherJob(const JobKind& kind) {
  DialogueOutcome dialogue = runJobDialogue(kind.profile);
  if (!dialogue.proceed) {
    wipeText(dialogue.password);
    wipeStackBelowCaller();
    return;
  }
  CipherKey key = deriveCipherKey(dialogue.password);
  registerSecret(&key, sizeof key);
  wipeText(dialogue.password);

  ByteFile input;
  const std::optional<std::int64_t> length =
      openNonEmptyInput(dialogue.inputName, dialogue.nameOrigin, input);
  if (!length) {
    wipeSecret(&key, sizeof key);
    wipeStackBelowCaller();
    showNotice(kind.notFoundNotice, NoticeWait::WaitForKey);
    return;
  }
  ByteFile output;
  createOutputFile(dialogue.outputName, output, input.mode, dialogue.nameOrigin);
  std::int64_t total = *length;
  if (kind.decrypting) {
    // A file shorter than its header has no body.
    total = std::max<std::int64_t>(0, encryptedBodyLength(*length));
    showEncryptedHeader(input);
  } else {
    writeEncryptedHeader(output);
  }
  CipherStream stream = makeCipherStream(key);
  registerSecret(&stream, sizeof stream);
  wipeSecret(&key, sizeof key);
  printText(theScreen(), kind.workingLine, true);
  reserveOutputRoom(output, total);
  moveBody(input, output, stream, kind.progressLabel, total);

  closeFile(input);
  closeFile(output);
  wipeSecret(&stream, sizeof stream);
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
