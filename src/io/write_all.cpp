/*
 * Repeats the system's write on the unsent rest until everything went, an error other than EINTR
 * came or a write took nothing. A replaceable function decides whether an incomplete write is
 * given up.
 */
#include "io/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace sorvane {
namespace {

bool (*interruptionCheck)() = nullptr;

}  // namespace

void setInterruptionCheck(bool (*ends)()) {
  interruptionCheck = ends;
}

bool interruptionEnds() {
  return interruptionCheck != nullptr && interruptionCheck();
}

WriteOutcome writeAll(int fd, std::string_view bytes, bool (*ends)()) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    const std::string_view rest = bytes.substr(outcome.written);
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno != EINTR) {
      outcome.error = errno;
      break;
    }
    if (written == 0) break;
    if (written > 0) outcome.written += static_cast<std::size_t>(written);
    // Asked after a short count too: a signal that comes once some bytes went shows as a partial
    // write, not as EINTR.
    if (outcome.written < bytes.size() && ends != nullptr && ends()) {
      outcome.error = EINTR;
      break;
    }
  }
  return outcome;
}

}  // namespace sorvane
