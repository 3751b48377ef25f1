// The keys: read from the terminal, or from a redirected standard input
// whose every byte is one, the source chosen when the console is taken over.
// Each of these calls may end the program on a signal that ends it or a
// terminal that went away (as on SIGHUP); those that look at the keys also
// on a Ctrl-C held through the file work (as a break does).
#pragma once

#include <cstdint>
#include <string>

#include "console/keys/key_decoder.h"

namespace sorvane {

// The menu's poll: never waits. "" when no key is queued; one character; or
// code 0 and a scan code. Redirected standard input: one byte, and its end
// ends the program in the orderly way.
std::string pollKey();

// Blocks until a key is queued, or redirected standard input is readable or
// has ended, drawing the screen first. The idle program uses no processor time.
void awaitKeyInput();

// Waits until a key is pressed after the call, or `seconds` (1 to 131071) have
// passed in PC timer ticks; 0, negative or larger values wait for a key only.
// Takes no key out of the queue.
void timedKeyWait(std::int32_t seconds);

// For line input: takes the next key, waiting when none is queued. From a
// redirected standard input each byte is a key (fromStream set): a zero byte
// comes as 254, a line feed after a carriage return or after the menu's key is
// skipped, any other line feed comes as 13; the input's end is the fatal
// failure "Input past end of file".
Key takeKey();

// Whether another key is already waiting (always, for a redirected input).
bool keyWaiting();

// Empties the key queue (and what the terminal has already sent).
void discardQueuedKeys();

// The key wait of the end sequence: a short pause, queued keys discarded, one
// key taken.
void awaitEndKey();

}  // namespace sorvane
