#include "state/lua_asks.h"

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "base/invariant.h"

namespace torvanel {

namespace {

CurrentAsk g_currentAsk{0, nullptr, 0, false, 0, false};
bool g_askRunning = false;
uint32_t g_run = 1;
size_t g_openReplies = 0;
// Its capacity is at least its size plus the open replies, so a finalizer's note never
// allocates.
std::vector<uint64_t> g_dropped;
// A list that grew beyond this many tokens is given back when it is emptied, down to what the
// open replies need.
constexpr size_t kDroppedKept = 1024;
bool g_asksQueued = false;
std::atomic<std::thread::id> g_luaThread{std::thread::id()};

}  // namespace

size_t g_droppedReplyCount = 0;

void beginAsk(uint64_t token, const char* id, size_t idLength) noexcept {
  g_currentAsk = CurrentAsk{token, id, idLength, false, 0, false};
  g_askRunning = true;
}

CurrentAsk* currentAsk() noexcept { return g_askRunning ? &g_currentAsk : nullptr; }

void endAsk() noexcept {
  g_askRunning = false;
  g_currentAsk = CurrentAsk{0, nullptr, 0, false, 0, false};
}

uint32_t replyRun() noexcept { return g_run; }

void reserveReplyRoom() {
  const size_t needed = g_dropped.size() + g_openReplies + 1;
  if (needed <= g_dropped.capacity()) return;
  // Grown geometrically, as push_back grows.
  const size_t doubled = 2 * g_dropped.capacity();
  g_dropped.reserve(needed > doubled ? (needed > 16 ? needed : 16) : doubled);
}

void openedReply() noexcept {
  ++g_openReplies;
  TORVANEL_ASSERT(g_dropped.capacity() >= g_dropped.size() + g_openReplies);
}

void answeredReply() noexcept {
  TORVANEL_ASSERT(g_openReplies > 0);
  --g_openReplies;
}

void droppedReply(uint64_t token) noexcept {
  TORVANEL_ASSERT(g_openReplies > 0 && g_dropped.capacity() > g_dropped.size());
  --g_openReplies;
  if (g_dropped.size() < g_dropped.capacity()) g_dropped.push_back(token);
  g_droppedReplyCount = g_dropped.size();
}

size_t openReplyCount() noexcept { return g_openReplies; }

const uint64_t* droppedReplies() noexcept { return g_dropped.data(); }

void clearDroppedReplies() noexcept {
  g_dropped.clear();
  g_droppedReplyCount = 0;
  if (g_dropped.capacity() > kDroppedKept && g_openReplies < g_dropped.capacity() / 2) {
    try {
      std::vector<uint64_t> smaller;
      smaller.reserve(g_openReplies > kDroppedKept ? g_openReplies : kDroppedKept);
      g_dropped.swap(smaller);
    } catch (const std::bad_alloc&) {
      // The larger room stays: it serves as well.
    }
  }
}

size_t closeReplies() noexcept {
  const size_t open = g_openReplies;
  g_openReplies = 0;
  ++g_run;
  return open;
}

void noteAskQueued() noexcept { g_asksQueued = true; }

bool takeAsksQueued() noexcept {
  const bool queued = g_asksQueued;
  g_asksQueued = false;
  return queued;
}

void noteLuaThread() noexcept { g_luaThread.store(std::this_thread::get_id()); }

bool onLuaThread() noexcept { return g_luaThread.load() == std::this_thread::get_id(); }

}  // namespace torvanel
