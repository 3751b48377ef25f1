// The entry rule of prompted input: which text a finished line yields.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

// The entry's text, or nothing when the line is refused ("Redo from start").
// Plain entries lose their leading and trailing blanks and may hold no comma;
// an entry that starts with a double quote runs to the next double quote, and
// only blanks may follow that.
std::optional<std::string> parseTextEntry(std::string_view line);

}  // namespace sorvane
