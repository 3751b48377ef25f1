// The pure text work of the jobs: number texts, the same-file guard's
// comparison, progress texts, and the fast form of a run of progress texts on
// a redirected standard output. Nothing here touches the
// terminal, the clock or files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/screen/text_screen.h"

namespace sorvane {

// One blank, then the decimal digits.
std::string numberText(std::int64_t value);

// The same-file guard: equal after folding A to Z to a to z.
bool sameFileName(std::string_view first, std::string_view second);

// The progress line's text for byte `index` of `total`: the label, the number
// text of `index`, " of", the number text of `total`, and "...  ".
std::string progressLineText(std::string_view label, std::int64_t index, std::int64_t total);

// For a screen whose output is redirected: appends the progress texts of
// bytes `first` to `last` of `total` to the stream, byte for byte what one
// showProgress per byte would give (the fit rule on the stream column
// included), and leaves the cursor at line 25, column 1 as showProgress does.
// Nothing happens when `first` is above `last`.
void streamProgressTexts(TextScreen& screen, std::string_view label, std::int64_t first,
                         std::int64_t last, std::int64_t total);

}  // namespace sorvane
