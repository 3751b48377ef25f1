// The key input, from the terminal or from a redirected standard input.
//
// Before every wait for input, what was printed reaches standard output and
// the terminal is drawn, so that a program driving this one as a dialogue
// sees each prompt; this happens only when the wait would block, so long runs
// of input cost no extra writes.
#include "console/terminal/key_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/keys/line_editor.h"
#include "console/terminal/terminal.h"
#include "console/terminal/terminal_state.h"
#include "wipe/wipe.h"

namespace sorvane {
namespace {

// Clears the records of a list of keys once they are queued.
void wipeKeys(std::vector<Key>& keys) {
  wipeBytes(keys.data(), keys.capacity() * sizeof(Key));
  keys.clear();
}

// Queues keys the terminal sent. While the terminal is too small for the
// screen they are typed blind and dropped, and a break (Ctrl-C, Ctrl-Break)
// ends the program in the orderly way; in the end sequence's key wait, it is
// queued and ends the wait; during the file work it is held until the work
// is complete (see actOnHeldBreak), so that no output is left cut short.
void queueKeys(const std::vector<Key>& keys) {
  if (!terminalLargeEnough()) {
    for (const Key& key : keys) {
      if (keyRole(key) != KeyRole::Break) continue;
      if (console.awaitingEndKey) {
        console.keys.push_back(key);
      } else if (console.duringFileWork) {
        console.breakHeld = true;
      } else {
        runOrderlyEnd();
      }
      return;
    }
    return;
  }
  for (const Key& key : keys) console.keys.push_back(key);
}

// Reads what the terminal has sent, waiting at most `wait` (NO_LIMIT: no
// limit). Returns true when any byte arrived.
bool readTerminalInput(milliseconds wait) {
  if (!awaitReadable(console.keyboardFd, wait)) return false;
  std::uint8_t bytes[READ_SIZE];
  ssize_t count = ::read(console.keyboardFd, bytes, sizeof bytes);
  if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
    // Held back in the file work's watch, the ending comes once the work returns.
    if (!console.endsHeld) endOnLostTerminal();
    console.keyboardLost = true;
  }
  if (count <= 0) return false;
  if (console.questionsAsked && !console.answers.attributesSeen) {
    for (ssize_t i = 0; i < count; ++i) scanAnswerByte(console.answers, bytes[i]);
    takeCursorShapeAnswer();
  }
  // Every key takes at least one byte: with room for all of them the list
  // never moves, which would leave copies of a password's keys behind.
  std::vector<Key>& keys = console.decoded;
  keys.reserve(static_cast<std::size_t>(count) + console.decoder.pending.size());
  for (ssize_t i = 0; i < count; ++i) feedByte(console.decoder, bytes[i], keys);
  // What was typed may be a password: no copy stays behind on the stack.
  wipeBytes(bytes, static_cast<std::size_t>(count));
  console.decoder.idle = milliseconds{0};
  console.lastByte = Clock::now();
  queueKeys(keys);
  wipeKeys(keys);
  return true;
}

// Resolves a held-back Esc once its time has passed.
void resolveEscapeTimeout() {
  if (!decoderPending(console.decoder)) return;
  auto idle = std::chrono::duration_cast<milliseconds>(Clock::now() - console.lastByte);
  std::vector<Key>& keys = console.decoded;
  keys.reserve(console.decoder.pending.size());
  feedIdle(console.decoder, idle - console.decoder.idle, keys);
  queueKeys(keys);
  wipeKeys(keys);
}

// How long until a held-back Esc resolves, or NO_LIMIT when none is held.
milliseconds escapeWait() {
  if (!decoderPending(console.decoder)) return NO_LIMIT;
  auto idle = std::chrono::duration_cast<milliseconds>(Clock::now() - console.lastByte);
  return escapeWaitLeft(decoderTimeout(console.decoder), idle);
}

// Waits until a key is queued.
void waitForQueuedKey() {
  gatherTerminalInput();
  while (console.keys.empty()) {
    refreshTerminal();
    readTerminalInput(escapeWait());
    resolveEscapeTimeout();
  }
}

// Waits at most `wait` (NO_LIMIT: no limit) until redirected standard input
// is readable. When it is not readable at once, the output is brought up to
// date first: whoever feeds the input may wait for it.
bool awaitStreamInput(milliseconds wait) {
  if (awaitReadable(console.inputFd, milliseconds{0})) return true;
  if (wait == milliseconds{0}) return false;
  refreshTerminal();
  return awaitReadable(console.inputFd, wait);
}

// The next byte of a redirected standard input, waiting for it; -1 at its end.
int nextStreamByte() {
  while (console.inputPosition == console.inputLength && !console.inputEnded) {
    if (!awaitStreamInput(NO_LIMIT)) continue;
    ssize_t count = ::read(console.inputFd, console.input.data(), console.input.size());
    if (count > 0) {
      console.inputPosition = 0;
      console.inputLength = static_cast<std::size_t>(count);
    } else if (count == 0) {
      console.inputEnded = true;
    } else if (errno != EINTR && errno != EAGAIN) {
      // A read error ends the input as its end does; it is told at the end.
      console.inputError = errno;
      console.inputEnded = true;
    }
  }
  if (console.inputPosition == console.inputLength) return -1;
  // A byte taken is cleared from the buffer: it may belong to a password.
  std::uint8_t byte = console.input[console.inputPosition];
  console.input[console.inputPosition++] = 0;
  return byte;
}

// Whether the redirected input has a byte (or its end) ready now, waiting
// at most `wait`.
bool streamReadable(milliseconds wait) {
  if (console.inputPosition < console.inputLength || console.inputEnded) return true;
  return awaitStreamInput(wait);
}

// When a wait of `seconds` ends: the limit counts whole ticks from the first
// tick after now, ticks running from the console's start.
Clock::time_point tickDeadline(int seconds) {
  const double now = std::chrono::duration<double>(Clock::now() - console.tickOrigin).count();
  const double end = tickDeadlineSeconds(now, seconds);
  return console.tickOrigin +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(end));
}

// Takes the first queued key out, clearing its place in the queue: typed keys
// may be a password's.
Key takeFrontKey() {
  Key key = console.keys.front();
  console.keys.front() = Key{};
  console.keys.pop_front();
  return key;
}

// A Ctrl-C held through the file work ends the program at the first look
// for keys after the work, the files closed, as a break at a prompt does.
void actOnHeldBreak() {
  if (console.breakHeld) breakProgram();
}

// Where keys come from: the terminal, or a redirected standard input, whose
// every byte is a key. Each operation is that of the public call of its
// name, past what the two have in common.
struct KeySource {
  std::string (*pollKey)();
  void (*awaitKeyInput)();
  void (*gatherBeforeWait)();  // before a timed wait draws the screen
  void (*awaitKeyUntil)(bool limited, Clock::time_point deadline);
  Key (*takeKey)();
  bool (*keyWaiting)();
  void (*discardQueuedKeys)();
  void (*awaitEndKey)();
};

// What is left of a timed wait until `deadline`; NO_LIMIT when it has none.
milliseconds remainingWait(bool limited, Clock::time_point deadline) {
  if (!limited) return NO_LIMIT;
  return std::max(std::chrono::ceil<milliseconds>(deadline - Clock::now()), milliseconds{0});
}

// --- the terminal ---------------------------------------------------------

std::string pollTerminalKey() {
  gatherTerminalInput();
  while (!console.keys.empty()) {
    Key key = takeFrontKey();
    if (key.isBreak || key.character == codeOf(KeyCode::Ignored)) continue;
    return keyText(key);
  }
  return {};
}

void awaitTerminalKeyUntil(bool limited, Clock::time_point deadline) {
  // Only a key queued after the start ends the wait: what the terminal sends
  // that is no key (a reply to a query, keys dropped at the size message)
  // does not.
  const std::size_t queuedBefore = console.keys.size();
  for (;;) {
    readTerminalInput(shorterWait(remainingWait(limited, deadline), escapeWait()));
    resolveEscapeTimeout();
    if (console.keys.size() > queuedBefore) return;
    if (limited && Clock::now() >= deadline) return;
    refreshTerminal();
  }
}

Key takeTerminalKey() {
  actOnHeldBreak();
  if (console.keys.empty()) waitForQueuedKey();
  return takeFrontKey();
}

bool terminalKeyWaiting() {
  actOnHeldBreak();
  gatherTerminalInput();
  return !console.keys.empty();
}

void discardTerminalKeys() {
  gatherTerminalInput();
  while (!console.keys.empty()) takeFrontKey();
}

void awaitTerminalEndKey() {
  // The Ctrl-C held through the file work is the key, while the message that
  // asked for it still shows.
  if (console.breakHeld && !terminalLargeEnough()) return;
  console.awaitingEndKey = true;
  // A short pause; what is typed during it is thrown away.
  auto until = Clock::now() + END_KEY_PAUSE;
  while (Clock::now() < until) {
    awaitReadable(-1,
                  std::max(std::chrono::ceil<milliseconds>(until - Clock::now()), milliseconds{0}));
  }
  discardTerminalKeys();
  waitForQueuedKey();
  takeFrontKey();
}

constexpr KeySource TERMINAL_KEYS{pollTerminalKey,       waitForQueuedKey,   gatherTerminalInput,
                                  awaitTerminalKeyUntil, takeTerminalKey,    terminalKeyWaiting,
                                  discardTerminalKeys,   awaitTerminalEndKey};

// --- a redirected standard input --------------------------------------------

std::string pollStreamKey() {
  int byte = nextStreamByte();
  if (byte < 0) runOrderlyEnd();
  notePolledByte(console.lineEnds, static_cast<std::uint8_t>(byte));
  return std::string(1, static_cast<char>(byte));
}

void awaitStreamKey() {
  while (!streamReadable(NO_LIMIT)) {
  }
}

void gatherNothing() {}

void awaitStreamKeyUntil(bool limited, Clock::time_point deadline) {
  // Any input (or its end) counts as the key; nothing is taken.
  while (!streamReadable(remainingWait(limited, deadline))) {
    if (limited && Clock::now() >= deadline) return;
  }
}

Key takeStreamKey() {
  for (;;) {
    int byte = nextStreamByte();
    if (byte < 0) raiseFatal("Input past end of file", SITE_INPUT_ENDED);
    if (auto key = streamByteKey(console.lineEnds, static_cast<std::uint8_t>(byte))) return *key;
  }
}

bool streamKeyWaiting() {
  return true;
}

void discardNothing() {}

void awaitNoEndKey() {}

constexpr KeySource STREAM_KEYS{pollStreamKey,       awaitStreamKey, gatherNothing,
                                awaitStreamKeyUntil, takeStreamKey,  streamKeyWaiting,
                                discardNothing,      awaitNoEndKey};

const KeySource* keySource = &STREAM_KEYS;

}  // namespace

void chooseKeySource(bool terminal) {
  keySource = terminal ? &TERMINAL_KEYS : &STREAM_KEYS;
}

// Takes in, without waiting, everything the terminal has sent so far.
void gatherTerminalInput() {
  if (console.keyboardFd < 0) return;
  while (readTerminalInput(milliseconds{0})) {
  }
  resolveEscapeTimeout();
}

std::string pollKey() {
  actOnHeldBreak();
  return keySource->pollKey();
}

void awaitKeyInput() {
  actOnHeldBreak();
  refreshTerminal();
  keySource->awaitKeyInput();
}

void timedKeyWait(std::int32_t seconds) {
  // Keys typed before the wait do not end it. They are taken in before the
  // screen is brought up to date: a key pressed in answer to what the wait
  // shows must count.
  actOnHeldBreak();
  keySource->gatherBeforeWait();
  refreshTerminal();
  const bool limited = tickWaitLimited(seconds);
  keySource->awaitKeyUntil(limited, limited ? tickDeadline(seconds) : Clock::time_point::max());
}

Key takeKey() {
  return keySource->takeKey();
}

bool keyWaiting() {
  return keySource->keyWaiting();
}

void discardQueuedKeys() {
  keySource->discardQueuedKeys();
}

void awaitEndKey() {
  refreshTerminal();
  keySource->awaitEndKey();
}

}  // namespace sorvane
