// The one way secrets are overwritten: the password, its key, the buffers and
// queues that held typed keys, and the stack the work used. A library of its
// own below the cipher, the console, the jobs and the end sequence, which all
// hold secrets or end the program while others hold them.
//
// It also keeps the list of the secrets that exist now: each buffer holding
// a password, a key or a cipher stream is registered where it is made and
// unregistered where its owner wipes it, or just before it goes away. Every
// ending of the program wipes what is still registered, whatever call it
// came from, before it writes or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvane {

// Overwrites `size` bytes at `data` with zeros, in a way the compiler cannot
// leave out. Nothing to overwrite (size 0, or no data) is no fault.
void wipeBytes(void* data, std::size_t size);

// Overwrites STACK_WIPE_SIZE bytes of the stack below the caller's frame,
// where the frames of the calls it made still lie after they returned, with
// what they held (registers the dynamic linker or the system saved there
// among it); then clears the vector registers, which a signal would save on
// the stack later with whatever bytes were last moved through them. Under a
// small limit on the stack (`ulimit -s`) it stops short of the limit by
// STACK_WIPE_RESERVE, so that the wipe itself, and a signal delivered while
// it runs, still find stack.
void wipeStackBelowCaller();
inline constexpr std::size_t STACK_WIPE_SIZE = std::size_t{64} << 10;

// Tells the wipe where the calling thread's stack ends, for a thread other
// than the main one that holds secrets on its stack (a batch worker); on a
// thread that never told it, the wipe below the caller does nothing.
void learnThreadStack();
inline constexpr std::size_t STACK_WIPE_RESERVE = std::size_t{8} << 10;
inline constexpr std::size_t STACK_WIPE_LEAST = STACK_WIPE_SIZE / 16;

// How many bytes below `frame` the wipe overwrites when the stack may grow
// down to `floor` (0: not known, and the full STACK_WIPE_SIZE): the largest
// of STACK_WIPE_SIZE halved down to STACK_WIPE_LEAST that fits, or none.
std::size_t stackWipeExtent(std::uintptr_t frame, std::uintptr_t floor);

// --- live secrets ----------------------------------------------------------------

// More than the program ever holds at once: the run's passwords, and a few
// keys and streams for each of the batch form's jobs. The list is a fixed
// array: a registration needs no memory, and the end of a program that ran
// out of it still finds every secret. Registrations and wipes may come from
// several threads at once.
inline constexpr std::size_t LIVE_SECRET_LIMIT = 320;

// Registers `size` bytes at `data` as a secret that lives there until it is
// unregistered; registered again, `data` takes the new size. The bytes must
// stay in place (no reallocation, no move) until then. Nothing (size 0, or no
// data) is not registered. With the list full, false: the secret then has
// only its owner's own wipes.
bool registerSecret(void* data, std::size_t size);

// Takes the secret at `data` out of the list, before its owner lets the bytes
// go (freed, or a frame that returns); an address not registered is passed
// over. It does not wipe.
void unregisterSecret(const void* data);

// wipeBytes of the secret, then unregisterSecret.
void wipeSecret(void* data, std::size_t size);

// Overwrites the whole buffer of a text that held a secret, then empties it;
// a buffer registered as a live secret is unregistered.
void wipeText(std::string& text);

// How many secrets are registered now.
std::size_t liveSecretCount();

// For every ending: wipes each registered secret and empties the list, then
// the stack below the caller. Takes no memory, and waits only a bounded
// while for a registration under way on another thread.
void wipeLiveSecrets();

}  // namespace sorvane
