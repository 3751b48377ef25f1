/*
 * Decides whether a text can be entered at the menu prompt: each byte must pass typedAsItself,
 * then the plain form is tried, and the quoted form only if plain fails. The first obstacle met
 * becomes the verdict.
 */
#include "password/menu_entry.h"

#include <algorithm>
#include <iterator>

namespace sorvane {
namespace {

constexpr std::uint8_t BLANK = 32;
constexpr std::uint8_t DROPPED = 253;
constexpr std::uint8_t DELETE = 127;
constexpr char QUOTE = '"';
constexpr char COMMA = ',';
constexpr std::size_t ENTRY_LIMIT = 255;
constexpr std::uint8_t CONTROLS_TYPED[] = {1, 4, 15, 16, 17, 19, 22, 23, 24, 25, 26};

}  // namespace

bool typedAsItself(std::uint8_t byte) {
  if (byte >= BLANK) return byte != DROPPED && byte != DELETE;
  return std::find(std::begin(CONTROLS_TYPED), std::end(CONTROLS_TYPED), byte) !=
         std::end(CONTROLS_TYPED);
}

MenuEntryCheck checkMenuEntry(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 128 up would be negative and compare below BLANK without
    // this cast.
    const auto byte = static_cast<std::uint8_t>(c);
    if (!typedAsItself(byte)) return {MenuEntryVerdict::UntypedByte, byte};
  }
  if (text.empty()) return {};
  const bool quote = text.find(QUOTE) != std::string_view::npos;
  const bool comma = text.find(COMMA) != std::string_view::npos;
  const bool endBlank = text.front() == ' ' || text.back() == ' ';
  // Plain: the line is the text itself.
  if (!comma && !endBlank && text.front() != QUOTE) return {};
  // Quoted: a double quote, then the text.
  if (text.front() == QUOTE) return {MenuEntryVerdict::LeadingQuote};
  if (quote && comma) return {MenuEntryVerdict::QuoteAndComma};
  // No comma can be present here, so a blank at an end forced the quoted form.
  if (quote) return {MenuEntryVerdict::QuoteAndEndBlank};
  // The opening quote counts too: 254 bytes of text fit, 255 make 256. Plain texts returned
  // earlier, unmeasured.
  if (text.size() + 1 > ENTRY_LIMIT) return {MenuEntryVerdict::NoRoomForTheQuote};
  return {};
}

}  // namespace sorvane
