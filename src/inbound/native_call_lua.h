// nativeCallLua, the native method of the companion class (its JNI name is exported, not
// declared here): the limit of its ids' two roads in, for the tests derived from it.
#ifndef TORVANEL_INBOUND_NATIVE_CALL_LUA_H
#define TORVANEL_INBOUND_NATIVE_CALL_LUA_H

#include <jni.h>

#include <cstdint>

#include "base/scratch_string.h"
#include "jni/java_report.h"

namespace torvanel {

// Ids of up to this many UTF-16 units are read onto the stack (each unit takes at most three
// bytes of modified UTF-8); longer ones through GetStringUTFChars.
constexpr jsize kStackIdUnits = (kStackShortSize - 1) / 3;

// Queues a call under the monitor of `cls`, as nativeCallLua queues it; `ask` is the asker's
// token of a call of requestLua (0 for none). The failure, thrown by the caller once nothing
// is held.
JavaFailure queueJavaCall(JNIEnv* env, jclass cls, jstring id, jbyteArray params, uint64_t ask);

}  // namespace torvanel

#endif
