// Driving interface of the stand-in host engine: what the runner, the tests and the
// benchmarks use to play the engine's part. Everything here runs on the engine's Lua thread,
// the thread that called vantrix_open.
#ifndef VANTRIX_HOST_H
#define VANTRIX_HOST_H

#include "vantrix.h"

extern "C" {

// Creates the Lua state (standard libraries, the global `stage` and `Event`) and makes the
// calling thread the engine's Lua thread. `env` must be that thread's JNI environment.
// Returns 0 on success.
int vantrix_open(JavaVM* vm, JNIEnv* env);

// The Lua state's allocator is the host's own: the C library's realloc and free, with the
// testing hook vantrix_failAllocation.
//
// Testing: from this call on, allocations (requests for a new block or for a larger one; frees
// and shrinks are not counted) are counted from 0, and the n-th of them fails: the allocator
// returns null, which Lua reports as its memory error. Only that one fails; the later ones
// succeed. n <= 0 makes none fail and only starts the count again.
void vantrix_failAllocation(long n);

// As vantrix_failAllocation, but the n-th allocation and every later one fail, until the next
// vantrix_failAllocation or vantrix_failAllocationsFrom: memory is exhausted from there on.
void vantrix_failAllocationsFrom(long n);

// Allocations since the last vantrix_failAllocation (since the state was created before it).
long vantrix_allocations(void);

// Whether an allocation armed by the last vantrix_failAllocation(From) has failed.
int vantrix_allocationFailed(void);

// Closes the Lua state; the registered plug-ins stay registered.
void vantrix_close(void);

lua_State* vantrix_luaState(void);

// Sends a request to every registered plug-in, in registration order, in protected mode.
// Returns 0 when no plug-in raised an error; otherwise the error text is in vantrix_lastError.
// `result`, when not null, receives what the last plug-in returned.
int vantrix_sendRequest(int request, void** result);

// Number of g_registerPlugin calls seen, and the main entry of the i-th (0-based) plug-in.
int vantrix_pluginCount(void);
VantrixPluginMain vantrix_plugin(int index);

// Runs a chunk of Lua source text or a file in protected mode. Returns 0 on success.
int vantrix_runString(const char* source, const char* chunkName);
int vantrix_runFile(const char* path);

// One frame: every ENTER_FRAME listener once, in the order added, each in protected mode.
// Each listener error goes to the error sink (or is kept as vantrix_lastError when none is
// set). Returns the number of listeners that raised an error.
typedef void (*VantrixErrorSink)(const char* message, void* userData);
void vantrix_setErrorSink(VantrixErrorSink sink, void* userData);
int vantrix_stepFrame(void);

// Number of ENTER_FRAME listeners added so far.
int vantrix_listenerCount(void);

// Text of the last error reported by a vantrix_* call.
const char* vantrix_lastError(void);

// What g_getJavaVM and g_getJNIEnv report. By default the VM that loaded libvantrix.so (or
// the one given to vantrix_open) and the Lua thread's environment; tests replace them.
void vantrix_setJavaVM(JavaVM* vm);
void vantrix_setJNIEnv(JNIEnv* env);

// How often the plug-in asked for the VM and for the environment.
long vantrix_javaVMRequests(void);
long vantrix_jniEnvRequests(void);
}

#endif
