// CLuaCalls: the queue of calls that Java asked for and the frame dispatcher has not yet
// delivered: for each call, the callback id and the parameter block, both byte strings. A call
// is appended whole or not at all. A reply to a request lies in the same queue, in order with
// the calls: it has no id, but the request's handle, and the block of its results (or of the
// failure's text).
//
// The bytes of the calls lie one after the other in chunks of kChunkSize bytes (a call larger
// than that gets a chunk of its own size); an entry per call points into them. Neither moves
// once appended, so the dispatcher reads the calls of a pass in place while callbacks on the
// Lua thread queue more. Removing calls from the front frees the chunks no remaining call
// uses; an empty queue keeps one chunk of kChunkSize for the next appends. While a pass reads,
// clearing the queue only hides its calls (the queue looks empty, the pass stops); they are
// destroyed when the pass ends.
//
// A call of requestLua carries the ask token of its asker (0 for a call of callLua), and may be
// withdrawn before it is delivered: it stays in place, and the dispatcher passes it by. A
// withdrawn ask waits for nothing: the limit, undeliveredCount and waiting() leave it out.
//
// A limit, when set, bounds the calls (not the replies) that wait for delivery (those of a
// pass that are delivered or being delivered do not wait); the queue itself only counts them,
// and the code that appends a call asks isFull first.
//
// Every operation runs with the companion class's monitor held, except getNumCalls (read by
// the dispatcher's empty test without it, hence the atomic count), undeliveredCount (read by
// Java's getQueuedCallCount, atomic too), the limit (atomic, set from
// any thread), passRunning (read by the
// dispatcher without it, on the Lua thread, the only thread that begins and ends passes) and
// the clearing at deinitialisation (which excludes producers through the class binding lock
// instead).
#ifndef TORVANEL_STATE_LUA_CALLS_H
#define TORVANEL_STATE_LUA_CALLS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/invariant.h"
#include "base/scratch_string.h"

namespace torvanel {

class CLuaCalls {
 public:
  static constexpr size_t kChunkSize = kQueueChunkSize;

  // One queued call: its id and its block, lying back to back at `bytes`. A reply has no id
  // (idLength 0) and the handle of its request.
  struct Call {
    const char* bytes;
    size_t idLength;
    size_t paramsLength;
    size_t chunk;      // serial number of the chunk that holds the bytes
    uint64_t request;  // 0 for a call; the request's handle for a reply
    uint64_t ask;      // the asker's token of a call of requestLua; 0 for any other
    bool failed;       // a reply whose block holds the failure's text
    bool withdrawn;    // an ask its asker withdrew: passed by, and counted as nothing waiting

    const char* id() const { return bytes; }
    const char* params() const { return bytes + idLength; }
    bool isReply() const { return request != 0; }
  };

  CLuaCalls() = default;
  CLuaCalls(const CLuaCalls&) = delete;
  CLuaCalls& operator=(const CLuaCalls&) = delete;

  // Appends copies of id and params. On std::bad_alloc nothing is appended and the exception
  // propagates.
  void addCall(const char* id, size_t idLength, const char* params, size_t paramsLength);

  // Room for one call whose bytes the caller writes in place: idLength bytes at id(), then
  // paramsLength bytes at params().
  struct Reservation {
    char* bytes;
    size_t idLength;
    size_t paramsLength;
    size_t chunk;
    uint64_t request;
    bool failed;
    uint64_t ask;

    char* id() const { return bytes; }
    char* params() const { return bytes + idLength; }
  };

  // Appending in place: reserveCall gives the room, commitCall appends the call once its
  // bytes are written. A reservation that is never committed leaves the queue as it was (its
  // room is used by the next append). Nothing may be appended, removed or cleared between the
  // two (commitCall checks, where TORVANEL_ASSERT is on, that the room is still the used end of
  // the last chunk). Both throw std::bad_alloc when memory runs out, with nothing appended.
  Reservation reserveCall(size_t idLength, size_t paramsLength);
  // The same for a reply to the request `request` (not 0).
  Reservation reserveReply(uint64_t request, bool failed, size_t paramsLength);
  void commitCall(const Reservation& reservation);
  // The same for a call of requestLua, carrying its asker's token (not 0).
  Reservation reserveAsk(uint64_t ask, size_t idLength, size_t paramsLength);

  // Withdraws the queued ask of `ask` whose delivery has not started: true when there was
  // one.
  bool withdrawAsk(uint64_t ask);

  // Calls and replies queued.
  size_t getNumCalls() const { return numCalls_.load(std::memory_order_acquire); }
  // Calls and replies queued whose delivery has not started, withdrawn asks left out: during a
  // pass, those queued leave out the ones the pass has delivered or is delivering. Read from
  // any thread.
  size_t undeliveredCount() const { return undelivered_.load(std::memory_order_relaxed); }
  // Replies among them.
  size_t replyCount() const { return replies_ - hiddenReplies_; }

  // The most calls (replies not counted) that may wait for delivery; 0, the default, is no
  // bound.
  void setLimit(size_t maxCalls) { limit_.store(maxCalls, std::memory_order_relaxed); }
  // Whether one more call would go beyond the limit. The calls a pass has delivered, or is
  // delivering, and the withdrawn asks wait for nothing and are not counted.
  bool isFull() const {
    const size_t maxCalls = limit_.load(std::memory_order_relaxed);
    return maxCalls != 0 &&
           getNumCalls() - replyCount() - startedCalls() - waitingWithdrawn() >= maxCalls;
  }

  // The call at a 0-based index, or null past the end. It stays where it is until it is
  // removed (removeFirstCalls, clearCalls outside a pass, endPass).
  const Call* call(size_t index) const {
    // The count of calls is kept up to date by every change of the queue; read on the thread
    // that changes it, it needs no ordering.
    return index < numCalls_.load(std::memory_order_relaxed) ? &calls_[hidden_ + index] : nullptr;
  }

  // A pass reads the queue in place from beginPass to endPass. Returns a mark that tells
  // whether the queue was cleared meanwhile (clearedSince). Passes do not nest: the dispatcher
  // asks passRunning first, and a pass started while another is under way returns at once.
  size_t beginPass();
  bool passRunning() const { return inPass_; }
  bool clearedSince(size_t mark) const { return clears_ != mark; }
  // Ends the pass begun with `mark`: removes the first `delivered` calls, or, when the queue
  // was cleared during the pass, the calls it held then; the rest keep their order.
  void endPass(size_t mark, size_t delivered);

  // The pass has started the delivery of its first `count` calls (the dispatcher says so as
  // it starts each one, while the queue has not been cleared), so that waiting(),
  // undeliveredCount() and isFull() leave them out.
  void noteStarted(size_t count);
  // The same for the next entry of the pass, `next` (the common step, which reads nothing more
  // of the queue).
  void noteStartedNext(const Call& next) {
    TORVANEL_ASSERT(inPass_ && hidden_ == 0 && started_ < calls_.size() &&
                    &next == &calls_[started_]);
    ++started_;
    if (next.isReply()) ++startedReplies_;
    if (next.withdrawn) ++startedWithdrawn_;
    publishUndelivered(calls_.size());
  }
  // The calls and the replies that are queued and whose delivery has not started.
  struct Waiting {
    size_t calls;
    size_t replies;
  };
  Waiting waiting() const;

  // Drops every call. Outside a pass the calls are destroyed at once; during a pass they are
  // hidden until the pass ends.
  void clearCalls();

  // Removes the first `count` calls (all of them when count exceeds the length); the rest
  // keep their order.
  void removeFirstCalls(size_t count);

  // Bytes held in chunks, used or not (for tests of the bounds).
  size_t chunkBytes() const;

 private:
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    size_t size;
    size_t used;
    size_t serial;
  };

  char* reserve(size_t size, size_t& serial);
  void releaseChunks();
  void publishCount();
  void publishUndelivered(size_t queued) {
    undelivered_.store(queued - (inPass_ && hidden_ == 0 ? started_ : 0) - waitingWithdrawn(),
                       std::memory_order_relaxed);
  }
  // The calls (not replies) among those whose delivery the pass has started.
  size_t startedCalls() const { return inPass_ && hidden_ == 0 ? started_ - startedReplies_ : 0; }
  // The withdrawn asks among the calls whose delivery has not started: they wait for nothing.
  size_t waitingWithdrawn() const {
    return withdrawn_ - hiddenWithdrawn_ - (inPass_ && hidden_ == 0 ? startedWithdrawn_ : 0);
  }

  Reservation reserveEntry(size_t idLength, size_t paramsLength, uint64_t request, bool failed,
                           uint64_t ask = 0);

  std::deque<Call> calls_;
  std::deque<Chunk> chunks_;
  size_t nextSerial_ = 0;
  size_t replies_ = 0;        // replies in `calls`, hidden ones included
  size_t hiddenReplies_ = 0;  // replies among the hidden calls
  std::atomic<size_t> limit_{0};
  size_t hidden_ = 0;            // leading calls cleared during the pass, destroyed when it ends
  size_t clears_ = 0;            // how often the queue was cleared during a pass
  bool inPass_ = false;          // between beginPass and endPass
  size_t started_ = 0;           // calls of the pass whose delivery has started
  size_t startedReplies_ = 0;    // replies among them
  size_t withdrawn_ = 0;         // withdrawn asks in `calls`, hidden ones included
  size_t hiddenWithdrawn_ = 0;   // withdrawn asks among the hidden calls
  size_t startedWithdrawn_ = 0;  // withdrawn asks among the calls of the pass it has started
  std::atomic<size_t> numCalls_{0};
  std::atomic<size_t> undelivered_{0};  // undeliveredCount()
};

}  // namespace torvanel

#endif
