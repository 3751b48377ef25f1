// The console's first-in, first-out queue of typed keys, in fixed room first.
//
// The first KEY_ROOM keys waiting at once lie in an array of the record's
// own; only a longer run of keys typed ahead (a paste) goes on into a list on
// the heap, made when it is first needed. So the record takes no memory when
// it is made (the console's state is made before main, and nothing may
// allocate before main holds its end reserve), and an ending's key wait, which
// begins with the list emptied, queues its key without any.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>

#include "console/keys/key_decoder.h"

namespace sorvane {

inline constexpr std::size_t KEY_ROOM = 256;

struct KeyQueue {
  std::array<Key, KEY_ROOM> room{};  // a ring: `first` is the oldest key in it
  std::size_t first = 0;
  std::size_t inRoom = 0;
  // The keys after those in the room, when it was full as they came.
  std::optional<std::deque<Key>> overflow;

  bool empty() const { return size() == 0; }
  std::size_t size() const { return inRoom + (overflow ? overflow->size() : 0); }
  // The oldest key; only when not empty.
  Key& front() { return inRoom > 0 ? room[first] : overflow->front(); }
  // Takes the oldest key out; only when not empty.
  void pop_front();
  void push_back(const Key& key);
};

}  // namespace sorvane
