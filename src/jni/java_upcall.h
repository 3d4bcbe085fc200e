// An upcall: a call of one of the companion class's static methods with an id and the
// parameter block of the arguments after it, made by callJava, call and request. Each takes
// the same steps inside the Java call scope (java_scope.h), in a frame that never raises:
//
//   JavaUpcall upcall;
//   if (auto f = upcall.enter(vm, texts)) ...          the scope, then the method's cached id
//   ...the user's own checks of its arguments...
//   if (auto f = upcall.plainParameters(L, 2, top)) ...   or tableParameters: the parameter array
//   if (auto f = upcall.idString(id)) ...              the id's Java string
//   ScopedLocalRef<jbyteArray> result = upcall.callForBlock();   or callVoid: the call, a Java
//                                                      exception cleared, the id string and the
//                                                      parameter array given back
//   ...the user's work on the result, its resources in guards declared after the upcall...
//   return upcall.leave();                             the scope's normal exit
//
// On every early return the guards die in reverse order of declaration, as in a Java call
// scope: the user's resources, then the id string and the parameter array, then the scope.
//
// The steps on the path of every call are inline, as the scope's are; the table writer and the
// composed texts, which only call and request use, are not.
#ifndef TORVANEL_JNI_JAVA_UPCALL_H
#define TORVANEL_JNI_JAVA_UPCALL_H

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "base/lua_error.h"
#include "base/memory_errors.h"
#include "base/scratch_string.h"
#include "jni/block_array.h"
#include "jni/java_id_cache.h"
#include "jni/java_report.h"
#include "jni/java_scope.h"
#include "jni/jni_guards.h"
#include "marshal/parameter_block.h"

extern "C" {
#include <lua.h>
}

namespace torvanel {

// One user's method and texts.
struct JavaUpcallTexts {
  JavaScopeTexts scope;
  jmethodID* method;             // the cache of the method's id (state/global_state.h)
  const char* methodName;        // "luaCalling"
  const char* signature;         // "(Ljava/lang/String;[B)[B"
  const char* lookupFailed;      // the method is not found
  const char* parametersTooBig;  // the block or its array cannot be made
  const char* unsupportedValue;  // plainParameters: a value of another type
  const char* function;          // tableParameters: the name its composed texts show ("call")
  const char* idStringFailed;    // the id's Java string cannot be made
};

// The longest part of an id that a composed text shows, and the room of the text: a buffer on
// the C stack, as the memory policy (base/scratch_string.h) sizes it.
constexpr size_t kUpcallIdShown = kIdShown;
constexpr size_t kUpcallTextCapacity = kStackBufferSize;

// A text composed for a failure, in the frame of the lua_CFunction that raises it: trivially
// destructible, so that it may live in a frame that raises.
struct UpcallFailureText {
  char text[kUpcallTextCapacity];
  size_t length;
};

// "Torvanel -> <function>("<id>")", then `tail` and `detail`, in `text` (the id cut after
// kUpcallIdShown bytes, with "..."); a failure that raises it.
Failure composedFailure(UpcallFailureText& text, const char* function, const char* id,
                        const char* tail, const char* detail = "", size_t detailLength = 0);

class JavaUpcall {
 public:
  JavaUpcall() = default;
  JavaUpcall(const JavaUpcall&) = delete;
  JavaUpcall& operator=(const JavaUpcall&) = delete;
  // Gives back the arguments still held, then (as the scope's destructor) the scope.
  ~JavaUpcall() { giveBackArguments(); }

  // Enters the Java call scope, then looks up the method's id when it is not cached yet.
  Failure enter(JavaVM* vm, const JavaUpcallTexts& texts) noexcept;

  // The parameter array of the plain block (writeParameterBlock) of the values first..last: a
  // value of another type than boolean, number, string or nil yields texts.unsupportedValue,
  // and a block or an array that cannot be made texts.parametersTooBig.
  Failure plainParameters(lua_State* L, int first, int last);

  // The parameter array of the block of the values first..last, tables included
  // (writeBlockValues; the caller has made the table writer's room on the Lua stack): a value
  // that cannot cross yields "Torvanel -> <function>("<id>"): <why>", composed in `text`, its
  // argument numbered as Lua numbers the module function's arguments (the value at `first` is
  // argument `first`, the id argument 1), and
  // a block or an array that cannot be made texts.parametersTooBig.
  Failure tableParameters(lua_State* L, int first, int last, const char* id,
                          UpcallFailureText& text);

  // The Java string of the id (java_id_cache.h); texts.idStringFailed when it cannot be made.
  Failure idString(const char* id) noexcept;

  // Calls the method with the id's string and the parameter array, and returns the block it
  // returned: null when it returned null or threw (the exception is cleared). The id string
  // and the parameter array are given back.
  ScopedLocalRef<jbyteArray> callForBlock() noexcept;

  // Calls the void method with the id's string, the parameter array and `handle`. Returns
  // whether it threw (the exception is cleared). The id string and the parameter array are
  // given back.
  bool callVoid(jlong handle) noexcept;

  // The scope's normal exit (JavaCallScope::leave).
  Failure leave() noexcept { return scope_.leave(texts_->scope); }

  JavaCallScope& scope() noexcept { return scope_; }
  JNIEnv* env() const noexcept { return scope_.env(); }

 private:
  // Deletes the id's string when it is a local reference, then the parameter array.
  void giveBackArguments() noexcept {
    if (idOwned_ && id_ != nullptr) scope_.env()->DeleteLocalRef(id_);
    if (params_ != nullptr) scope_.env()->DeleteLocalRef(params_);
    id_ = nullptr;
    params_ = nullptr;
  }

  JavaCallScope scope_;
  const JavaUpcallTexts* texts_ = nullptr;
  // The arguments, held as the upcall's own and given back by giveBackArguments: the parameter
  // array, a local reference, and the id's string, a local reference when idOwned_, else one
  // that the id cache keeps. Plain handles rather than guards: they live in the upcall, which
  // is their guard, and so cost no moves on the path of every call.
  jbyteArray params_ = nullptr;
  jstring id_ = nullptr;
  bool idOwned_ = false;
};

inline Failure JavaUpcall::enter(JavaVM* vm, const JavaUpcallTexts& texts) noexcept {
  texts_ = &texts;
  if (Failure failure = scope_.enter(vm, texts.scope)) return failure;
  return scope_.staticMethod(*texts.method, texts.methodName, texts.signature, texts.lookupFailed);
}

inline Failure JavaUpcall::plainParameters(lua_State* L, int first, int last) {
  ScratchString block(g_blockScratch);
  bool accepted = false;
  if (!grewWithinMemory([&] { accepted = writeParameterBlock(L, first, last, block.get()); })) {
    return Failure::text(texts_->parametersTooBig);
  }
  if (!accepted) return Failure::text(texts_->unsupportedValue);
  JNIEnv* env = scope_.env();
  params_ = newBlockArray(env, block.get());
  if (params_ == nullptr) return Failure::text(texts_->parametersTooBig);
  return Failure();
}

inline Failure JavaUpcall::idString(const char* id) noexcept {
  ScopedLocalOrBorrowedRef<jstring> string = javaIdString(scope_.env(), id);
  if (!string) return Failure::text(texts_->idStringFailed);
  idOwned_ = string.owned();
  id_ = string.release();
  return Failure();
}

inline ScopedLocalRef<jbyteArray> JavaUpcall::callForBlock() noexcept {
  JNIEnv* env = scope_.env();
  jvalue arguments[2];
  arguments[0].l = id_;
  arguments[1].l = params_;
  ScopedLocalRef<jbyteArray> result(env, static_cast<jbyteArray>(env->CallStaticObjectMethodA(
                                             scope_.cls(), *texts_->method, arguments)));
  if (clearPendingException(env)) result.reset();
  giveBackArguments();
  return result;
}

inline bool JavaUpcall::callVoid(jlong handle) noexcept {
  JNIEnv* env = scope_.env();
  jvalue arguments[3];
  arguments[0].l = id_;
  arguments[1].l = params_;
  arguments[2].j = handle;
  env->CallStaticVoidMethodA(scope_.cls(), *texts_->method, arguments);
  const bool threw = clearPendingException(env);
  giveBackArguments();
  return threw;
}

}  // namespace torvanel

#endif
