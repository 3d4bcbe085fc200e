#include "state/lua_calls.h"

#include <cstring>
#include <new>

#include "base/invariant.h"

namespace torvanel {

// Room for `size` bytes at the end of the last chunk, or in a new one. Nothing is marked used:
// the caller does that once the call is appended.
char* CLuaCalls::reserve(size_t size, size_t& serial) {
  if (!chunks.empty()) {
    Chunk& last = chunks.back();
    if (last.size - last.used >= size) {
      serial = last.serial;
      return last.bytes.get() + last.used;
    }
  }
  const size_t chunkSize = size > kChunkSize ? size : kChunkSize;
  std::unique_ptr<char[]> bytes(new char[chunkSize]);
  char* const start = bytes.get();
  chunks.push_back(Chunk{std::move(bytes), chunkSize, 0, nextSerial});
  serial = nextSerial++;
  return start;
}

CLuaCalls::Reservation CLuaCalls::reserveEntry(size_t idLength, size_t paramsLength,
                                               uint64_t request, bool failed) {
  const size_t size = idLength + paramsLength;
  if (size < idLength) throw std::bad_alloc();
  Reservation reservation{nullptr, idLength, paramsLength, 0, request, failed};
  reservation.bytes = reserve(size, reservation.chunk);
  return reservation;
}

CLuaCalls::Reservation CLuaCalls::reserveCall(size_t idLength, size_t paramsLength) {
  return reserveEntry(idLength, paramsLength, 0, false);
}

CLuaCalls::Reservation CLuaCalls::reserveReply(uint64_t request, bool failed, size_t paramsLength) {
  TORVANEL_ASSERT(request != 0);
  return reserveEntry(0, paramsLength, request, failed);
}

void CLuaCalls::commitCall(const Reservation& reservation) {
  // The reservation is the room at the used end of the last chunk: nothing was appended,
  // removed or cleared since it was made, and it was not committed already.
  TORVANEL_ASSERT(!chunks.empty() && chunks.back().serial == reservation.chunk &&
                  reservation.bytes == chunks.back().bytes.get() + chunks.back().used &&
                  chunks.back().size - chunks.back().used >=
                      reservation.idLength + reservation.paramsLength);
  calls.push_back(Call{reservation.bytes, reservation.idLength, reservation.paramsLength,
                       reservation.chunk, reservation.request, reservation.failed});
  chunks.back().used += reservation.idLength + reservation.paramsLength;
  if (reservation.request != 0) ++replies;
  publishCount();
}

void CLuaCalls::addCall(const char* id, size_t idLength, const char* params, size_t paramsLength) {
  const Reservation reservation = reserveCall(idLength, paramsLength);
  if (idLength != 0) std::memcpy(reservation.id(), id, idLength);
  if (paramsLength != 0) std::memcpy(reservation.params(), params, paramsLength);
  commitCall(reservation);
}

size_t CLuaCalls::beginPass() {
  TORVANEL_ASSERT(!inPass);
  inPass = true;
  started = 0;
  return clears;
}

void CLuaCalls::endPass(size_t mark, size_t delivered) {
  TORVANEL_ASSERT(inPass);
  inPass = false;
  if (clearedSince(mark)) {
    const size_t cleared = hidden;
    hidden = 0;
    hiddenReplies = 0;
    removeFirstCalls(cleared);
  } else {
    // Not cleared: nothing is hidden, and every call the pass delivered is still queued.
    TORVANEL_ASSERT(hidden == 0 && delivered <= calls.size());
    removeFirstCalls(delivered);
  }
}

void CLuaCalls::countWaiting(size_t& waitingCalls, size_t& waitingReplies) const {
  waitingCalls = 0;
  waitingReplies = 0;
  // The hidden calls are dropped already; a pass delivers none after them.
  const size_t begun = inPass ? started : 0;
  const size_t first = hidden > begun ? hidden : begun;
  for (size_t index = first; index < calls.size(); ++index) {
    ++(calls[index].isReply() ? waitingReplies : waitingCalls);
  }
}

void CLuaCalls::clearCalls() {
  if (inPass) {
    hidden = calls.size();
    hiddenReplies = replies;
    ++clears;
  } else {
    calls.clear();
    hidden = 0;
    replies = 0;
    hiddenReplies = 0;
    releaseChunks();
  }
  publishCount();
}

void CLuaCalls::removeFirstCalls(size_t count) {
  if (count >= calls.size()) {
    calls.clear();
    replies = 0;
  } else {
    if (replies != 0) {
      for (size_t index = 0; index < count; ++index) replies -= calls[index].isReply() ? 1 : 0;
    }
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(count));
  }
  releaseChunks();
  publishCount();
}

// Frees the chunks before the one the first call uses; with no call left, every chunk but one
// of kChunkSize, which is kept empty for the next appends.
void CLuaCalls::releaseChunks() {
  if (!calls.empty()) {
    const size_t first = calls.front().chunk;
    while (chunks.front().serial != first) {
      TORVANEL_ASSERT(chunks.size() > 1);  // the first call's chunk lies further on
      chunks.pop_front();
    }
    return;
  }
  while (chunks.size() > 1) chunks.pop_front();
  if (!chunks.empty()) {
    if (chunks.front().size == kChunkSize) {
      chunks.front().used = 0;
    } else {
      chunks.clear();
    }
  }
}

size_t CLuaCalls::chunkBytes() const {
  size_t total = 0;
  for (const Chunk& chunk : chunks) total += chunk.size;
  return total;
}

}  // namespace torvanel
