// The system-trace sections of the Lua thread's side of the crossings: one section a pass that
// delivers something, and inside it one section a delivery, named by its kind and id
// ("torvanel pass 12", "callLua onPurchase"). They are opened and closed through the companion
// class (Torvanel.traceBegin, Torvanel.traceEnd, whose ids the binding of the class found),
// which hands them to the tracer that Java set, and only while one is set: without a tracer a
// pass makes no call for them.
//
// The delivery hooks, crossingBegins and crossingEnds, bracket each delivery of a pass. A
// delivery that raises (standard Lua 5.1 longjmps past crossingEnds) leaves its section open;
// endPassSection, reached once the pass's protected call has returned, ends it before the
// pass's own, so that sections nest on the Lua thread whatever a callback does.
#ifndef TORVANEL_JNI_CROSSING_SECTIONS_H
#define TORVANEL_JNI_CROSSING_SECTIONS_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

namespace torvanel {

// Whether a tracer is set: Torvanel.nativeSetTracing, and the class's field tracing read when
// it is bound (java_env.h). Any thread.
void setCrossingSections(bool on) noexcept;
bool crossingSectionsOn() noexcept;

#ifdef TORVANEL_WITHOUT_CROSSING_HOOKS
// The benchmarks' twin of the plug-in (state/crossing_stats.h, kCrossingHooks): no sections.
inline void beginPassSection(JNIEnv*, jclass, uint64_t) noexcept {}
inline void crossingBegins(const char*, const char*, size_t) noexcept {}
inline void crossingEnds() noexcept {}
inline void endPassSection() noexcept {}
#else
// On the Lua thread, inside the Java call scope of pass `number`: begins its section when a
// tracer is set, and keeps the scope's env and class for the deliveries' sections until
// endPassSection. Never raises.
void beginPassSection(JNIEnv* env, jclass cls, uint64_t number) noexcept;

// Whether the Lua thread's pass is traced, and whether a delivery's section is open: what the
// hooks below test inline, so that a delivery of a pass without a tracer makes no call for
// them. Lua thread only.
extern bool g_passTraced;
extern bool g_deliverySectionOpen;

void beginDeliverySection(const char* kind, const char* id, size_t length) noexcept;
void endDeliverySection() noexcept;
void endTracedPass() noexcept;

// The hooks of one delivery of the pass: its section ("kind id", the id's `length` bytes) is
// begun and ended while the pass is traced (a reply is named by its request's id, "reply"
// alone when that was not kept). They allocate nothing in Lua and never raise.
inline void crossingBegins(const char* kind, const char* id, size_t length) noexcept {
  if (g_passTraced) beginDeliverySection(kind, id, length);
}
inline void crossingEnds() noexcept {
  if (g_deliverySectionOpen) endDeliverySection();
}

// Ends the section of a delivery that a raise left open, then the pass's. Never raises.
inline void endPassSection() noexcept {
  if (g_passTraced) endTracedPass();
}
#endif

}  // namespace torvanel

#endif
