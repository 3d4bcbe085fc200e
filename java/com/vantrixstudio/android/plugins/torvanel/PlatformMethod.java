package com.vantrixstudio.android.plugins.torvanel;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;

/**
 * Calls a static method of a platform class that was looked up by reflection (android.util.Log,
 * android.os.Trace), so that the jar needs no compile-time dependency on it. What the method
 * throws is thrown as it is; a refused access, or a checked exception, as an
 * IllegalStateException.
 */
final class PlatformMethod {
    private PlatformMethod() {
    }

    /** Calls {@code method} with {@code args}; false, calling nothing, for a null method. */
    static boolean invoke(Method method, Object... args) {
        if (method == null) {
            return false;
        }
        try {
            method.invoke(null, args);
        } catch (IllegalAccessException e) {
            throw new IllegalStateException(e);
        } catch (InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) {
                throw (RuntimeException) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw new IllegalStateException(cause);
        }
        return true;
    }
}
