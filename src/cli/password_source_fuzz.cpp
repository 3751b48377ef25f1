// Arbitrary first lines into the password's end. The first byte says whether
// the line went on past the buffer; the rest is the line as read. An accepted
// password is 1 to 255 bytes; a line that is not UTF-8 stays as it is, and a
// UTF-8 one becomes one code page 437 byte per character; a refused character
// is one code page 437 lacks; a password the menu's entry cannot give is
// refused as such; and no byte of the line as read is left past
// the password's end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/password_source.h"
#include "codepage/cp437.h"
#include "password/menu_entry.h"

using namespace sorvane;

namespace {

// The characters of well-formed UTF-8, in order.
std::u32string codePoints(std::string_view text) {
  std::u32string points;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : utf8Lead(lead)->length;
    char32_t point = length == 1 ? lead : lead & (0x7FU >> length);
    for (std::size_t next = 1; next < length; ++next) {
      point = point << 6 | (static_cast<std::uint8_t>(text[at + next]) & 0x3FU);
    }
    points += point;
    at += length;
  }
  return points;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  PasswordBuffer password;
  password.overlong = (data[0] & 1) != 0;
  const std::size_t read = std::min(size - 1, password.bytes.size());
  std::copy_n(data + 1, read, password.bytes.begin());
  password.length = read;
  std::string_view line(reinterpret_cast<const char*>(data + 1), read);
  if (line.ends_with('\r')) line.remove_suffix(1);

  const PasswordCheck check = finishPassword(password);
  if (password.overlong) {
    if (check.verdict != PasswordVerdict::TooLong) std::abort();
    return 0;
  }
  if (check.verdict == PasswordVerdict::MissingCharacter) {
    if (!isUtf8(line) || cp437FromCodePoint(check.missing)) std::abort();
    if (codePoints(line).find(check.missing) == std::u32string::npos) std::abort();
    wipePassword(password);
    return 0;
  }
  const std::string_view made(password.bytes.data(), password.length);
  if (!isUtf8(line)) {
    if (made != line) std::abort();
  } else {
    const std::u32string points = codePoints(line);
    if (made.size() != points.size()) std::abort();
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (cp437FromCodePoint(points[i]) != static_cast<std::uint8_t>(made[i])) std::abort();
    }
  }
  const bool accepted = check.verdict == PasswordVerdict::Accepted;
  const bool enterable = checkMenuEntry(made).verdict == MenuEntryVerdict::Enterable;
  if (accepted != (!made.empty() && made.size() <= PASSWORD_LIMIT && enterable)) std::abort();
  if ((check.verdict == PasswordVerdict::NotAtMenu) !=
      (!made.empty() && !enterable && made.size() <= PASSWORD_LIMIT)) {
    std::abort();
  }
  if ((check.verdict == PasswordVerdict::Empty) != made.empty()) std::abort();
  if (std::any_of(password.bytes.begin() + static_cast<std::ptrdiff_t>(password.length),
                  password.bytes.end(), [](char c) { return c != 0; })) {
    std::abort();
  }
  wipePassword(password);
  return 0;
}
