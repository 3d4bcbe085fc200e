package com.vantrixstudio.vantrix;

/**
 * Loads the engine's native libraries on behalf of native code.
 *
 * <p>System.load ties a library to the class loader of its caller. Called straight from
 * native code there is no calling class, so the library would land in the boot loader, where
 * the native methods of application classes (such as the plug-in's nativeCallLua) are never
 * looked up. Loading through this class, which the application class loader defines, ties the
 * libraries to that loader, as an application's own System.load would on a device.
 */
public final class NativeLibraries {
    private NativeLibraries() {}

    public static void load(String path) {
        System.load(path);
    }
}
