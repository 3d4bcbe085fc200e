// Handing Java the outcome of one of its asks (Torvanel.requestLua): the static
// luaAnswered(long token, boolean failed, byte[] block) of the companion class, called on the
// Lua thread holding its monitor. `block` holds the results, or the failure's text as its one
// string; a null block is a reply dropped without an answer (failed), or an answer that could
// not be handed over (not failed). Java keeps the askers: an outcome for a token it no longer
// knows (answered, withdrawn, closed at shutdown) is dropped there.
//
// None of these calls a Lua function; each gives back every reference it makes and leaves no
// exception pending.
#ifndef TORVANEL_JNI_LUA_ANSWER_H
#define TORVANEL_JNI_LUA_ANSWER_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace torvanel {

// The environment and the class of the Lua thread, for a hand-over during a pass: false when
// the plug-in is not bound (a callback shut it down; Java has then failed its asks already).
bool answerTarget(JNIEnv*& env, jclass& cls) noexcept;

// Hands over the outcome; `block` may be null (above).
void handLuaAnswer(JNIEnv* env, jclass cls, uint64_t token, bool failed, jbyteArray block) noexcept;

// Hands over the results at first..last of the Lua stack (tables included), written as call
// writes its arguments. When they cannot cross, hands over the failure instead, with call's
// text of what cannot cross. Returns the length of the results' block handed over, 0 when the
// failure was. Calls no Lua function that raises.
size_t handLuaResults(lua_State* L, JNIEnv* env, jclass cls, uint64_t token, const char* id,
                      size_t idLength, int first, int last) noexcept;

// Hands over a failure whose text is head, detail and tail.
void handLuaFailure(JNIEnv* env, jclass cls, uint64_t token, const char* head, const char* detail,
                    size_t detailLength, const char* tail) noexcept;

// Tells Java the replies that became garbage unanswered, and forgets them.
void handDroppedReplies(JNIEnv* env, jclass cls) noexcept;

// Deinitialisation, inside the monitor: the dropped replies, then luaAsksClosed(), after
// which Java fails every ask still waiting.
void closeLuaAsks(JNIEnv* env, jclass cls) noexcept;

}  // namespace torvanel

#endif
