#include "state/class_retirement.h"

#include <thread>

#include "base/invariant.h"

namespace torvanel {

unsigned ClassRetirement::enter() noexcept {
  unsigned generation = generation_.load();
  for (;;) {
    users_[generation & 1].fetch_add(1);
    const unsigned now = generation_.load();
    if (now == generation) return generation & 1;
    users_[generation & 1].fetch_sub(1);
    generation = now;
  }
}

void ClassRetirement::leave(unsigned slot) noexcept {
  TORVANEL_ASSERT(slot < 2);
  [[maybe_unused]] const int before = users_[slot].fetch_sub(1);
  TORVANEL_ASSERT(before > 0);  // every leave() follows its enter()
}

void ClassRetirement::retireAndWait() noexcept {
  const unsigned previous = generation_.fetch_add(1);
  reach(Event::RetirerWaiting);
  while (users_[previous & 1].load() != 0) std::this_thread::yield();
}

}  // namespace torvanel
