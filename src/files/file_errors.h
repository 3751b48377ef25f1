// Which failure text a system error number stands for, by the step of file
// access that met it. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvane {

// Positioning belongs to the transfer: every read and write is positioned.
enum class FileStep : std::uint8_t { Opening, Creating, Transferring, Closing };

std::string_view fileErrorText(int errorNumber, FileStep step);

}  // namespace sorvane
