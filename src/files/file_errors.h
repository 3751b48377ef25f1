// Which failure text a system error number stands for, by the step of file
// access that met it. Pure.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvane {

enum class FileStep : std::uint8_t { Opening, Creating, Transferring, Positioning, Closing };

std::string_view fileErrorText(int errorNumber, FileStep step);

}  // namespace sorvane
