// What the encryption job writes, computed independently of the program: the
// header "SEV" 1 0 3, then every plain byte combined by exclusive-or with the
// password followed by one byte holding its length, repeated end to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane::e2e {

inline constexpr std::string_view ENCRYPTED_HEADER{"SEV\x01\x00\x03", 6};

// Key byte number `index` (from 0) for `password`.
inline char keyByte(std::string_view password, std::uint64_t index) {
  const std::uint64_t position = index % (password.size() + 1);
  return position < password.size() ? password[position] : static_cast<char>(password.size());
}

// The body alone: every byte of `plain` combined with the repeated key.
inline std::string transformedBody(std::string_view plain, std::string_view password) {
  std::string out;
  out.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    out += static_cast<char>(plain[i] ^ keyByte(password, i));
  }
  return out;
}

// The whole file an encryption of `plain` with `password` writes.
inline std::string encrypted(std::string_view plain, std::string_view password) {
  return std::string(ENCRYPTED_HEADER) + transformedBody(plain, password);
}

}  // namespace sorvane::e2e
