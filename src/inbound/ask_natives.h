// The natives of Java's asks (Torvanel.requestLua and callLuaAndWait), bound with the other
// natives of the companion class (java_natives.cpp): queuing an ask, withdrawing one not yet
// delivered, and whether the calling thread is the engine's Lua thread.
#ifndef TORVANEL_INBOUND_ASK_NATIVES_H
#define TORVANEL_INBOUND_ASK_NATIVES_H

#include <jni.h>

namespace torvanel {

// nativeRequestLua(String id, byte[] params, long token): queues the call as nativeCallLua
// does, carrying the asker's token.
void JNICALL nativeRequestLua(JNIEnv* env, jclass cls, jstring id, jbyteArray params, jlong token);

// nativeWithdrawLua(long token): withdraws the queued ask of the token whose delivery has not
// started; whether there was one.
jboolean JNICALL nativeWithdrawLua(JNIEnv* env, jclass cls, jlong token);

// nativeOnLuaThread(): whether the calling thread is the engine's Lua thread.
jboolean JNICALL nativeOnLuaThread(JNIEnv* env, jclass cls);

}  // namespace torvanel

#endif
