#include "console/keys/terminal_answers.h"

namespace sorvane {
namespace {

constexpr std::uint8_t ESC = 0x1b;
constexpr std::uint8_t C1_DCS = 0x90;
constexpr std::uint8_t C1_CSI = 0x9b;

// The steps of the matcher: the bytes of either answer seen so far.
enum Step : std::uint8_t {
  IDLE,
  AFTER_ESC,
  DCS_OPENED,    // ESC P
  DCS_VALID,     // ESC P 1
  DCS_DOLLAR,    // ESC P 1 $
  DCS_REPORT,    // ESC P 1 $ r
  SHAPE_DIGITS,  // ESC P 1 $ r N
  SHAPE_SPACE,   // ESC P 1 $ r N SP
  CSI_OPENED,    // ESC [
  ATTRIBUTES,    // ESC [ ? and its parameters
};

// A cursor shape has one digit or two; more is no answer of ours.
constexpr int SHAPE_LIMIT = 99;

bool isDigit(std::uint8_t byte) {
  return byte >= '0' && byte <= '9';
}

// The step a byte leads to from the idle matcher.
Step start(std::uint8_t byte) {
  if (byte == ESC) return AFTER_ESC;
  if (byte == C1_DCS) return DCS_OPENED;
  if (byte == C1_CSI) return CSI_OPENED;
  return IDLE;
}

}  // namespace

void scanAnswerByte(TerminalAnswers& answers, std::uint8_t byte) {
  Step next = IDLE;
  switch (static_cast<Step>(answers.step)) {
    case IDLE:
      next = start(byte);
      break;
    case AFTER_ESC:
      next = byte == 'P' ? DCS_OPENED : byte == '[' ? CSI_OPENED : start(byte);
      break;
    case DCS_OPENED:
      next = byte == '1' ? DCS_VALID : start(byte);
      break;
    case DCS_VALID:
      next = byte == '$' ? DCS_DOLLAR : start(byte);
      break;
    case DCS_DOLLAR:
      next = byte == 'r' ? DCS_REPORT : start(byte);
      break;
    case DCS_REPORT:
      answers.number = 0;
      [[fallthrough]];
    case SHAPE_DIGITS:
      if (isDigit(byte) && answers.number * 10 + (byte - '0') <= SHAPE_LIMIT) {
        answers.number = answers.number * 10 + (byte - '0');
        next = SHAPE_DIGITS;
      } else if (byte == ' ' && answers.step == SHAPE_DIGITS) {
        next = SHAPE_SPACE;
      } else {
        next = start(byte);
      }
      break;
    case SHAPE_SPACE:
      if (byte == 'q') {
        answers.cursorShape = answers.number;
      } else {
        next = start(byte);
      }
      break;
    case CSI_OPENED:
      next = byte == '?' ? ATTRIBUTES : start(byte);
      break;
    case ATTRIBUTES:
      if (isDigit(byte) || byte == ';') {
        next = ATTRIBUTES;
      } else if (byte == 'c') {
        answers.attributesSeen = true;
      } else {
        next = start(byte);
      }
      break;
  }
  answers.step = next;
}

}  // namespace sorvane
