// Number texts, the same-file guard's comparison and the progress texts.
#include "jobs/job_texts.h"

#include <algorithm>
#include <cstddef>

namespace sorvane {
namespace {

// The decimal digits of a magnitude, without leading zeros ("0" for 0),
// behind one `lead` character when it is not 0.
std::string decimalDigits(std::uint64_t magnitude, char lead = 0) {
  char digits[21];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (lead != 0) digits[--at] = lead;
  return std::string(digits + at, sizeof digits - at);
}

bool plainText(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 32; });
}

}  // namespace

std::string numberText(std::int64_t value) {
  // Only counts of 0 or more are shown; a negative number keeps its sign in
  // the place of the blank.
  if (value < 0) return decimalDigits(0 - static_cast<std::uint64_t>(value), '-');
  return decimalDigits(static_cast<std::uint64_t>(value), ' ');
}

bool sameFileName(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (fold(first[i]) != fold(second[i])) return false;
  }
  return true;
}

std::string progressLineText(std::string_view label, std::int64_t index, std::int64_t total) {
  std::string text(label);
  text += numberText(index);
  text += " of";
  text += numberText(total);
  text += "...  ";
  return text;
}

void streamProgressTexts(TextScreen& screen, std::string_view label, std::int64_t first,
                         std::int64_t last, std::int64_t total) {
  if (first > last) return;
  locate(screen, BOTTOM_LINE, 1);
  if (first < 0 || !plainText(label)) {
    // Not met by the jobs; printed text by text.
    for (std::int64_t i = first; i <= last; ++i) {
      printText(screen, progressLineText(label, i, total), false);
      if (i == last) break;
    }
    return;
  }

  // One text kept in place; only its digits of the byte number change. They
  // stand between `digitsBegin` and `digitsEnd` and are counted up in place.
  std::string text = progressLineText(label, first, total);
  const std::size_t digitsBegin = label.size() + 1;
  std::size_t digitsEnd = digitsBegin + decimalDigits(static_cast<std::uint64_t>(first)).size();
  for (std::int64_t i = first;; ++i) {
    streamFittedText(screen, text);
    if (i == last) break;
    std::size_t at = digitsEnd;
    while (at > digitsBegin && text[at - 1] == '9') text[--at] = '0';
    if (at == digitsBegin) {
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(digitsBegin), '1');
      ++digitsEnd;
    } else {
      ++text[at - 1];
    }
  }
}

}  // namespace sorvane
