#include "ending/shown_name.h"

#include <array>
#include <cstdint>

namespace sorvane {
namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026

// How many bytes the valid UTF-8 character at the start of `rest` takes
// (overlong forms, surrogates and code points past U+10FFFF are not valid),
// or 0 when it starts with no valid character.
std::size_t validCharacterLength(std::string_view rest) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80;  // the bounds of the second byte
  std::uint8_t high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (rest.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// Whether the character of `length` bytes at the start of `rest` is shown
// as it is: neither a C0 control nor DEL nor a C1 control.
bool printable(std::string_view rest, std::size_t length) {
  const auto lead = static_cast<std::uint8_t>(rest[0]);
  if (length == 1) return lead >= 0x20 && lead != 0x7F;
  return !(length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(rest[1]) < 0xA0);
}

// The shown form gathered in a buffer and handed over when it is full.
struct Pieces {
  std::array<char, 256> bytes{};
  std::size_t length = 0;
  ShownNameSink sink;
  void* context;

  void flush() {
    if (length > 0) sink(std::string_view(bytes.data(), length), context);
    length = 0;
  }
  void add(std::string_view piece) {
    if (bytes.size() - length < piece.size()) flush();
    piece.copy(bytes.data() + length, piece.size());
    length += piece.size();
  }
  void addEscaped(std::uint8_t byte) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', DIGITS[byte >> 4], DIGITS[byte & 0xF]};
    add(std::string_view(escaped, sizeof escaped));
  }
};

}  // namespace

void showName(std::string_view name, ShownNameSink sink, void* context) {
  Pieces pieces{.sink = sink, .context = context};
  if (name.empty()) pieces.add("''");
  std::size_t at = 0;
  while (at < name.size()) {
    const std::string_view rest = name.substr(at);
    const std::size_t valid = validCharacterLength(rest);
    const std::size_t taken = valid == 0 ? 1 : valid;
    if (name.size() > SHOWN_NAME_LIMIT && at + taken > SHOWN_NAME_LIMIT) {
      pieces.add(ELLIPSIS);
      break;
    }
    if (valid != 0 && printable(rest, valid)) {
      pieces.add(rest.substr(0, valid));
    } else {
      for (std::size_t i = 0; i < taken; ++i) pieces.addEscaped(static_cast<std::uint8_t>(rest[i]));
    }
    at += taken;
  }
  pieces.flush();
}

std::string shownName(std::string_view name) {
  std::string shown;
  showName(
      name,
      [](std::string_view piece, void* text) { static_cast<std::string*>(text)->append(piece); },
      &shown);
  return shown;
}

}  // namespace sorvane
