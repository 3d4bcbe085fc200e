// Keeps a released class reference from being deleted under a thread that still uses it.
//
// Invariant: a reference read from its variable by a user between enter() and leave() is not
// deleted before that leave(). The retirer clears the variable first, then calls
// retireAndWait(), which returns only when every user that may have read the old value has
// left; only then does it delete the reference. Users that enter later read the cleared (or a
// newly bound) value.
//
// How: a generation counter and one user count per parity of generation. A user counts itself
// in the slot of the generation it saw, and re-reads the generation to confirm it (retrying in
// the new slot otherwise). The retirer moves to the next generation and waits until the
// previous generation's slot is empty; later users count in the other slot, so the wait ends
// however many threads keep entering. All operations are sequentially consistent.
#ifndef TORVANEL_STATE_CLASS_RETIREMENT_H
#define TORVANEL_STATE_CLASS_RETIREMENT_H

#include <atomic>

namespace torvanel {

class ClassRetirement {
 public:
  // Points at which a test may stop a thread to force an interleaving.
  enum class Event {
    UserRead,        // a user has entered and read the reference, and is about to use it
    RetirerWaiting,  // the retirer has moved to the next generation and starts waiting
  };
  using Seam = void (*)(Event);

  ClassRetirement() = default;
  ClassRetirement(const ClassRetirement&) = delete;
  ClassRetirement& operator=(const ClassRetirement&) = delete;

  // Counts the caller as a user; returns the slot to hand to leave().
  unsigned enter() noexcept;
  void leave(unsigned slot) noexcept;

  // Called by the retirer after it cleared the reference's variable.
  void retireAndWait() noexcept;

  // Calls the test seam, if one is set, with the event.
  void reach(Event event) const noexcept {
    const Seam seam = seam_.load(std::memory_order_acquire);
    if (seam != nullptr) seam(event);
  }
  void setSeam(Seam seam) noexcept { seam_.store(seam, std::memory_order_release); }

 private:
  std::atomic<unsigned> generation_{0};
  std::atomic<int> users_[2] = {{0}, {0}};
  std::atomic<Seam> seam_{nullptr};
};

// A user for the lifetime of the object, holding the value of `variable` that it read once,
// after entering. Neither copied nor moved: it lives in one frame.
template <typename T>
class RetirementUser {
 public:
  RetirementUser(ClassRetirement& retirement, const std::atomic<T>& variable) noexcept
      : retirement_(retirement), slot_(retirement.enter()), value_(variable.load()) {
    retirement_.reach(ClassRetirement::Event::UserRead);
  }
  RetirementUser(const RetirementUser&) = delete;
  RetirementUser& operator=(const RetirementUser&) = delete;
  ~RetirementUser() { retirement_.leave(slot_); }

  T get() const noexcept { return value_; }

 private:
  ClassRetirement& retirement_;
  unsigned slot_;
  T value_;
};

}  // namespace torvanel

#endif
