package com.vantrixstudio.android.plugins.torvanel;

import java.io.BufferedOutputStream;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.OutputStream;
import java.io.PrintStream;
import java.io.PrintWriter;
import java.io.StringWriter;
import java.io.UnsupportedEncodingException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The Java side of the Torvanel plug-in: the class whose static methods the plug-in's Lua
 * module calls, and through which Java code calls Lua callbacks.
 *
 * <p>This class does not load the native library; the application loads
 * {@code libtorvanel.so} before any script runs. It needs Android API level 19 or later (Java
 * 8 class files, platform classes of API 19 only).
 *
 * <ul>
 * <li>Lua's {@code torvanel.callJava(id, ...)} arrives in {@link #luaCalling}, which hands the
 * parameters to the handler registered under the id ({@link #setHandler},
 * {@link #setRawHandler}) and sends its results back. When that fails (no handler for the id,
 * a handler that throws, results that cannot be encoded), the script gets its error and the
 * error listener ({@link #setErrorListener}) gets the id and the cause.</li>
 * <li>Lua's {@code torvanel.print(text)} arrives in {@link #print}, which hands the text to the
 * print sink ({@link #setPrintSink}); by default logcat on a device, standard output
 * elsewhere.</li>
 * <li>{@link #callLua} and {@link #nativeCallLua} queue a call of the Lua callback registered
 * under an id; it is delivered on the engine's Lua thread on a later frame.</li>
 * </ul>
 *
 * <p><b>Threading.</b> The monitor of this class object is the native side's only lock. The
 * Lua thread holds it for the whole time {@link #luaCalling} and {@link #print} run (so while
 * every handler, the error listener and the print sink run), and {@code nativeCallLua} takes
 * it on the calling thread to queue its call. Code that runs inside a handler, the error
 * listener or the print sink may call {@code callLua}/{@code nativeCallLua} itself (the
 * monitor is re-entrant), but must never wait for another thread that calls {@code callLua}
 * or {@code nativeCallLua}: that thread waits for the monitor, which the Lua thread only gives
 * back when the waiting code returns. For the same reason, Java code must not synchronize on
 * {@code Torvanel.class} while it waits for the Lua thread.
 *
 * <p><b>Shrinking.</b> The native side finds this class by its name and calls
 * {@code luaCalling}, {@code print} and {@code nativeCallLua} by name; the jar carries the
 * keep rules that R8 and ProGuard need for that ({@code META-INF/proguard/torvanel.pro}).
 */
public final class Torvanel {
    private Torvanel() {
    }

    /** The tag of this class's logcat lines. */
    static final String LOG_TAG = "Torvanel";

    /** Handles calls of one id with decoded values. */
    public interface Handler {
        /**
         * @param params the parameters as {@link ParameterBlock#decode} gives them: Boolean,
         *               Double and String (each string's bytes decoded as UTF-8, bytes that
         *               are not UTF-8 replaced by U+FFFD; a Lua nil arrives as the empty
         *               string)
         * @return the results, each of a type {@link ParameterBlock#encode} accepts; null or an
         *         empty array returns nothing to Lua ({@code callJava} gives no values)
         * @throws Exception any failure; Lua's {@code callJava} then raises its error and the
         *                   error listener gets the exception
         */
        Object[] call(Object[] params) throws Exception;
    }

    /** Handles calls of one id with the parameter blocks themselves. */
    public interface RawHandler {
        /**
         * @param params the exact bytes of the parameter block that Lua sent (strings as the
         *               script's bytes, unchanged)
         * @return the result block, handed to Lua as it is; null (or an empty array) makes
         *         Lua's {@code callJava} raise its error, without a call of the error listener
         * @throws Exception any failure; Lua's {@code callJava} then raises its error and the
         *                   error listener gets the exception
         */
        byte[] call(byte[] params) throws Exception;
    }

    /** Receives the texts of Lua's {@code torvanel.print}. */
    public interface PrintSink {
        /**
         * @param text the text: the script's bytes up to their first zero byte, decoded as
         *             UTF-8
         */
        void print(String text);
    }

    /** Learns of the {@code callJava} calls that failed on the Java side. */
    public interface ErrorListener {
        /**
         * Called once for each failed call, after the failure and before Lua's
         * {@code callJava} raises its error. What it throws is ignored.
         *
         * @param id    the id the script called ({@code null} only if the native side could
         *              not make it)
         * @param error what went wrong: what the handler threw; an
         *              {@link IllegalStateException} when no handler is registered under the
         *              id; an {@link IllegalArgumentException} when a handler's results
         *              cannot be encoded or the parameters cannot be decoded
         */
        void onError(String id, Throwable error);
    }

    private static final ConcurrentHashMap<String, RawHandler> HANDLERS =
            new ConcurrentHashMap<String, RawHandler>();

    private static final PrintSink DEFAULT_PRINT_SINK = new PrintSink() {
        @Override
        public void print(String text) {
            if (!AndroidLog.info(text)) {
                StandardStreams.println(StandardStreams.out, text);
            }
        }
    };

    private static final ErrorListener DEFAULT_ERROR_LISTENER = new ErrorListener() {
        @Override
        public void onError(String id, Throwable error) {
            String message = "callJava(" + quoted(id) + ") failed";
            if (!AndroidLog.warn(message, error)) {
                StringWriter trace = new StringWriter();
                PrintWriter writer = new PrintWriter(trace);
                error.printStackTrace(writer);
                writer.flush();
                String text = trace.toString();
                if (text.endsWith("\n")) {
                    text = text.substring(0, text.length() - 1);
                }
                StandardStreams.println(StandardStreams.err,
                        LOG_TAG + ": " + message + ": " + text);
            }
        }
    };

    private static volatile PrintSink printSink = DEFAULT_PRINT_SINK;

    private static volatile ErrorListener errorListener = DEFAULT_ERROR_LISTENER;

    /**
     * Registers the handler of an id, replacing any handler (of either kind) registered under
     * it; a null handler removes it. May be called from any thread.
     */
    public static void setHandler(String id, Handler handler) {
        requireId(id);
        if (handler == null) {
            HANDLERS.remove(id);
        } else {
            HANDLERS.put(id, new DecodingHandler(handler));
        }
    }

    /**
     * Registers the raw handler of an id, replacing any handler (of either kind) registered
     * under it; a null handler removes it. May be called from any thread.
     */
    public static void setRawHandler(String id, RawHandler handler) {
        requireId(id);
        if (handler == null) {
            HANDLERS.remove(id);
        } else {
            HANDLERS.put(id, handler);
        }
    }

    /** Removes the handler of an id, if there is one. May be called from any thread. */
    public static void removeHandler(String id) {
        requireId(id);
        HANDLERS.remove(id);
    }

    /**
     * Sets where {@link #print} sends the texts of Lua's {@code torvanel.print}; null restores
     * the default. The default writes each text through {@code android.util.Log} (priority
     * INFO, tag "Torvanel") where that class exists, as on a device, a text of more than 1000
     * chars as several entries (logcat cuts long ones); elsewhere it writes the text as one
     * line, UTF-8 encoded, to standard output, flushed at once. The sink runs on the Lua
     * thread while it holds this class's monitor (see the class description); what it throws
     * makes the script's {@code torvanel.print} call fail with a Lua error.
     */
    public static void setPrintSink(PrintSink sink) {
        printSink = sink == null ? DEFAULT_PRINT_SINK : sink;
    }

    /**
     * Sets who learns of failed {@code callJava} calls (see {@link ErrorListener}); null
     * restores the default. The default logs one warning with the id and the stack trace:
     * through {@code android.util.Log} (priority WARN, tag "Torvanel") where that class exists,
     * as on a device, and to standard error elsewhere. The listener runs on the Lua thread
     * while it holds this class's monitor (see the class description); whatever it throws is
     * ignored, and the script gets its error all the same.
     */
    public static void setErrorListener(ErrorListener listener) {
        errorListener = listener == null ? DEFAULT_ERROR_LISTENER : listener;
    }

    /**
     * Queues a call of the Lua callback registered under {@code id}, with the given values as
     * its arguments (see {@link ParameterBlock#encode} for the accepted types). May be called
     * from any thread; it waits while the Lua thread holds this class's monitor (see the class
     * description), and never waits for Lua to run the callback.
     *
     * @throws IllegalArgumentException if a value has an unsupported type; nothing is queued
     * @throws RuntimeException         if the native side cannot queue the call
     */
    public static void callLua(String id, Object... params) {
        nativeCallLua(id, ParameterBlock.encode(params));
    }

    /**
     * Queues a call of the Lua callback registered under {@code id}; {@code params} is a
     * parameter block of at least one byte, copied before this method returns. May be called
     * from any thread, under the rule of the class description.
     *
     * @throws RuntimeException if the call cannot be queued (for example a null or empty
     *                          block)
     */
    public static native void nativeCallLua(String id, byte[] params);

    /**
     * Entry of Lua's {@code torvanel.callJava}: runs the handler registered under the id.
     * Called by the native side on the Lua thread, holding this class's monitor.
     *
     * <p>Returns null, which makes the script's {@code callJava} raise its "byte array
     * object" error, when no handler is registered under the id, when the handler throws, or
     * when a handler's parameters or results cannot be decoded or encoded; each of these is
     * first handed to the error listener. A raw handler's null result is returned as it is,
     * without a call of the listener.
     *
     * <p>A {@link VirtualMachineError} (out of memory, stack overflow, an internal error) is
     * handed to the listener as well, but then thrown on instead of being turned into null,
     * because it says that the VM is in trouble rather than that the handler failed. For the
     * script the outcome is the same: the native side clears the pending error and
     * {@code callJava} raises its "byte array object" error.
     *
     * @return the result block, or null as above
     */
    static byte[] luaCalling(String id, byte[] params) {
        RawHandler handler = id == null ? null : HANDLERS.get(id);
        if (handler == null) {
            report(id, new IllegalStateException(
                    "no callJava handler is registered under the id " + quoted(id)));
            return null;
        }
        try {
            return handler.call(params);
        } catch (VirtualMachineError fatal) {
            report(id, fatal);
            throw fatal;
        } catch (Throwable failure) {
            report(id, failure);
            return null;
        }
    }

    /**
     * Entry of Lua's {@code torvanel.print}: hands the text to the print sink. Called by the
     * native side on the Lua thread, holding this class's monitor. What the sink throws goes
     * back to the native side, which clears it and raises a Lua error in the script.
     */
    static void print(String text) {
        printSink.print(text);
    }

    private static void report(String id, Throwable error) {
        try {
            errorListener.onError(id, error);
        } catch (Throwable ignored) {
            // A failing listener must not change what the script sees.
        }
    }

    private static void requireId(String id) {
        if (id == null) {
            throw new NullPointerException("id");
        }
    }

    private static String quoted(String id) {
        return id == null ? "null" : "\"" + id + "\"";
    }

    /** Adapts a {@link Handler} to the raw form: decode, call, encode. */
    private static final class DecodingHandler implements RawHandler {
        private final Handler handler;

        DecodingHandler(Handler handler) {
            this.handler = handler;
        }

        @Override
        public byte[] call(byte[] params) throws Exception {
            Object[] results = handler.call(ParameterBlock.decode(params));
            try {
                return ParameterBlock.encode(results);
            } catch (IllegalArgumentException e) {
                throw new IllegalArgumentException(
                        "the handler's results cannot be sent to Lua: " + e.getMessage(), e);
            }
        }
    }

    /**
     * android.util.Log, looked up once by reflection: present on a device, absent on a desktop
     * JVM, where the callers fall back to the standard streams.
     */
    private static final class AndroidLog {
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
                invoke(INFO, LOG_TAG, rest.substring(0, cut));
                rest = rest.substring(next);
            }
            return invoke(INFO, LOG_TAG, rest);
        }

        /** Logs the message and the stack trace at WARN; false when there is no Log. */
        static boolean warn(String message, Throwable error) {
            return invoke(WARN, LOG_TAG, message, error);
        }

        private static boolean invoke(Method method, Object... args) {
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

    /**
     * The standard streams of the process as UTF-8 print streams, each line written and
     * flushed at once, so that it is not lost when the process ends without closing them and
     * interleaves cleanly with native output. Package-private so that tests can redirect them.
     */
    static final class StandardStreams {
        private StandardStreams() {
        }

        static volatile PrintStream out = open(new FileOutputStream(FileDescriptor.out));
        static volatile PrintStream err = open(new FileOutputStream(FileDescriptor.err));

        static PrintStream open(OutputStream stream) {
            // The charset-name constructor: the Charset one is missing from older Android
            // runtimes.
            try {
                return new PrintStream(new BufferedOutputStream(stream, 8192), false, "UTF-8");
            } catch (UnsupportedEncodingException e) {
                throw new IllegalStateException("UTF-8 is not supported", e);
            }
        }

        static void println(PrintStream stream, String text) {
            synchronized (stream) {
                stream.print(text + "\n");
                stream.flush();
            }
        }
    }
}
