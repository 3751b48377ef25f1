#include "signals/crash_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace sorvane {
namespace {

constexpr pid_t SELF = 4242;
constexpr pid_t OTHER = 777;

// A fault signal is a crash when the system raised it for a fault or the
// program raised it itself; sent by another process, it only ends the program.
TEST(IsRealCrash, TellsFaultsFromSignalsSentByOthers) {
  struct Case {
    const char* name;
    int signalNumber;
    int code;
    pid_t sender;
    bool crash;
  };
  const Case cases[] = {
      {"a bad address", SIGSEGV, SEGV_MAPERR, 0, true},
      {"a general protection fault", SIGSEGV, 0x80 /* SI_KERNEL */, 0, true},
      {"a misaligned access", SIGBUS, BUS_ADRALN, 0, true},
      {"a division by zero", SIGFPE, FPE_INTDIV, 0, true},
      {"an illegal instruction", SIGILL, ILL_ILLOPN, 0, true},
      {"a breakpoint instruction", SIGTRAP, 0x80 /* SI_KERNEL */, 0, true},
      {"a breakpoint met by a debugger", SIGTRAP, TRAP_BRKPT, 0, true},
      {"abort()", SIGABRT, SI_TKILL, SELF, true},
      {"kill() of SIGSEGV by another", SIGSEGV, SI_USER, OTHER, false},
      {"kill() of SIGABRT by another", SIGABRT, SI_USER, OTHER, false},
      {"sigqueue() of SIGBUS by another", SIGBUS, SI_QUEUE, OTHER, false},
      {"tgkill() of SIGILL by another", SIGILL, SI_TKILL, OTHER, false},
      {"SIGTERM", SIGTERM, SI_USER, OTHER, false},
      {"SIGXCPU from the system", SIGXCPU, 0x80 /* SI_KERNEL */, 0, false},
      {"kill() of SIGTRAP by another", SIGTRAP, SI_USER, OTHER, false},
      {"a real-time signal raised by the program", SIGRTMIN, SI_TKILL, SELF, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRealCrash(c.signalNumber, c.code, c.sender, SELF), c.crash) << c.name;
  }
}

}  // namespace
}  // namespace sorvane
