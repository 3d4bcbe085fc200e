package com.vantrixstudio.android.plugins.torvanel;

import java.lang.reflect.Method;

/**
 * android.util.Log, looked up once by reflection: present on a device, absent on a desktop
 * JVM, where the callers fall back to the standard streams.
 */
final class AndroidLog {
    private static final Method INFO;
    private static final Method WARN;

    static {
        Method info = null;
        Method warn = null;
        try {
            Class<?> log = Class.forName("android.util.Log");
            info = log.getMethod("i", String.class, String.class);
            warn = log.getMethod("w", String.class, String.class, Throwable.class);
        } catch (ClassNotFoundException | NoSuchMethodException | SecurityException
                | LinkageError e) {
            info = null;
            warn = null;
        }
        INFO = info;
        WARN = warn;
    }

    /**
     * Logcat cuts an entry at about 4000 bytes; a text longer than this many chars (at most
     * three bytes each in UTF-8) goes out as several entries.
     */
    static final int MAX_ENTRY_CHARS = 1000;

    /**
     * Logs the text at INFO, a long one in pieces of at most {@link #MAX_ENTRY_CHARS}
     * chars, cut after the last line break in reach where there is one (the break itself
     * is not logged) and never inside a surrogate pair; false when there is no
     * android.util.Log.
     */
    static boolean info(String text) {
        if (INFO == null) {
            return false;
        }
        String rest = String.valueOf(text);
        while (rest.length() > MAX_ENTRY_CHARS) {
            int cut = rest.lastIndexOf('\n', MAX_ENTRY_CHARS);
            int next = cut + 1;
            if (cut <= 0) {
                cut = MAX_ENTRY_CHARS;
                if (Character.isHighSurrogate(rest.charAt(cut - 1))) {
                    cut--;
                }
                next = cut;
            }
            PlatformMethod.invoke(INFO, Torvanel.LOG_TAG, rest.substring(0, cut));
            rest = rest.substring(next);
        }
        return PlatformMethod.invoke(INFO, Torvanel.LOG_TAG, rest);
    }

    /**
     * Logs the message and the stack trace (none for a null error) at WARN; false when
     * there is no Log.
     */
    static boolean warn(String message, Throwable error) {
        return PlatformMethod.invoke(WARN, Torvanel.LOG_TAG, message, error);
    }
}
