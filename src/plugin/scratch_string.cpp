/*
 * Lends a slot's string to one user at a time and takes it back emptied, keeping its storage for
 * reuse up to a limit.
 */
#include "plugin/scratch_string.h"

namespace torvanel {

ScratchSlot g_blockScratch;
ScratchSlot g_javaTextScratch;

void giveBackScratch(std::string& text) noexcept {
  if (text.capacity() > kScratchKeepLimit) {
    // clear() would keep the capacity; the swapped temporary takes the storage and frees it.
    std::string().swap(text);
  } else {
    text.clear();
  }
}

// Null marks a nested use of a lent slot, whose destructor must not end the outer loan.
ScratchString::ScratchString(ScratchSlot& slot) noexcept : slot_(slot.lent_ ? nullptr : &slot) {
  if (slot_ != nullptr) {
    slot_->lent_ = true;
    slot_->text_.clear();
  }
}

ScratchString::~ScratchString() {
  if (slot_ != nullptr) {
    giveBackScratch(slot_->text_);
    slot_->lent_ = false;
  }
}

}  // namespace torvanel
