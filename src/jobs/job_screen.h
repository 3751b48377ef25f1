// What the cipher jobs show on the screen: the dialogue they begin with,
// the notices with their waits, and the progress line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/name_check.h"

namespace sorvane {

struct JobProfile {
  std::string_view inputPrompt;
  int passwordRetries;  // empty passwords answered with a re-prompt
};

inline constexpr JobProfile ENCRYPTION_PROFILE{"   Input File (leave blank to go back):", 3};
inline constexpr JobProfile DECRYPTION_PROFILE{"   Input File(leave blank to go back):", 2};
inline constexpr int OUTPUT_NAME_RETRIES = 3;

struct DialogueOutcome {
  bool proceed = false;  // false: abandon, back to the menu
  std::string inputName;
  std::string outputName;
  std::string password;  // a registered live secret when given; wiped by the job when it ends
  // Typed at the terminal, or read from a redirected input: how the names
  // become the file system's UTF-8.
  NameOrigin nameOrigin = NameOrigin::Typed;
};

enum class NoticeWait { NoWait, WaitTwoSeconds, WaitForKey };

DialogueOutcome runJobDialogue(const JobProfile& profile);

// Red notice block at the cursor: an empty line, the text, an empty line.
void showNotice(std::string_view text, NoticeWait wait);

// Rewrites the progress line on line 25 for byte `index` of `total`.
void showProgress(std::string_view label, std::int64_t index, std::int64_t total);

}  // namespace sorvane
