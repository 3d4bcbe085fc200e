// The time limits of the requests made with torvanel.requestWithin: for each such request, the
// moment on the monotonic clock after which it times out, and the text its callback then gets.
// A limit leaves when its request is called back, cancelled or closed (request_callbacks.h), or
// when it times out. Runs on the Lua thread only.
//
// A limit is made in two steps, so that nothing can fail once the request is issued:
// prepareRequestDeadline makes the entry (it may run out of memory) before the request is made,
// setRequestDeadline files it under the handle afterwards, allocating nothing. A prepared entry
// that is never set is used by the next prepareRequestDeadline.
#ifndef TORVANEL_STATE_REQUEST_DEADLINES_H
#define TORVANEL_STATE_REQUEST_DEADLINES_H

#include <cstddef>
#include <cstdint>

namespace torvanel {

// The monotonic clock, in seconds from an arbitrary start.
double monotonicSeconds() noexcept;

// The limits filed; read by every frame before anything else, so a plain count.
extern size_t g_requestDeadlineCount;

// Whether a limit has passed. Reads the clock only when there is a limit.
inline bool requestDeadlinePassed() noexcept;

// Makes the entry of the next limit: `deadline` on the monotonic clock, and the text of the
// time-out. Throws std::bad_alloc when memory runs out (nothing filed).
void prepareRequestDeadline(double deadline, const char* text, size_t length);

// Files the prepared entry under `handle`. Allocates nothing.
void setRequestDeadline(uint64_t handle) noexcept;

// Removes the limit of `handle`, if it has one. Allocates nothing.
void forgetRequestDeadline(uint64_t handle) noexcept;

// The limit that passes first: its handle, its moment and its text (valid until the limit is
// forgotten). False when there is none.
struct RequestDeadline {
  uint64_t handle;
  double deadline;
  const char* text;
  size_t length;
};
bool firstRequestDeadline(RequestDeadline& first) noexcept;

// Removes every limit (deinitialisation), giving their memory back.
void clearRequestDeadlines() noexcept;

// The slow part of requestDeadlinePassed.
bool firstRequestDeadlinePassed() noexcept;

inline bool requestDeadlinePassed() noexcept {
  return g_requestDeadlineCount != 0 && firstRequestDeadlinePassed();
}

}  // namespace torvanel

#endif
