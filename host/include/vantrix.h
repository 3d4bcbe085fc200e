// The host engine's plug-in interface (libvantrix.so).
#ifndef VANTRIX_H
#define VANTRIX_H

#include <jni.h>

extern "C" {
#include <lua.h>
}

extern "C" {

// A plug-in's main entry: the engine calls it on its Lua thread with a code: 0 initialisation,
// 1 shutdown, 2 the plug-in's name, 3 its version.
typedef void* (*VantrixPluginMain)(lua_State* L, int code);

// Hands a plug-in's main entry to the engine. The result carries no meaning for plug-ins.
int g_registerPlugin(VantrixPluginMain pluginMain);

// The process's Java VM, or null when the engine has none.
JavaVM* g_getJavaVM(void);

// The JNI environment of the engine's Lua thread, or null when it has none.
JNIEnv* g_getJNIEnv(void);
}

#endif
