// Arbitrary terminal bytes into the matcher of the start's answers. Its state
// stays in bounds (a step of its own, a shape of two digits at most), what
// came in stays in, and whatever the bytes before, both answers sent whole
// afterwards are taken: no byte leaves the matcher stuck.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/keys/terminal_answers.h"

using namespace sorvane;

namespace {

// The matcher's steps, IDLE to ATTRIBUTES (terminal_answers.cpp).
constexpr std::uint8_t STEP_COUNT = 10;

void checkBounds(const TerminalAnswers& answers) {
  if (answers.step >= STEP_COUNT) std::abort();
  if (answers.cursorShape < -1 || answers.cursorShape > 99) std::abort();
  if (answers.number < 0 || answers.number > 99) std::abort();
}

void scan(TerminalAnswers& answers, std::string_view bytes) {
  for (const char byte : bytes) {
    const TerminalAnswers before = answers;
    scanAnswerByte(answers, static_cast<std::uint8_t>(byte));
    checkBounds(answers);
    if (before.cursorShape >= 0 && answers.cursorShape < 0) std::abort();
    if (before.attributesSeen && !answers.attributesSeen) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TerminalAnswers answers;
  scan(answers, std::string_view(reinterpret_cast<const char*>(data), size));

  // The shape answer's digits come from the input, so that every shape is tried.
  const int shape = size > 0 ? data[0] % 100 : 0;
  char digits[3] = {static_cast<char>('0' + shape / 10), static_cast<char>('0' + shape % 10), 0};
  TerminalAnswers after = answers;
  after.attributesSeen = false;
  scan(after, "\x1bP1$r");
  scan(after, shape < 10 ? std::string_view(digits + 1, 1) : std::string_view(digits, 2));
  scan(after, " q\x1b\\\x1b[?62;22c");
  if (after.cursorShape != shape || !after.attributesSeen) std::abort();
  return 0;
}
