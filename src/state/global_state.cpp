/*
 * Defines the process-wide variables in their unbound state: no class, no method ids, an empty
 * queue and no scope held.
 */
#include "state/global_state.h"

#include "state/class_retirement.h"

namespace torvanel {

const char kModuleName[] = "torvanel";
const char kVersion[] = TORVANEL_VERSION;
// Adjacent literals are joined by the compiler, so a version of "1.2" would give "Torvanel 1.2".
const char kModuleVersion[] = "Torvanel " TORVANEL_VERSION;
// Written with slashes, the form in which JNI takes class names.
const char kJavaClassName[] = "com/vantrixstudio/android/plugins/torvanel/Torvanel";

std::atomic<jclass> g_javaClass{nullptr};
JavaVM* g_javaVM = nullptr;
jmethodID g_printMethod = nullptr;
jmethodID g_luaCallingMethod = nullptr;
jmethodID g_luaCallMethod = nullptr;
jmethodID g_takeCallFailureMethod = nullptr;
jmethodID g_luaRequestMethod = nullptr;
jmethodID g_shutdownReportMethod = nullptr;
jmethodID g_luaAnsweredMethod = nullptr;
jmethodID g_luaAsksClosedMethod = nullptr;
jmethodID g_luaStatsMethod = nullptr;
jmethodID g_traceBeginMethod = nullptr;
jmethodID g_traceEndMethod = nullptr;
CLuaCalls g_luaCalls;
int g_javaScopesHeld = 0;
// The empty braces set every slot to null.
jclass g_classesAwaitingDelete[kClassesAwaitingDelete] = {};
std::mutex g_classBindingLock;
ClassRetirement g_classRetirement;

}  // namespace torvanel
