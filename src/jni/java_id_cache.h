// The Java strings of the ids that callJava, call and request send, kept as global references so
// that a call with an id seen before makes no Java string.
//
// A fixed table of kJavaIdSets sets of kJavaIdWays entries, keyed by the id's bytes (up to its
// first NUL); an id longer than kMaxCachedIdLength bytes is never kept. Within a set, the entry
// used least recently gives way to a new id. At most kJavaIdSets * kJavaIdWays global
// references are held; the table itself is static (no allocation).
//
// Every function is called with the companion class's monitor held, which serialises them.
// clearJavaIds runs at deinitialisation, so no global reference outlives shutdown.
#ifndef TORVANEL_JNI_JAVA_ID_CACHE_H
#define TORVANEL_JNI_JAVA_ID_CACHE_H

#include <jni.h>

#include <cstddef>

#include "jni/jni_guards.h"

namespace torvanel {

constexpr size_t kJavaIdSets = 64;
constexpr size_t kJavaIdWays = 2;
constexpr size_t kMaxCachedIdLength = 62;

// The Java string of `id`, in a guard: either a cached global reference, borrowed (the guard
// never deletes it), or a new local reference, which the guard owns and deletes. Null when the
// string could not be made. A global reference that cannot be created only means the id is not
// kept: its local string is returned. Never raises; leaves no exception pending.
ScopedLocalOrBorrowedRef<jstring> javaIdString(JNIEnv* env, const char* id) noexcept;

// Deletes every cached global reference and empties the table.
void clearJavaIds(JNIEnv* env) noexcept;

// Ids currently kept.
size_t cachedJavaIdCount() noexcept;

}  // namespace torvanel

#endif
