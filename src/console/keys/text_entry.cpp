/*
 * Skips leading blanks, tabs and line feeds, then reads the rest as quoted or plain text; nullopt
 * marks a refused line.
 */
#include "console/keys/text_entry.h"

namespace sorvane {

std::optional<std::string> parseTextEntry(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() &&
         (line[start] == ' ' || line[start] == '\t' || line[start] == '\n')) {
    ++start;
  }
  // A blank line is an accepted empty entry; returning here also keeps line[start] in range below.
  if (start == line.size()) return std::string();

  if (line[start] == '"') {
    const std::size_t open = start + 1;
    const std::size_t close = line.find('"', open);
    // Without a closing quote the rest is taken whole, trailing blanks and commas included.
    if (close == std::string_view::npos) return std::string(line.substr(open));
    std::size_t after = close + 1;
    while (after < line.size() && line[after] == ' ') ++after;
    if (after < line.size()) return std::nullopt;  // something follows the closing quote
    return std::string(line.substr(open, close - open));
  }

  // A comma starts a second item, and the prompt asks for one.
  if (line.find(',', start) != std::string_view::npos) return std::nullopt;
  std::size_t end = line.size();
  while (end > start && line[end - 1] == ' ') --end;
  return std::string(line.substr(start, end - start));
}

}  // namespace sorvane
