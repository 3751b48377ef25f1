#include "signals/crash_signals.h"

#include <algorithm>
#include <iterator>

namespace sorvane {

bool isRealCrash(int signalNumber, int code, pid_t sender, pid_t self) {
  const bool fault = std::find(std::begin(FAULT_SIGNALS), std::end(FAULT_SIGNALS), signalNumber) !=
                     std::end(FAULT_SIGNALS);
  return fault && (code > 0 || sender == self);
}

}  // namespace sorvane
