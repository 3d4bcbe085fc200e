// The Java VM and the companion class: fetched and bound once, kept until deinitialisation.
//
// The jar and the library ship together, so binding the class checks that they match and
// refuses a class that does not, naming what is missing: its static final String
// LIBRARY_VERSION must hold the library's version (kVersion), it must have the static methods
// shutdownReport(III)V, luaAnswered(JZ[B)V, luaAsksClosed()V, luaStats()[B,
// traceBegin(Ljava/lang/String;)Z and traceEnd()V, the static fields int queueLimit, boolean
// statsEnabled and boolean tracing, and its natives (g_javaNatives) must register. A refused class
// is not bound: g_javaClass stays null, none of its natives stays registered, and the next binding
// tries again.
#ifndef TORVANEL_JNI_JAVA_ENV_H
#define TORVANEL_JNI_JAVA_ENV_H

#include <jni.h>

#include <cstddef>

#include "base/fixed_text.h"
#include "base/scratch_string.h"

extern "C" {
#include <lua.h>
}

namespace torvanel {

// Site suffixes: appended to composed messages to name where a failure happened.
extern const char kSiteInitialize[];     // " in g_initializePlugin(...)"
extern const char kSitePrint[];          // " in print(text) method"
extern const char kSiteUpdate[];         // " in update() method"
extern const char kSiteCallJava[];       // " in callJava(id, ...) method"
extern const char kSiteNativeCallLua[];  // " in nativeCallLua(...) method"
extern const char kSiteCall[];           // " in call(id, ...) method"
extern const char kSiteRequest[];        // " in request(id, ..., callback) method"
extern const char kSiteCancel[];         // " in cancel(handle) method"
extern const char kSiteGetStats[];       // " in getStats() method"

// Room for the text of every failure to bind the class, its terminating NUL included: a short
// piece on the C stack (base/scratch_string.h).
constexpr size_t kClassBindingTextCapacity = kStackShortSize;

// The outcome of binding the class: the bound class, or the whole text of the failure (its
// head, the site suffix and "!"), kept in the object itself. The text is ASCII, so valid in
// Lua and as modified UTF-8. Trivially destructible, so a frame that raises may hold one.
class ClassBinding {
 public:
  static ClassBinding bound(jclass cls) noexcept {
    ClassBinding binding;
    binding.cls_ = cls;
    return binding;
  }

  // A failure whose text is the pieces one after the other.
  template <typename... Pieces>
  static ClassBinding failed(Pieces... pieces) noexcept {
    ClassBinding binding;
    FixedText text(binding.text_, kClassBindingTextCapacity - 1);
    (text.append(pieces), ...);
    binding.length_ = text.size();
    binding.text_[binding.length_] = '\0';
    return binding;
  }

  explicit operator bool() const noexcept { return cls_ != nullptr; }
  jclass cls() const noexcept { return cls_; }
  const char* text() const noexcept { return text_; }
  size_t textLength() const noexcept { return length_; }

 private:
  ClassBinding() noexcept { text_[0] = '\0'; }

  jclass cls_ = nullptr;
  size_t length_ = 0;
  char text_[kClassBindingTextCapacity];
};

// Returns the cached VM, asking the host once. Raises "Torvanel -> Error initializing Java VM"
// + site + "!" when the host has none.
JavaVM* ensureJavaVM(lua_State* L, const char* site);

// Lua mode (initialisation): binds the class, when it is not bound yet, with the host's JNI
// environment, and raises its failures as Lua errors.
void ensureJavaClass(lua_State* L, const char* site);

// Binds the class once through a global reference in g_javaClass, taking g_classBindingLock:
// checks it (its version, the static methods the library calls without a script's call, the
// fields below; the ids of the methods kept in g_shutdownReportMethod and the others), binds its
// natives and takes what Java set before in the fields queueLimit, statsEnabled and tracing.
// A class that does not match is refused with "Torvanel -> Error binding Java class, " + what
// it lacks + site + "!" and leaves nothing bound. Reports nothing: a failure is in the outcome, and
// the exceptions that the failed JNI calls left pending are cleared. Makes no JNI call when the
// class is already bound.
ClassBinding bindJavaClass(JNIEnv* env, const char* site);

}  // namespace torvanel

#endif
