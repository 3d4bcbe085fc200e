// torvanel.print(text): hands one text to the companion class's static print(String).
#include <string>

#include "java/java_env.h"
#include "java/java_report.h"
#include "java/java_scope.h"
#include "java/modified_utf8.h"
#include "plugin/global_state.h"
#include "plugin/module_functions.h"

namespace torvanel {

namespace {

const JavaScopeTexts kPrintTexts = {
    kSitePrint,
    "Torvanel -> Error initializing Java Environment in print(text) method!",
    "Torvanel -> Error synchronizing thread (enter) in print(text) method!",
    "Torvanel -> Error synchronizing thread (exit) in print(text) method!",
};

// Holds the converted text when the Lua string is not valid modified UTF-8 as it stands.
// Static, so that no object with a destructor lives in the frame of a Lua C function.
std::string g_textScratch;

}  // namespace

int print(lua_State* L) {
  JavaScope scope;
  enterJavaScope(L, kPrintTexts, scope);
  jmethodID method = ensureStaticMethod(L, scope, g_printMethod, "print", "(Ljava/lang/String;)V",
                                        "Torvanel -> Error getting print(text) method!");
  if (lua_gettop(L) != 1) {
    failJavaScope(L, scope, "Torvanel -> Missing 'text' parameter in print(text)!");
  }
  if (!lua_isstring(L, 1)) {
    failJavaScope(L, scope,
                  "Torvanel -> 'text' parameter in print(text) must be a string or a number!");
  }
  const char* text = toModifiedUtf8(lua_tolstring(L, 1, nullptr), g_textScratch);
  jstring jtext = text != nullptr ? scope.env->NewStringUTF(text) : nullptr;
  if (jtext == nullptr) {
    failJavaScope(L, scope, "Torvanel -> Memory error creating the text in print(text) method!");
  }
  scope.env->CallStaticVoidMethod(scope.cls, method, jtext);
  const bool threw = clearPendingException(scope.env);
  scope.env->DeleteLocalRef(jtext);
  if (threw) failJavaScope(L, scope, "Torvanel -> Java exception thrown by print(text) method!");
  leaveJavaScope(L, kPrintTexts, scope);
  return 0;
}

}  // namespace torvanel
