// The natives of the statistics (Torvanel.setStatsEnabled, getStats, resetStats), bound with
// the other natives of the companion class (java_natives.cpp). Java calls each holding the
// class's monitor, which guards every count (state/crossing_stats.h).
#ifndef TORVANEL_INBOUND_STATS_NATIVES_H
#define TORVANEL_INBOUND_STATS_NATIVES_H

#include <jni.h>

namespace torvanel {

// nativeSetStatsEnabled(boolean): turns the native side's counting on or off.
void JNICALL nativeSetStatsEnabled(JNIEnv* env, jclass cls, jboolean enabled);

// nativeResetStats(): sets the native side's counts back to zero.
void JNICALL nativeResetStats(JNIEnv* env, jclass cls);

// nativeStats(): the native side's counts as a parameter block of numbers and strings: the
// frames, the longest pass, the last pass, its deliveries and the queue's high-water mark; then
// for each id and kind its kind, its id, count, failures, total and longest nanoseconds, bytes
// to Java and bytes to Lua. Null, with an exception pending, when memory runs out.
jbyteArray JNICALL nativeStats(JNIEnv* env, jclass cls);

}  // namespace torvanel

#endif
