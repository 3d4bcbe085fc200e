#include "jni/crossing_sections.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "jni/java_report.h"
#include "jni/java_string.h"
#include "state/global_state.h"

namespace torvanel {

namespace {

std::atomic<bool> g_sectionsOn{false};

#ifndef TORVANEL_WITHOUT_CROSSING_HOOKS

// The traced pass of the Lua thread: the scope's env and class, and which of its two levels of
// sections are open. Only the Lua thread touches them, between beginPassSection and
// endPassSection.
JNIEnv* s_env = nullptr;
jclass s_class = nullptr;
bool s_passOpen = false;

// Android's limit, in bytes here: the Java side cuts the name to its limit in chars again.
constexpr size_t kNameBytes = 127;

// Begins the section named by the NUL-terminated `name`; whether the tracer began it.
bool begin(const char* name) {
  jstring text = newJavaString(s_env, name);
  if (text == nullptr) {
    clearPendingException(s_env);
    return false;
  }
  const jboolean begun = s_env->CallStaticBooleanMethod(s_class, g_traceBeginMethod, text);
  const bool thrown = clearPendingException(s_env);
  s_env->DeleteLocalRef(text);
  return !thrown && begun == JNI_TRUE;
}

void end() {
  s_env->CallStaticVoidMethod(s_class, g_traceEndMethod);
  clearPendingException(s_env);
}
#endif

}  // namespace

void setCrossingSections(bool on) noexcept { g_sectionsOn.store(on, std::memory_order_relaxed); }

bool crossingSectionsOn() noexcept { return g_sectionsOn.load(std::memory_order_relaxed); }

#ifndef TORVANEL_WITHOUT_CROSSING_HOOKS
bool g_passTraced = false;
bool g_deliverySectionOpen = false;

void beginPassSection(JNIEnv* env, jclass cls, uint64_t number) noexcept {
  s_passOpen = false;
  g_deliverySectionOpen = false;
  g_passTraced = false;
  s_env = nullptr;
  if (!crossingSectionsOn()) return;
  g_passTraced = true;
  s_env = env;
  s_class = cls;
  static const char kPrefix[] = "torvanel pass ";
  char name[sizeof kPrefix + 20];
  std::memcpy(name, kPrefix, sizeof kPrefix - 1);
  char* const end = std::to_chars(name + sizeof kPrefix - 1, name + sizeof name - 1, number).ptr;
  *end = '\0';
  s_passOpen = begin(name);
}

void beginDeliverySection(const char* kind, const char* id, size_t length) noexcept {
  char name[kNameBytes + 1];
  const size_t kindLength = std::strlen(kind);
  std::memcpy(name, kind, kindLength);
  name[kindLength] = ' ';
  size_t at = length != 0 ? kindLength + 1 : kindLength;
  const size_t idBytes = length < kNameBytes - at ? length : kNameBytes - at;
  std::memcpy(name + at, id, idBytes);
  at += idBytes;
  name[at] = '\0';
  g_deliverySectionOpen = begin(name);
}

void endDeliverySection() noexcept {
  g_deliverySectionOpen = false;
  end();
}

void endTracedPass() noexcept {
  crossingEnds();
  if (s_passOpen) end();
  s_passOpen = false;
  g_passTraced = false;
  s_env = nullptr;
}
#endif

}  // namespace torvanel
