// Arbitrary terminal bytes and pauses into the key decoder. A byte 0xFE is
// followed by a pause in milliseconds; every other byte is fed as sent.
// Then the same input, as the text of a control string, must give no key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys/key_decoder.h"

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

// A control string made of the input: the first byte picks the introducer, the
// terminator and whether pauses come between the bytes (below the escape
// timeout, or below the control string's timeout once its text has begun); the
// text is every later byte but those that end a string (BEL, CAN, SUB, ESC and
// the C1 ST of an 8-bit string), format effectors and other controls included.
// It gives no key, and the letter after it comes out alone.
void checkControlString(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  static constexpr std::string_view INTRODUCERS[] = {"\x1bP", "\x1b]", "\x1b_", "\x1b^", "\x1bX",
                                                     "\x90",  "\x9d",  "\x9f",  "\x9e",  "\x98"};
  static constexpr std::string_view TERMINATORS[] = {"\x1b\\", "\x07", "\x9c"};
  const std::uint8_t choice = data[0];
  const std::string_view introducer = INTRODUCERS[choice % 10];
  const bool eightBit = introducer.size() == 1;
  std::string bytes(introducer);
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t byte = data[i];
    if (byte == 0x07 || byte == 0x18 || byte == 0x1A || byte == 0x1B) continue;
    if (eightBit && byte == 0x9C) continue;
    // A control first after a 7-bit introducer means it was typed by hand.
    if (bytes.size() == introducer.size() && (byte < 0x20 || byte == 0x7F)) bytes.push_back('0');
    bytes.push_back(static_cast<char>(byte));
  }
  if (bytes.size() == introducer.size()) bytes.push_back('0');
  const std::string_view terminator = TERMINATORS[(choice / 10) % (eightBit ? 3 : 2)];
  bytes.append(terminator);
  bytes.push_back('x');

  KeyDecoder decoder;
  std::vector<Key> keys;
  for (const char b : bytes) {
    feedByte(decoder, static_cast<std::uint8_t>(b), keys);
    if ((choice & 0x80) != 0) {
      const bool longPause = (choice & 0x40) != 0 && decoderTimeout(decoder) > ESCAPE_TIMEOUT;
      const auto pause = longPause ? CONTROL_STRING_TIMEOUT : ESCAPE_TIMEOUT;
      feedIdle(decoder, pause - std::chrono::milliseconds{1}, keys);
    }
  }
  if (keys.size() != 1 || keys[0] != Key{.character = 'x'}) std::abort();
  if (decoderPending(decoder)) std::abort();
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
  // Once the longest timeout has passed, nothing is held back any more.
  feedIdle(decoder, CONTROL_STRING_TIMEOUT, keys);
  checkKeys(keys);
  if (decoderPending(decoder)) std::abort();

  checkControlString(data, size);
  return 0;
}
