// How a name the program did not choose (a file's, an operand) is shown in
// a message: every byte that could steer a terminal escaped, so that no name
// can move the cursor, set the window's title or forge a line of its own.
//
// Printable ASCII and valid UTF-8 stay as they are. Each byte below 32, DEL
// (127), each byte of a C1 control (U+0080 to U+009F, which a terminal in
// UTF-8 takes as a control too) and each byte that is no part of valid
// UTF-8 is shown as \xNN (lower-case hexadecimal). An empty name is shown
// as ''. A name longer than SHOWN_NAME_LIMIT bytes is cut after as many of
// its characters as fit in that many, and "…" follows.
//
// Pure and allocation-free: the end sequence shows names when nothing more
// can be allocated.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr std::size_t SHOWN_NAME_LIMIT = 4096;

// Receives the shown form of a name piece by piece.
using ShownNameSink = void (*)(std::string_view piece, void* context);

// Hands the shown form of `name` to `sink`, in pieces of at most a few
// hundred bytes.
void showName(std::string_view name, ShownNameSink sink, void* context);

// The shown form of `name` as a text, where allocating is no fault.
std::string shownName(std::string_view name);

}  // namespace sorvane
