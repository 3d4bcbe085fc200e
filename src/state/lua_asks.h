// The Lua side of Java's asks (Torvanel.requestLua): the ask whose callback is running, the
// deferred replies (torvanel.reply()) still open, and the tokens of the replies that became
// garbage unanswered, waiting to be told to Java by the next pass. Lua thread only, except the
// Lua thread's identity, which any thread reads.
//
// A reply's finalizer must neither raise nor call Java: it only notes the token in a list
// whose room was made when the reply was opened, so noting it allocates nothing. The frame
// dispatcher's empty test reads the list's length, a plain count of this thread.
//
// Replies belong to one run of the plug-in: deinitialisation starts a new run, after which the
// replies of the runs before are closed (their answers go nowhere, their finalizers note
// nothing).
#ifndef TORVANEL_STATE_LUA_ASKS_H
#define TORVANEL_STATE_LUA_ASKS_H

#include <cstddef>
#include <cstdint>

namespace torvanel {

// The ask whose callback the dispatcher is calling: its token and its id (in the queue's
// entry, which stays in place for the pass), whether the callback took its reply, and, for the
// statistics, what that reply answered while the callback ran: the length of the block of
// its values (0: none) or that it failed.
struct CurrentAsk {
  uint64_t token;
  const char* id;
  size_t idLength;
  bool replyTaken;
  size_t answerBytes;
  bool answerFailed;
};

// The callback of an ask is about to be called (its values about to be pushed).
void beginAsk(uint64_t token, const char* id, size_t idLength) noexcept;
// The ask whose callback runs, or null outside one.
CurrentAsk* currentAsk() noexcept;
// The callback returned, raised, or its pass ended: no ask is current any more.
void endAsk() noexcept;

// The run of the plug-in the replies opened now belong to.
uint32_t replyRun() noexcept;

// Makes room for one more reply's token in the list of dropped ones: call before a reply is
// opened. Throws std::bad_alloc when memory runs out, with nothing changed.
void reserveReplyRoom();
// A reply was opened, answered, or became garbage unanswered (the token is noted; allocates
// nothing, as reserveReplyRoom made the room).
void openedReply() noexcept;
void answeredReply() noexcept;
void droppedReply(uint64_t token) noexcept;

// Replies open in this run.
size_t openReplyCount() noexcept;

// Tokens of dropped replies not yet told to Java. Read by the dispatcher's empty test.
extern size_t g_droppedReplyCount;
inline bool repliesDropped() noexcept { return g_droppedReplyCount != 0; }
// The noted tokens, in the order they were noted; valid until clearDroppedReplies.
const uint64_t* droppedReplies() noexcept;
// Forgets the noted tokens; keeps the room the open replies need, giving back the rest when it
// grew large.
void clearDroppedReplies() noexcept;

// Deinitialisation: the open replies are closed and a new run begins. Returns how many were
// open. The dropped tokens are told to Java before (clearDroppedReplies).
size_t closeReplies() noexcept;

// Asks queued since the last deinitialisation: only then can Java have asks waiting, which
// deinitialisation fails. Guarded by the companion class's monitor.
void noteAskQueued() noexcept;
// Whether any was, forgetting them.
bool takeAsksQueued() noexcept;

// The engine's Lua thread, noted at initialisation; whether the calling thread is it.
void noteLuaThread() noexcept;
bool onLuaThread() noexcept;

}  // namespace torvanel

#endif
