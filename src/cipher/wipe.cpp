#include "cipher/wipe.h"

#include <string.h>

#include <array>
#include <cstdint>

namespace sorvane {

void wipeBytes(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  ::explicit_bzero(data, size);
}

// Never inlined: its frame is the one just below the caller's.
[[gnu::noinline]] void wipeStackBelowCaller() {
  std::array<std::uint8_t, STACK_WIPE_SIZE> below;
  wipeBytes(below.data(), below.size());
}

namespace {

struct LiveSecret {
  void* data = nullptr;
  std::size_t size = 0;
};

// Constant-initialised: there before any code runs, needing no memory.
std::array<LiveSecret, LIVE_SECRET_LIMIT> liveSecrets{};
std::size_t liveSecretsUsed = 0;

LiveSecret* findSecret(const void* data) {
  for (std::size_t i = 0; i < liveSecretsUsed; ++i) {
    if (liveSecrets[i].data == data) return &liveSecrets[i];
  }
  return nullptr;
}

}  // namespace

bool registerSecret(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return true;
  if (LiveSecret* known = findSecret(data)) {
    known->size = size;
    return true;
  }
  if (liveSecretsUsed == liveSecrets.size()) return false;
  liveSecrets[liveSecretsUsed++] = LiveSecret{data, size};
  return true;
}

void unregisterSecret(const void* data) {
  LiveSecret* known = findSecret(data);
  if (known == nullptr) return;
  *known = liveSecrets[--liveSecretsUsed];
  liveSecrets[liveSecretsUsed] = LiveSecret{};
}

void wipeSecret(void* data, std::size_t size) {
  wipeBytes(data, size);
  unregisterSecret(data);
}

std::size_t liveSecretCount() {
  return liveSecretsUsed;
}

// Never inlined, so that the stack wipe lies below the ending that calls it.
[[gnu::noinline]] void wipeLiveSecrets() {
  while (liveSecretsUsed > 0) {
    LiveSecret& last = liveSecrets[--liveSecretsUsed];
    wipeBytes(last.data, last.size);
    last = LiveSecret{};
  }
  wipeStackBelowCaller();
}

}  // namespace sorvane
