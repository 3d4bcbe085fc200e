// Byte strings kept from call to call, so that the common short texts and blocks cost no
// allocation. A slot gives its memory back when a use grew it past kScratchKeepLimit, so one
// huge text does not stay resident for the life of the process.
#ifndef TORVANEL_BASE_SCRATCH_STRING_H
#define TORVANEL_BASE_SCRATCH_STRING_H

#include <cstddef>
#include <string>

namespace torvanel {

constexpr size_t kScratchKeepLimit = 64 * 1024;

// Empties `text` and frees its storage when it holds more than kScratchKeepLimit bytes.
inline void giveBackScratch(std::string& text) noexcept {
  if (text.capacity() > kScratchKeepLimit) {
    std::string().swap(text);
  } else {
    text.clear();
  }
}

// Storage of one scratch string; lent to one ScratchString at a time.
class ScratchSlot {
 public:
  size_t capacity() const noexcept { return text_.capacity(); }

 private:
  friend class ScratchString;
  std::string text_;
  bool lent_ = false;
};

// Borrows a slot for the lifetime of the object: get() is the slot's string, empty. A nested
// use of a slot already lent (a finalizer that runs while it is lent, say) gets a string of
// its own. On destruction the string is emptied, and its storage freed when it is above the
// limit.
class ScratchString {
 public:
  explicit ScratchString(ScratchSlot& slot) noexcept : slot_(slot.lent_ ? nullptr : &slot) {
    if (slot_ != nullptr) {
      slot_->lent_ = true;
      slot_->text_.clear();
    }
  }
  ScratchString(const ScratchString&) = delete;
  ScratchString& operator=(const ScratchString&) = delete;
  ~ScratchString() {
    if (slot_ != nullptr) {
      giveBackScratch(slot_->text_);
      slot_->lent_ = false;
    }
  }

  std::string& get() noexcept { return slot_ != nullptr ? slot_->text_ : own_; }

 private:
  ScratchSlot* slot_;
  std::string own_;
};

// The slots of the Lua thread's entries (print, callJava). Only the Lua thread uses
// them.
extern ScratchSlot g_blockScratch;     // callJava's parameter block
extern ScratchSlot g_javaTextScratch;  // texts converted to modified UTF-8

}  // namespace torvanel

#endif
