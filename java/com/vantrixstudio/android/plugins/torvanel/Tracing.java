package com.vantrixstudio.android.plugins.torvanel;

import java.lang.reflect.Method;

/**
 * The sections of the crossings: the tracer that {@link Torvanel#setTracer} set, the sections
 * that Java opens around its own side of a crossing, the two entries through which the native
 * side opens and closes the sections of the Lua thread's passes and deliveries, and the tracer
 * over android.os.Trace, looked up by reflection as {@link AndroidLog} looks up
 * android.util.Log.
 */
final class Tracing {
    /** Android's limit of a section name, in chars. */
    static final int MAX_NAME_CHARS = 127;

    /** The tracer; null for none. */
    static volatile Torvanel.Tracer tracer;

    private Tracing() {
    }

    /**
     * Opens the section {@code kind id} with the tracer set now and returns that tracer, which
     * {@link #end} closes it with; null, opening nothing, when none is set or its
     * beginSection threw (handed to the error listener).
     */
    static Torvanel.Tracer begin(String kind, String id) {
        Torvanel.Tracer own = tracer;
        if (own == null) {
            return null;
        }
        return open(own, kind + " " + id) ? own : null;
    }

    /** Closes the section that {@link #begin} opened with {@code own}; nothing for null. */
    static void end(Torvanel.Tracer own) {
        if (own != null) {
            close(own);
        }
    }

    /**
     * The native side's section of the Lua thread, opened with the tracer set now; whether it
     * was opened (the native side then closes it with {@link #nativeEnd}).
     */
    static boolean nativeBegin(String name) {
        Torvanel.Tracer own = tracer;
        return own != null && open(own, name);
    }

    /**
     * Closes the native side's innermost open section with the tracer set now (a tracer set
     * in between gets the end of a section that its predecessor began).
     */
    static void nativeEnd() {
        Torvanel.Tracer own = tracer;
        if (own != null) {
            close(own);
        }
    }

    /** The name cut to {@link #MAX_NAME_CHARS} chars, never inside a surrogate pair. */
    static String cut(String name) {
        if (name.length() <= MAX_NAME_CHARS) {
            return name;
        }
        int end = MAX_NAME_CHARS;
        if (Character.isHighSurrogate(name.charAt(end - 1))) {
            end--;
        }
        return name.substring(0, end);
    }

    private static boolean open(Torvanel.Tracer own, String name) {
        try {
            own.beginSection(cut(name));
            return true;
        } catch (RuntimeException e) {
            Dispatch.report("setTracer", null, e);
            return false;
        }
    }

    private static void close(Torvanel.Tracer own) {
        try {
            own.endSection();
        } catch (RuntimeException e) {
            Dispatch.report("setTracer", null, e);
        }
    }

    /** The tracer over android.os.Trace; null where there is none (before API 18, a desktop). */
    static Torvanel.Tracer android() {
        return AndroidTrace.INSTANCE;
    }

    /** android.os.Trace's beginSection and endSection, looked up once. */
    private static final class AndroidTrace implements Torvanel.Tracer {
        static final AndroidTrace INSTANCE = lookUp();

        private final Method begin;
        private final Method end;

        private AndroidTrace(Method begin, Method end) {
            this.begin = begin;
            this.end = end;
        }

        private static AndroidTrace lookUp() {
            try {
                Class<?> trace = Class.forName("android.os.Trace");
                return new AndroidTrace(trace.getMethod("beginSection", String.class),
                        trace.getMethod("endSection"));
            } catch (ClassNotFoundException | NoSuchMethodException | SecurityException
                    | LinkageError e) {
                return null;
            }
        }

        @Override
        public void beginSection(String name) {
            PlatformMethod.invoke(begin, cut(name));
        }

        @Override
        public void endSection() {
            PlatformMethod.invoke(end);
        }
    }
}
