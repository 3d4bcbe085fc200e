// The stand-in host engine. It owns the Lua state, keeps the registered plug-ins, sends them
// their main requests and steps frames: one frame calls every ENTER_FRAME listener once, in
// the order added, in protected mode, on the Lua thread.
#include "vantrix_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

// Registration order is the order in which requests go out. The list lives outside the Lua state,
// so closing and reopening the state keeps it.
std::vector<VantrixPluginMain> g_plugins;
lua_State* g_L = nullptr;
JavaVM* g_loadedVM = nullptr;  // the VM that loaded this library (JNI_OnLoad)
// What g_getJavaVM answers. JNI_OnLoad fills it only while it is null, a non-null VM given to
// vantrix_open replaces it, and vantrix_setJavaVM overwrites it with whatever it gets.
JavaVM* g_reportedVM = nullptr;
JNIEnv* g_reportedEnv = nullptr;
long g_vmRequests = 0;
long g_envRequests = 0;
std::string g_lastError;
VantrixErrorSink g_errorSink = nullptr;
void* g_errorSinkData = nullptr;

// The allocator's count and the allocation it is to fail (0: none), and whether every later
// one fails as well.
long g_allocations = 0;
long g_failingAllocation = 0;
bool g_failingFromThere = false;
bool g_allocationFailed = false;

// Follows Lua's allocator contract: size 0 frees, anything else allocates or resizes. With failing
// allocation 3, the third counted request returns null and the fourth succeeds, unless
// g_failingFromThere is set, when the fourth fails too.
void* allocate(void*, void* block, size_t oldSize, size_t newSize) {
  if (newSize == 0) {
    std::free(block);
    return nullptr;
  }
  // A null block counts as new whatever oldSize says. Shrinks must stay out of the failing path
  // because Lua assumes that they succeed.
  if (newSize > oldSize || block == nullptr) {
    ++g_allocations;
    if (g_failingAllocation > 0 && (g_allocations == g_failingAllocation ||
                                    (g_failingFromThere && g_allocations > g_failingAllocation))) {
      g_allocationFailed = true;
      // The old block is left untouched, since Lua still owns it after a failed growth.
      return nullptr;
    }
  }
  return std::realloc(block, newSize);
}

// Lua calls this for an error raised outside any protected call, and ends the process once it
// returns.
int panic(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  std::fprintf(stderr, "vantrix: unprotected error in the Lua state: %s\n",
               text != nullptr ? text : "(not a string)");
  return 0;
}

const char* const kEnterFrame = "enterFrame";
const char* const kListenersKey = "vantrix.enterFrameListeners";

// Takes the error value on top of the stack as the last error and pops it.
void takeError(lua_State* L) {
  const char* text = lua_tostring(L, -1);
  if (text != nullptr) {
    // The text belongs to the Lua value, so it is copied before the pop lets that value be
    // collected.
    g_lastError = text;
  } else {
    g_lastError = std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
  }
  lua_pop(L, 1);
}

// stage:addEventListener(event, listener). Only ENTER_FRAME is known to this host; the
// listener is a function or a table with a method named after the event.
int stageAddEventListener(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const char* event = luaL_checkstring(L, 2);
  if (lua_type(L, 3) != LUA_TFUNCTION && lua_type(L, 3) != LUA_TTABLE) {
    luaL_argerror(L, 3, "function or table expected");
  }
  if (std::strcmp(event, kEnterFrame) != 0) {
    return 0;  // events other than ENTER_FRAME are never dispatched here
  }
  lua_getfield(L, LUA_REGISTRYINDEX, kListenersKey);
  lua_pushvalue(L, 3);
  // With the listener pushed, the list sits at -2. A list of two puts the new one at index 3.
  // Duplicates are not looked for, so a listener added twice is called twice per frame.
  lua_rawseti(L, -2, static_cast<int>(lua_objlen(L, -2)) + 1);
  lua_pop(L, 1);
  return 0;
}

void defineStage(lua_State* L) {
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kListenersKey);

  lua_newtable(L);
  lua_pushstring(L, kEnterFrame);
  lua_setfield(L, -2, "ENTER_FRAME");
  lua_setglobal(L, "Event");

  lua_newtable(L);
  lua_pushcfunction(L, stageAddEventListener);
  lua_setfield(L, -2, "addEventListener");
  lua_setglobal(L, "stage");
}

// Carries a request into callPluginMain and its result back out. It lives on vantrix_sendRequest's
// C stack, which outlasts the protected call.
struct RequestCall {
  VantrixPluginMain pluginMain;
  int request;
  void* result;
};

int callPluginMain(lua_State* L) {
  RequestCall* call = static_cast<RequestCall*>(lua_touserdata(L, 1));
  // Removes the light userdata so that the plug-in's main entry starts with an empty stack.
  lua_pop(L, 1);
  call->result = call->pluginMain(L, call->request);
  return 0;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  g_loadedVM = vm;
  if (g_reportedVM == nullptr) g_reportedVM = vm;
  return JNI_VERSION_1_6;
}

int g_registerPlugin(VantrixPluginMain pluginMain) {
  g_plugins.push_back(pluginMain);
  return static_cast<int>(g_plugins.size());
}

JavaVM* g_getJavaVM(void) {
  ++g_vmRequests;
  return g_reportedVM;
}

JNIEnv* g_getJNIEnv(void) {
  ++g_envRequests;
  return g_reportedEnv;
}

// Opening an already open state succeeds and changes nothing: the new vm and env are ignored.
int vantrix_open(JavaVM* vm, JNIEnv* env) {
  if (g_L != nullptr) return 0;
  g_L = lua_newstate(allocate, nullptr);
  if (g_L != nullptr) lua_atpanic(g_L, panic);
  if (g_L == nullptr) {
    g_lastError = "cannot create the Lua state";
    return 1;
  }
  luaL_openlibs(g_L);
  defineStage(g_L);
  if (vm != nullptr) g_reportedVM = vm;
  if (g_reportedVM == nullptr) g_reportedVM = g_loadedVM;
  // Unlike the VM, the environment is replaced even by null, so a test's own value has to be set
  // after opening.
  g_reportedEnv = env;
  return 0;
}

void vantrix_close(void) {
  if (g_L != nullptr) lua_close(g_L);
  g_L = nullptr;
}

lua_State* vantrix_luaState(void) { return g_L; }

void vantrix_failAllocation(long n) {
  g_allocations = 0;
  g_failingAllocation = n > 0 ? n : 0;
  g_failingFromThere = false;
  g_allocationFailed = false;
}

void vantrix_failAllocationsFrom(long n) {
  vantrix_failAllocation(n);
  // Must follow the call above, which clears this flag. With n <= 0 it stays false.
  g_failingFromThere = g_failingAllocation > 0;
}

long vantrix_allocations(void) { return g_allocations; }

int vantrix_allocationFailed(void) { return g_allocationFailed ? 1 : 0; }

int vantrix_sendRequest(int request, void** result) {
  void* last = nullptr;
  for (VantrixPluginMain pluginMain : g_plugins) {
    if (request != 0 && request != 1) {
      last = pluginMain(g_L, request);
      continue;
    }
    RequestCall call{pluginMain, request, nullptr};
    lua_pushcfunction(g_L, callPluginMain);
    lua_pushlightuserdata(g_L, &call);
    // The first plug-in that raises an error ends the round: later ones don't get the request and
    // `result` is left unwritten.
    if (lua_pcall(g_L, 1, 0, 0) != 0) {
      takeError(g_L);
      return 1;
    }
    last = call.result;
  }
  if (result != nullptr) *result = last;
  return 0;
}

int vantrix_pluginCount(void) { return static_cast<int>(g_plugins.size()); }

VantrixPluginMain vantrix_plugin(int index) {
  if (index < 0 || index >= static_cast<int>(g_plugins.size())) return nullptr;
  return g_plugins[static_cast<size_t>(index)];
}

int vantrix_runString(const char* source, const char* chunkName) {
  // A failed load and a failed call both leave one error value on top, so takeError serves either.
  if (luaL_loadbuffer(g_L, source, std::strlen(source), chunkName) != 0 ||
      lua_pcall(g_L, 0, 0, 0) != 0) {
    takeError(g_L);
    return 1;
  }
  return 0;
}

int vantrix_runFile(const char* path) {
  if (luaL_loadfile(g_L, path) != 0 || lua_pcall(g_L, 0, 0, 0) != 0) {
    takeError(g_L);
    return 1;
  }
  return 0;
}

void vantrix_setErrorSink(VantrixErrorSink sink, void* userData) {
  g_errorSink = sink;
  g_errorSinkData = userData;
}

int vantrix_stepFrame(void) {
  lua_State* L = g_L;
  int failures = 0;
  lua_getfield(L, LUA_REGISTRYINDEX, kListenersKey);
  int listeners = lua_gettop(L);
  // Listeners added during this frame are called from the next frame on.
  const int count = static_cast<int>(lua_objlen(L, listeners));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, listeners, i);
    int args = 0;
    if (lua_type(L, -1) == LUA_TTABLE) {  // a table listener: its enterFrame method
      lua_getfield(L, -1, kEnterFrame);
      // Turns table, method into method, table, so the listener gets itself as first argument and
      // the event as second. A table without the method leaves nil to be called, which counts as a
      // failure.
      lua_insert(L, -2);
      args = 1;
    }
    // Each listener gets a fresh event table, so changes made by one don't reach the next.
    lua_newtable(L);
    lua_pushstring(L, kEnterFrame);
    lua_setfield(L, -2, "name");
    ++args;
    if (lua_pcall(L, args, 0, 0) != 0) {
      takeError(L);
      ++failures;
      // The pointer is good only until the next error replaces g_lastError, so a sink that keeps
      // the text must copy it.
      if (g_errorSink != nullptr) g_errorSink(g_lastError.c_str(), g_errorSinkData);
    }
  }
  lua_settop(L, listeners - 1);
  return failures;
}

int vantrix_listenerCount(void) {
  lua_getfield(g_L, LUA_REGISTRYINDEX, kListenersKey);
  int count = static_cast<int>(lua_objlen(g_L, -1));
  lua_pop(g_L, 1);
  return count;
}

const char* vantrix_lastError(void) { return g_lastError.c_str(); }

void vantrix_setJavaVM(JavaVM* vm) { g_reportedVM = vm; }
void vantrix_setJNIEnv(JNIEnv* env) { g_reportedEnv = env; }
long vantrix_javaVMRequests(void) { return g_vmRequests; }
long vantrix_jniEnvRequests(void) { return g_envRequests; }
}
