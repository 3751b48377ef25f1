// The one way secrets are overwritten: the password, its key, the buffers and
// queues that held typed keys, and the stack the work used. A library of its
// own below the cipher, the console and the jobs, which all hold secrets.
#pragma once

#include <cstddef>

namespace sorvane {

// Overwrites `size` bytes at `data` with zeros, in a way the compiler cannot
// leave out. Nothing to overwrite (size 0, or no data) is no fault.
void wipeBytes(void* data, std::size_t size);

// Overwrites STACK_WIPE_SIZE bytes of the stack below the caller's frame,
// where the frames of the calls it made still lie after they returned, with
// what they held (registers the dynamic linker or the system saved there
// among it).
void wipeStackBelowCaller();
inline constexpr std::size_t STACK_WIPE_SIZE = std::size_t{64} << 10;

}  // namespace sorvane
