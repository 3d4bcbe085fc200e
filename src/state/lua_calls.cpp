#include "state/lua_calls.h"

#include <cstring>
#include <new>

#include "base/invariant.h"
#include "state/crossing_stats.h"

namespace torvanel {

// Room for `size` bytes at the end of the last chunk, or in a new one. Nothing is marked used:
// the caller does that once the call is appended.
char* CLuaCalls::reserve(size_t size, size_t& serial) {
  if (!chunks_.empty()) {
    Chunk& last = chunks_.back();
    if (last.size - last.used >= size) {
      serial = last.serial;
      return last.bytes.get() + last.used;
    }
  }
  const size_t chunkSize = size > kChunkSize ? size : kChunkSize;
  std::unique_ptr<char[]> bytes(new char[chunkSize]);
  char* const start = bytes.get();
  chunks_.push_back(Chunk{std::move(bytes), chunkSize, 0, nextSerial_});
  serial = nextSerial_++;
  return start;
}

CLuaCalls::Reservation CLuaCalls::reserveEntry(size_t idLength, size_t paramsLength,
                                               uint64_t request, bool failed, uint64_t ask) {
  const size_t size = idLength + paramsLength;
  if (size < idLength) throw std::bad_alloc();
  Reservation reservation{nullptr, idLength, paramsLength, 0, request, failed, ask};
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

CLuaCalls::Reservation CLuaCalls::reserveAsk(uint64_t ask, size_t idLength, size_t paramsLength) {
  TORVANEL_ASSERT(ask != 0);
  return reserveEntry(idLength, paramsLength, 0, false, ask);
}

bool CLuaCalls::withdrawAsk(uint64_t ask) {
  const size_t begun = inPass_ ? started_ : 0;
  const size_t first = hidden_ > begun ? hidden_ : begun;
  for (size_t index = calls_.size(); index > first; --index) {
    Call& call = calls_[index - 1];
    if (call.ask == ask && !call.withdrawn) {
      call.withdrawn = true;
      ++withdrawn_;
      publishCount();
      return true;
    }
  }
  return false;
}

void CLuaCalls::commitCall(const Reservation& reservation) {
  // The reservation is the room at the used end of the last chunk: nothing was appended,
  // removed or cleared since it was made, and it was not committed already.
  TORVANEL_ASSERT(!chunks_.empty() && chunks_.back().serial == reservation.chunk &&
                  reservation.bytes == chunks_.back().bytes.get() + chunks_.back().used &&
                  chunks_.back().size - chunks_.back().used >=
                      reservation.idLength + reservation.paramsLength);
  calls_.push_back(Call{reservation.bytes, reservation.idLength, reservation.paramsLength,
                        reservation.chunk, reservation.request, reservation.ask, reservation.failed,
                        false});
  chunks_.back().used += reservation.idLength + reservation.paramsLength;
  if (reservation.request != 0) ++replies_;
  publishCount();
  if (statsEnabled()) noteQueueLength(calls_.size() - hidden_);
}

void CLuaCalls::addCall(const char* id, size_t idLength, const char* params, size_t paramsLength) {
  const Reservation reservation = reserveCall(idLength, paramsLength);
  if (idLength != 0) std::memcpy(reservation.id(), id, idLength);
  if (paramsLength != 0) std::memcpy(reservation.params(), params, paramsLength);
  commitCall(reservation);
}

size_t CLuaCalls::beginPass() {
  TORVANEL_ASSERT(!inPass_);
  inPass_ = true;
  started_ = 0;
  startedReplies_ = 0;
  startedWithdrawn_ = 0;
  return clears_;
}

void CLuaCalls::noteStarted(size_t count) {
  TORVANEL_ASSERT(inPass_ && hidden_ == 0 && started_ <= count && count <= calls_.size());
  while (started_ < count) noteStartedNext(calls_[started_]);
}

void CLuaCalls::publishCount() {
  const size_t queued = calls_.size() - hidden_;
  numCalls_.store(queued, std::memory_order_release);
  publishUndelivered(queued);
}

void CLuaCalls::endPass(size_t mark, size_t delivered) {
  TORVANEL_ASSERT(inPass_);
  inPass_ = false;
  if (clearedSince(mark)) {
    const size_t cleared = hidden_;
    hidden_ = 0;
    hiddenReplies_ = 0;
    hiddenWithdrawn_ = 0;
    removeFirstCalls(cleared);
  } else {
    // Not cleared: nothing is hidden, and every call the pass delivered is still queued.
    TORVANEL_ASSERT(hidden_ == 0 && delivered <= calls_.size());
    removeFirstCalls(delivered);
  }
}

CLuaCalls::Waiting CLuaCalls::waiting() const {
  Waiting waiting{0, 0};
  // The hidden calls are dropped already; a pass delivers none after them.
  const size_t begun = inPass_ ? started_ : 0;
  const size_t first = hidden_ > begun ? hidden_ : begun;
  for (size_t index = first; index < calls_.size(); ++index) {
    if (calls_[index].withdrawn) continue;
    ++(calls_[index].isReply() ? waiting.replies : waiting.calls);
  }
  return waiting;
}

void CLuaCalls::clearCalls() {
  if (inPass_) {
    hidden_ = calls_.size();
    hiddenReplies_ = replies_;
    hiddenWithdrawn_ = withdrawn_;
    ++clears_;
  } else {
    calls_.clear();
    hidden_ = 0;
    replies_ = 0;
    hiddenReplies_ = 0;
    withdrawn_ = 0;
    hiddenWithdrawn_ = 0;
    releaseChunks();
  }
  publishCount();
}

void CLuaCalls::removeFirstCalls(size_t count) {
  if (count >= calls_.size()) {
    calls_.clear();
    replies_ = 0;
    withdrawn_ = 0;
  } else {
    if (replies_ != 0 || withdrawn_ != 0) {
      for (size_t index = 0; index < count; ++index) {
        replies_ -= calls_[index].isReply() ? 1 : 0;
        withdrawn_ -= calls_[index].withdrawn ? 1 : 0;
      }
    }
    calls_.erase(calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  releaseChunks();
  publishCount();
}

// Frees the chunks before the one the first call uses; with no call left, every chunk but one
// of kChunkSize, which is kept empty for the next appends.
void CLuaCalls::releaseChunks() {
  if (!calls_.empty()) {
    const size_t first = calls_.front().chunk;
    while (chunks_.front().serial != first) {
      TORVANEL_ASSERT(chunks_.size() > 1);  // the first call's chunk lies further on
      chunks_.pop_front();
    }
    return;
  }
  while (chunks_.size() > 1) chunks_.pop_front();
  if (!chunks_.empty()) {
    if (chunks_.front().size == kChunkSize) {
      chunks_.front().used = 0;
    } else {
      chunks_.clear();
    }
  }
}

size_t CLuaCalls::chunkBytes() const {
  size_t total = 0;
  for (const Chunk& chunk : chunks_) total += chunk.size;
  return total;
}

}  // namespace torvanel
