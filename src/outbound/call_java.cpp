// torvanel.callJava(id, ...): calls the companion class's static luaCalling(String, byte[])
// with the id and the parameter block of the other arguments, and returns the values of the
// block it gives back.
#include <cstring>
#include <new>
#include <string>

#include "java/java_env.h"
#include "java/java_report.h"
#include "java/java_scope.h"
#include "java/modified_utf8.h"
#include "marshal/parameter_block.h"
#include "plugin/global_state.h"
#include "plugin/module_functions.h"

namespace torvanel {

namespace {

const JavaScopeTexts kCallJavaTexts = {
    kSiteCallJava,
    "Torvanel -> Error initializing Java Environment in callJava(id, ...) method!",
    "Torvanel -> Error synchronizing thread (enter) in callJava(id, ...) method!",
    "Torvanel -> Error synchronizing thread (exit) in callJava(id, ...) method!",
};

// Static, so that no object with a destructor lives in the frame of this Lua C function, and
// so that their storage is reused from call to call. callJava is never re-entered while it
// uses them: Java code reached from luaCalling cannot run Lua.
std::string g_block;
std::string g_idScratch;

enum class BlockWritten { Ok, BadType, NoMemory };

BlockWritten writeBlock(lua_State* L, int top) {
  try {
    return writeParameterBlock(L, 2, top, g_block) ? BlockWritten::Ok : BlockWritten::BadType;
  } catch (const std::bad_alloc&) {
    g_block.clear();
    return BlockWritten::NoMemory;
  }
}

}  // namespace

int callJava(lua_State* L) {
  JavaScope scope;
  enterJavaScope(L, kCallJavaTexts, scope);
  JNIEnv* env = scope.env;
  jmethodID method =
      ensureStaticMethod(L, scope, g_luaCallingMethod, "luaCalling", "(Ljava/lang/String;[B)[B",
                         "Torvanel -> Error getting luaCalling(...) method!");

  const int top = lua_gettop(L);
  if (top == 0) failJavaScope(L, scope, "Torvanel -> Missing 'id' parameter in callJava(id, ...)!");
  if (lua_type(L, 1) != LUA_TSTRING) {
    failJavaScope(L, scope, "Torvanel -> 'id' parameter in callJava(id, ...) must be a string!");
  }
  const char* id = lua_tostring(L, 1);  // only the bytes before a NUL count
  const size_t idLength = std::strlen(id);

  const BlockWritten written = writeBlock(L, top);
  if (written == BlockWritten::BadType) {
    failJavaScope(L, scope,
                  "Torvanel -> Only 'boolean', 'number' and 'string' types are accepted "
                  "parameters in callJava(id, ...)!");
  }
  if (written == BlockWritten::NoMemory) {
    failJavaScope(L, scope, "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!");
  }
  const jsize blockLength = static_cast<jsize>(g_block.size());
  jbyteArray params =
      g_block.size() <= 0x7FFFFFFF ? env->NewByteArray(blockLength) : nullptr;
  if (params == nullptr) {
    failJavaScope(L, scope, "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!");
  }
  env->SetByteArrayRegion(params, 0, blockLength, reinterpret_cast<const jbyte*>(g_block.data()));
  if (env->ExceptionCheck()) {
    env->DeleteLocalRef(params);
    failJavaScope(L, scope, "Torvanel -> Memory error, parameters size too big in callJava(id, ...)!");
  }

  const char* javaId = toModifiedUtf8(id, g_idScratch);
  jstring idString = javaId != nullptr ? env->NewStringUTF(javaId) : nullptr;
  if (idString == nullptr) {
    env->DeleteLocalRef(params);
    failJavaScope(L, scope, "Torvanel -> Memory error creating the id string in callJava(id, ...) method!");
  }

  jobject result = env->CallStaticObjectMethod(scope.cls, method, idString, params);
  // A Java exception thrown by luaCalling is reported as its null result.
  if (clearPendingException(env) && result != nullptr) {
    env->DeleteLocalRef(result);
    result = nullptr;
  }
  env->DeleteLocalRef(idString);

  if (result == nullptr) {
    env->DeleteLocalRef(params);
    failJavaScope(L, scope, "Torvanel -> Error in byte array object from Java in callJava(id, ...)!");
  }
  jbyteArray resultArray = static_cast<jbyteArray>(result);
  const jsize length = env->GetArrayLength(resultArray);
  if (length < 1) {
    env->DeleteLocalRef(result);
    env->DeleteLocalRef(params);
    failJavaScope(L, scope, "Torvanel -> Error in byte array size from Java in callJava(id, ...)!");
  }
  jbyte* bytes = env->GetByteArrayElements(resultArray, nullptr);
  if (bytes == nullptr) {
    env->DeleteLocalRef(result);
    env->DeleteLocalRef(params);
    failJavaScope(L, scope, "Torvanel -> Error in byte array from Java in callJava(id, ...)!");
  }

  const char* block = reinterpret_cast<const char*>(bytes);
  const ParameterCount head = readParameterCount(block, static_cast<size_t>(length));
  if (!lua_checkstack(L, head.count)) {
    env->ReleaseByteArrayElements(resultArray, bytes, 0);
    env->DeleteLocalRef(result);
    env->DeleteLocalRef(params);
    failJavaScope(L, scope, "Torvanel -> Stack overflow in callJava(), callback in Java with ID ='",
                  id, idLength, "' has too many parameters!");
  }
  const int pushed =
      pushParameterValues(L, block, static_cast<size_t>(length), head.headEnd, head.count);

  env->ReleaseByteArrayElements(resultArray, bytes, 0);
  env->DeleteLocalRef(result);
  env->DeleteLocalRef(params);
  leaveJavaScope(L, kCallJavaTexts, scope);
  return pushed;
}

}  // namespace torvanel
