// The requests that Java may still answer: issued by torvanel.request, not yet answered by a
// reply, cancelled or closed at deinitialisation. Each has a handle, an integer from 1 up that
// is never given out twice while the process runs (deinitialisation does not start it again),
// so that a reply that comes late, after a cancel or a restart, finds nothing to answer.
//
// Every function but issueRequestHandle runs with the companion class's monitor held, which
// guards the set; issueRequestHandle runs on the Lua thread.
#ifndef TORVANEL_STATE_OPEN_REQUESTS_H
#define TORVANEL_STATE_OPEN_REQUESTS_H

#include <cstddef>
#include <cstdint>

namespace torvanel {

// The next handle. Handles stay below 2^53, so that Lua numbers hold them exactly.
uint64_t issueRequestHandle() noexcept;

// Marks the request answerable. Throws std::bad_alloc when memory runs out (nothing changed).
void openRequest(uint64_t handle);

// Whether the request may still be answered.
bool isRequestOpen(uint64_t handle) noexcept;

// Ends the request's answerable time: true when it was answerable (a reply takes it, a cancel
// closes it).
bool closeRequest(uint64_t handle) noexcept;

// Closes every request; returns how many were answerable.
size_t closeAllRequests() noexcept;

}  // namespace torvanel

#endif
