#include "console/keys/key_queue.h"

namespace sorvane {

void KeyQueue::pop_front() {
  if (inRoom == 0) {
    overflow->pop_front();
    return;
  }
  first = (first + 1) % KEY_ROOM;
  --inRoom;
  // The place freed takes the overflow's oldest key, which comes next after
  // the room's newest; the key's old place is cleared (it may be a password's).
  if (overflow && !overflow->empty()) {
    room[(first + inRoom) % KEY_ROOM] = overflow->front();
    overflow->front() = Key{};
    overflow->pop_front();
    ++inRoom;
  }
}

void KeyQueue::push_back(const Key& key) {
  const bool overflowing = overflow && !overflow->empty();
  if (inRoom < KEY_ROOM && !overflowing) {
    room[(first + inRoom) % KEY_ROOM] = key;
    ++inRoom;
    return;
  }
  if (!overflow) overflow.emplace();
  overflow->push_back(key);
}

}  // namespace sorvane
