// The terminal's answers to the two questions the console asks at start,
// picked out of the bytes the terminal sends, whatever else they hold:
//   ESC P $ q SP q ESC \   its cursor shape (DECRQSS for DECSCUSR), answered
//                          ESC P 1 $ r N SP q ESC \ where it knows the question
//   ESC [ c                its device attributes, answered ESC [ ? ... c by
//                          nearly every terminal; answers come in the order
//                          asked, so once this one is in, no other is on its way
// A pure state machine over the raw bytes, apart from the key decoder, which
// takes the same answers in and makes no keys of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvane {

inline constexpr std::string_view CURSOR_SHAPE_QUESTION = "\x1bP$q q\x1b\\";
inline constexpr std::string_view ATTRIBUTES_QUESTION = "\x1b[c";

struct TerminalAnswers {
  int cursorShape = -1;         // the N of the cursor shape answer; -1 until it came
  bool attributesSeen = false;  // the device attributes answer came
  std::uint8_t step = 0;        // where the matcher stands (see terminal_answers.cpp)
  int number = 0;               // the digits of N so far
};

// Takes one byte the terminal sent.
void scanAnswerByte(TerminalAnswers& answers, std::uint8_t byte);

}  // namespace sorvane
