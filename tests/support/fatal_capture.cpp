/*
 * Hooks that throw instead of returning, with the text copied into the exception, since a
 * string_view does not own its characters. SetUp puts both hooks in place and TearDown clears both
 * with null.
 */
#include "support/fatal_capture.h"

#include "wipe/wipe.h"

namespace sorvane::testing {
namespace {

[[noreturn]] void throwFatal(std::string_view text, FailureSite site) {
  throw FatalFailure(std::string(text), site);
}
[[noreturn]] void throwBreak() {
  throw BreakEnding();
}

}  // namespace

void installThrowingHooks() {
  setFatalHook(&throwFatal);
  setBreakHook(&throwBreak);
}

void registerTestSecret(void* bytes, std::size_t size) {
  registerSecret(bytes, size);
}

void FatalCapture::SetUp() {
  installThrowingHooks();
}
void FatalCapture::TearDown() {
  setFatalHook(nullptr);
  setBreakHook(nullptr);
}

}  // namespace sorvane::testing
