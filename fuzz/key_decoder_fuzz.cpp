// Arbitrary terminal bytes and pauses into the key decoder. A byte 0xFE is
// followed by a pause in milliseconds; every other byte is fed as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "console/key_decoder.h"

using namespace sorvane;

namespace {

void checkKeys(const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    // A key is a character, or a key without one reported by its scan code.
    if (key.character == 0 && key.scanCode == 0 && !key.isBreak) std::abort();
    if (key.fromStream) std::abort();
    std::size_t length = keyText(key).size();
    if (length != (key.character != 0 ? 1u : 2u)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 1 < size) {
      feedIdle(decoder, std::chrono::milliseconds{data[++i]}, keys);
    } else {
      feedByte(decoder, data[i], keys);
    }
    checkKeys(keys);
    keys.clear();
  }
  // Once the timeout has passed, nothing is held back any more.
  feedIdle(decoder, ESCAPE_TIMEOUT, keys);
  checkKeys(keys);
  if (decoderPending(decoder)) std::abort();
  return 0;
}
