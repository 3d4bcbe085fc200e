// A text composed in a fixed buffer that the caller owns (on its C stack, say): pieces are
// appended up to the buffer's capacity and cut there. It has no destructor, so a frame that
// raises a Lua error may hold one.
#ifndef TORVANEL_BASE_FIXED_TEXT_H
#define TORVANEL_BASE_FIXED_TEXT_H

#include <cstddef>
#include <cstring>

namespace torvanel {

class FixedText {
 public:
  FixedText(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  FixedText& append(const char* text, size_t length) {
    const size_t room = capacity_ - used_;
    const size_t taken = length < room ? length : room;
    if (taken != 0) std::memcpy(buffer_ + used_, text, taken);
    used_ += taken;
    return *this;
  }
  FixedText& append(const char* text) { return append(text, std::strlen(text)); }
  // At most `limit` bytes of `text`, with "..." after a text that was longer.
  FixedText& appendCut(const char* text, size_t length, size_t limit) {
    if (length <= limit) return append(text, length);
    return append(text, limit).append("...", 3);
  }

  const char* data() const { return buffer_; }
  size_t size() const { return used_; }
  // The rest of the buffer, for a writer that fills it itself; `grow` then counts what it
  // wrote.
  char* end() const { return buffer_ + used_; }
  size_t room() const { return capacity_ - used_; }
  void grow(size_t written) { used_ += written < room() ? written : room(); }

 private:
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
};

}  // namespace torvanel

#endif
