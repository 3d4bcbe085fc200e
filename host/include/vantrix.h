// The host engine's plug-in interface (libvantrix.so).
#ifndef VANTRIX_H
#define VANTRIX_H

#include <jni.h>

extern "C" {
#include <lua.h>
}

extern "C" {

// A plug-in's main entry: the engine calls it on its Lua thread with a request code.
// 0 initialise, 1 deinitialise, 2 name, 3 version.
typedef void* (*VantrixPluginMain)(lua_State* L, int request);

// Hands a plug-in's main entry to the engine. The result carries no meaning for plug-ins.
int g_registerPlugin(VantrixPluginMain pluginMain);

// The process's Java VM, or null when the engine has none.
JavaVM* g_getJavaVM(void);

// The JNI environment of the engine's Lua thread, or null when it has none.
JNIEnv* g_getJNIEnv(void);
}

#endif
