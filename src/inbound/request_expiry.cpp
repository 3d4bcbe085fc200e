#include "inbound/request_expiry.h"

#include <cstring>
#include <string>

#include "base/memory_errors.h"
#include "marshal/block_item_writer.h"
#include "state/global_state.h"
#include "state/open_requests.h"
#include "state/request_deadlines.h"

namespace torvanel {

namespace {

// Queues the failure of `first`, a request still open, and closes it; false when memory ran
// out, with nothing queued and the request open.
bool queueTimeOut(const RequestDeadline& first) noexcept {
  std::string block;
  size_t used = 0;
  if (!grewWithinMemory([&] {
        used = block_items::writeHead(block, 1);
        used = block_items::writeString(block, used, first.text, first.length);
      })) {
    return false;
  }
  CLuaCalls::Reservation room{};
  if (!grewWithinMemory([&] { room = g_luaCalls.reserveReply(first.handle, true, used); })) {
    return false;
  }
  std::memcpy(room.params(), block.data(), used);
  if (!grewWithinMemory([&] { g_luaCalls.commitCall(room); })) return false;
  closeRequest(first.handle);
  return true;
}

}  // namespace

void queueTimedOutRequests() noexcept {
  const double now = monotonicSeconds();
  RequestDeadline first{};
  while (firstRequestDeadline(first) && first.deadline <= now) {
    if (isRequestOpen(first.handle) && !queueTimeOut(first)) return;
    forgetRequestDeadline(first.handle);
  }
}

}  // namespace torvanel
