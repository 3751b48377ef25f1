// The entry rule against a small model of it written from its description.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "console/keys/text_entry.h"

using namespace sorvane;

namespace {

// These bytes are skipped only before the text; at the end of a plain entry blanks alone are
// removed, so a trailing tab stays.
bool skipped(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

std::optional<std::string> model(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && skipped(line[i])) ++i;
  if (i == line.size()) return std::string();
  if (line[i] == '"') {
    std::size_t close = line.find('"', i + 1);
    // Without a closing quote the rest of the line is the text, trailing blanks included.
    if (close == std::string_view::npos) return std::string(line.substr(i + 1));
    for (std::size_t j = close + 1; j < line.size(); ++j) {
      if (line[j] != ' ') return std::nullopt;
    }
    // For a blank followed by "abc" in quotes, i is 1 and close is 5, which leaves 5 - 1 - 1 = 3
    // bytes.
    return std::string(line.substr(i + 1, close - i - 1));
  }
  std::size_t comma = line.find(',', i);
  if (comma != std::string_view::npos) return std::nullopt;
  std::string text(line.substr(i));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) return 0;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> expected = model(line);
  std::optional<std::string> actual = parseTextEntry(line);
  if (expected.has_value() != actual.has_value()) std::abort();
  // Reading *actual is valid here because the check above aborts when only one side has a value.
  if (expected && *expected != *actual) std::abort();
  return 0;
}
