// The plug-in's memory policy, with the sizes it names; and the byte strings kept from call to
// call (scratch slots), so that the common short texts and blocks cost no allocation.
//
// The memory policy: every byte buffer of the plug-in is of one of three kinds.
//
// - On the C stack, a fixed buffer of at most kStackBufferSize bytes, for a piece whose size is
//   known to be small or that is cut to fit: a result block of up to that many bytes, a
//   composed error text. Pieces of a bounded size take a fraction of it: kStackShortSize for a
//   callback key, an id read on a Java thread and a block write error's text; kStackPieceSize
//   for a number text's copy and the head of a larger result. Such buffers have no destructor,
//   so a frame that Lua raises through may hold them. Besides byte buffers, a frame holds only
//   structures that a limit of their own bounds (the table writer's path, kMaxTableDepth
//   levels). No buffer is sized at run time (no variable-length array, no alloca).
// - Kept between calls, each holder to a bound: a scratch slot (below) keeps at most
//   kScratchKeepLimit bytes of storage after a use; the queue of calls keeps one chunk of
//   kQueueChunkSize bytes while it is empty, besides the calls queued (as many as its limit
//   lets in); an open request keeps a handle in a set and a callback in a registry table until
//   it is answered, cancelled or closed; the Java id table and the retired classes are global
//   references of a fixed number (kJavaIdSets * kJavaIdWays, kClassesAwaitingDelete); the
//   registry keeps the dispatcher's two pass functions and the callback key of the last id
//   delivered.
// - Given back: whatever is larger. A slot frees its storage when a use grew it past
//   kScratchKeepLimit, and a block grows ahead of its items by at most that much at a time; the
//   queue frees a chunk once no queued call uses it, a call larger than a chunk having a chunk
//   of its own size; a number text too long for the stack is copied into memory of its own,
//   freed before the reader returns; a result larger than kStackBufferSize is copied into a Lua
//   userdata of its size, held in the registry only until its values are pushed in the same
//   call, then left to Lua's collector. Every other allocation of the plug-in is freed before
//   the call that made it returns.
#ifndef TORVANEL_BASE_SCRATCH_STRING_H
#define TORVANEL_BASE_SCRATCH_STRING_H

#include <cstddef>
#include <string>

namespace torvanel {

// The largest byte buffer a frame keeps on the C stack.
constexpr size_t kStackBufferSize = 512;
// A buffer on the C stack for a short piece: a callback key, an id, an error's detail.
constexpr size_t kStackShortSize = kStackBufferSize / 2;
// A buffer on the C stack for a piece that the block's writers keep small: a number text, a
// block's head.
constexpr size_t kStackPieceSize = kStackBufferSize / 8;

// A composed error text (kStackBufferSize bytes) holds an id, cut to kIdShown bytes with "..."
// after a longer one, and a detail of up to kStackShortSize bytes; kTextWordsRoom is left for
// its own words and the cut mark.
constexpr size_t kTextWordsRoom = 56;
constexpr size_t kIdShown = kStackBufferSize - kStackShortSize - kTextWordsRoom;

// The most bytes of storage a scratch slot keeps after a use.
constexpr size_t kScratchKeepLimit = 64 * 1024;
// The queue's chunks of call bytes, of which an empty queue keeps one.
constexpr size_t kQueueChunkSize = kScratchKeepLimit / 4;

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
